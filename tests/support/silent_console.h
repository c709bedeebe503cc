// A local console with nothing behind it: a display that shows nothing and a keyboard that
// never has a key, for tests that read video memory and hand the BIOS its keys themselves.
#pragma once

#include "platform/local_screen.h"

#include <cstdint>
#include <vector>

namespace kel::test {

struct NoDisplay : pc::Display {
    void show(const pc::TextScreen&) override {}
    void bell() override {}
    void restore() override {}
};

struct NoKeys : pc::KeySource {
    int wait_fd() const override { return -1; }
    bool take(std::vector<std::uint16_t>&, std::int64_t) override { return true; }
    std::int64_t deadline_us() const override { return -1; }
};

} // namespace kel::test
