// What the fuzz targets over DOS files share: a check that stops with its line for the crash
// report, and drive C: on a scratch host directory of the emulated machine, booted once.
#pragma once

#include "platform/clock.h"
#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace kel::fuzz {

inline void check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

// Boots the machine with drive C: on a new directory named from `prefix` on the first call;
// later calls return the same directory.
inline std::filesystem::path scratch_drive(const char* prefix) {
    static std::filesystem::path root = [prefix] {
        std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
        std::filesystem::path p = ::mkdtemp(tmpl.data());
        pc::Wiring w = pc::Wiring::detached();
        w.drives['C' - 'A'] = p.string();
        pc::boot(w, std::make_unique<pc::FakeTime>());
        return p;
    }();
    return root;
}

} // namespace kel::fuzz
