// The local console's two ends on the host: a display that shows frames of the PC's text
// screen, and a source of the keys typed at it. The sysop's terminal provides both
// (platform/host/terminal.h); tests provide fakes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pc {

// One frame: the visible page's cells (character and attribute bytes, as in video memory)
// and how the hardware cursor and the attribute bits are shown.
struct TextScreen {
    static constexpr int kRows = 25, kColumns = 80;
    std::array<std::uint8_t, kRows * kColumns * 2> cells{};
    int cursor_row = 0, cursor_column = 0; // from 0; off the screen shows no cursor
    bool cursor_visible = true;
    bool blink_enabled = true; // attribute bit 7 blinks (else it is a bright background)
    bool monochrome = false;   // attributes as a monochrome adapter shows them
};

class Display {
  public:
    virtual ~Display() = default;
    // Brings the picture to `screen`. A display that cannot take output now may leave the
    // frame out; it shows the latest one whole once it can.
    virtual void show(const TextScreen& screen) = 0;
    // The least time between two frames that is worth drawing (a terminal's refresh); 0
    // shows every frame it is given.
    virtual std::int64_t frame_interval_us() const { return 0; }
    virtual void bell() = 0;
    // The process ends: the host device goes back as it was found.
    virtual void restore() = 0;
};

class KeySource {
  public:
    virtual ~KeySource() = default;
    // A descriptor that becomes readable when keys may have come (or the display needs
    // drawing again); -1 when there is none.
    virtual int wait_fd() const = 0;
    // Appends the keys typed since the last call (BIOS words: scan code high, character
    // low), without waiting. `now_us` is the machine's clock, which decides when a key
    // sequence cut short counts as typed. False once the keyboard is gone for good.
    virtual bool take(std::vector<std::uint16_t>& keys, std::int64_t now_us) = 0;
    // The clock time at which take() must be asked again even if nothing more arrives (a
    // lone Esc becomes the Esc key then); -1 when nothing waits.
    virtual std::int64_t deadline_us() const = 0;
};

} // namespace pc
