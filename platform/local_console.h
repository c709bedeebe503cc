// The sysop's local console: the terminal that shows the PC's screen and whose keys go into
// the BIOS keyboard buffer. It comes up when the program first sets up the local screen, so
// a plain console program keeps its terminal as a teletype. Headless (no terminal, or the
// terminal is the caller's line): video memory works, nothing is drawn, no key arrives.
#pragma once

#include "platform/host/key_decoder.h"
#include "platform/host/screen_renderer.h"
#include "platform/host/terminal.h"
#include "platform/machine.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace pc {

class VideoDevice;
class Keyboard;

class LocalConsole : public HostAttachment {
  public:
    LocalConsole(Machine& m, VideoDevice& video);
    ~LocalConsole() override;
    void set_keyboard(Keyboard* keyboard) { keyboard_ = keyboard; }

    // Opens and takes over the terminal (once); afterwards the screen is mirrored there.
    void start();
    bool started() const { return started_; }
    bool has_terminal() const { return term_ != nullptr; }
    void ring_bell() { ++bells_; }

    int wait_fd() const override;
    void gather() override;
    void flush() override;
    void at_exit() override;

  private:
    void top_up();
    Machine& m_;
    VideoDevice& video_;
    Keyboard* keyboard_ = nullptr;
    bool started_ = false;
    std::unique_ptr<host::Terminal> term_;
    host::ScreenRenderer renderer_;
    host::KeyDecoder decoder_;
    std::int64_t held_since_us_ = -1;
    // Keys decoded but not yet in the 15-key BIOS buffer: a burst of typing waits here
    // instead of being lost.
    std::deque<std::uint16_t> queued_;
    int bells_ = 0;
};

LocalConsole& local_console();

} // namespace pc
