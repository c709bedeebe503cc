// The sysop's local console: the display that shows the PC's screen and the key source whose
// keys go into the BIOS keyboard buffer (the host's terminal, or fakes in tests). It comes up
// when the program first sets up the local screen, so a plain console program keeps its
// terminal as a teletype. Headless (no terminal, or the terminal is the caller's line): video
// memory works, nothing is drawn, no key arrives.
//
// Where the state lives: the screen is video memory and the cursor the BIOS data area's,
// read afresh for every frame; what the terminal shows now is its renderer's
// (host/screen_renderer.h). Kept here: keys not yet in the BIOS buffer, bells not yet rung,
// the time of the last frame (for the pace), and standard output to write again at exit.
#pragma once

#include "platform/local_screen.h"
#include "platform/machine.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace pc {
namespace host {
class Terminal;
}

class VideoDevice;
class Keyboard;

class LocalConsole : public HostAttachment {
  public:
    LocalConsole(Machine& m, VideoDevice& video);
    ~LocalConsole() override;
    void set_keyboard(Keyboard* keyboard);
    // Shows the screen on `display` and takes keys from `keys` from now on, instead of the
    // terminal that start() would open. Either may be null.
    void connect(std::unique_ptr<Display> display, std::unique_ptr<KeySource> keys);

    // Opens and takes over the terminal (once); afterwards the screen is mirrored there.
    void start();
    bool started() const { return started_; }
    bool has_terminal() const { return display_ != nullptr || keys_ != nullptr; }
    void ring_bell() { ++bells_; }
    // Moves queued keys into the BIOS buffer while it has room: the keyboard asks at every
    // call, so typed-ahead keys follow each other as fast as the program takes them.
    void top_up();
    // Runs the host's command interpreter on the console's terminal and waits for it; the
    // screen is drawn anew afterwards. -1 (errno ENOENT) when there is no terminal.
    int run_shell();
    // Standard output drawn on the local screen: written again on the terminal's own screen
    // once the local screen has gone at exit, so a message (a start-up failure) is still
    // there to read after the program ends. The last lines only.
    void keep_output(const char* buf, std::size_t n);

    int wait_fd() const override;
    void gather() override;
    // Draws the screen as it is now (when the program polls, delays, idles or exits).
    void flush() override;
    // While the program runs on, the display gets at most one frame per its interval: a
    // screen that scrolls a thousand times a second is drawn some sixty times.
    void flush_running() override;
    void at_exit() override;
    std::int64_t wake_at_us() const override;

  private:
    TextScreen frame();
    Machine& m_;
    VideoDevice& video_;
    Keyboard* keyboard_ = nullptr;
    bool started_ = false;
    bool connected_ = false;
    std::unique_ptr<Display> display_;
    std::unique_ptr<KeySource> keys_;
    std::shared_ptr<host::Terminal> terminal_; // when the console is the host's terminal
    // Keys decoded but not yet in the 15-key BIOS buffer: a burst of typing waits here
    // instead of being lost.
    std::deque<std::uint16_t> queued_;
    int bells_ = 0;
    std::int64_t shown_at_us_ = -1; // the last frame's time on the machine clock
    std::string kept_;              // standard output shown on the local screen
};

LocalConsole& local_console();

} // namespace pc
