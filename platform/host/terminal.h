// The local console's terminal: opened as the wiring says, put in raw mode with its own
// screen while the PC's local screen is shown, and put back as it was at every exit,
// including a fatal signal, and while the process is stopped. A hang-up gives it back too,
// and the process goes on without it.
//
// TerminalDisplay and TerminalKeys are the local console's display and key source on it.
//
// Where the state lives: the started terminal's descriptor and settings are plain globals in
// terminal.cpp, which its signal handlers read; what it shows is the renderer's.
#pragma once

#include "platform/host/key_decoder.h"
#include "platform/host/screen_renderer.h"
#include "platform/local_screen.h"
#include "platform/wiring.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace pc::host {

class Terminal {
  public:
    // `console`: a terminal device path, "none", or empty for the controlling terminal.
    // `lines`: the wiring of the COM ports; the controlling terminal is not used when it is
    // one of them (the caller's line). Null when there is no console to use.
    static std::unique_ptr<Terminal> open(const std::string& console,
                                          const std::array<ComWiring, 4>& lines);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Raw input, a screen of its own, no line wrap. False when the device refuses.
    bool start();
    // Puts the device back as start() found it; harmless when not started.
    void restore();
    bool started() const { return started_; }
    int fd() const { return fd_; }
    // For a program run on the terminal: its normal mode again (cursor shown, lines wrap),
    // with the picture left as it is. take_again() makes it raw and its screen this
    // process's again, to be drawn anew.
    void lend();
    void take_again();

    // Readable when input has come, or the terminal changed size, or the process went on
    // after a stop.
    int wait_fd() const { return wait_fd_; }
    bool utf8() const { return utf8_; }
    // Takes in what has arrived without waiting; false once the terminal has hung up.
    bool read_available(std::string& out);
    // Writes all of `data`, waiting a while for a slow device; false when the device took
    // only part of it.
    bool write(const std::string& data);
    // The device would take output now.
    bool writable() const;
    // Rows and columns; 0 when the device does not say.
    void size(int& rows, int& columns) const;
    // True once after the terminal changed size or was taken back after a stop (its
    // contents are then unknown).
    bool take_redraw();
    // A hang-up (SIGHUP) has come: the terminal was given back and is no longer used.
    bool hung_up() const;

  private:
    explicit Terminal(int fd);
    int fd_;
    int wait_fd_ = -1;
    bool started_ = false;
    bool utf8_ = true;
};

class TerminalDisplay : public Display {
  public:
    explicit TerminalDisplay(std::shared_ptr<Terminal> terminal);
    void show(const TextScreen& screen) override;
    // A terminal shows some 60 pictures a second: more would be drawn only to be drawn over.
    std::int64_t frame_interval_us() const override { return 16000; }
    void bell() override;
    void restore() override { term_->restore(); }

  private:
    std::shared_ptr<Terminal> term_;
    ScreenRenderer renderer_;
    bool behind_ = false; // a frame was cut short: the terminal holds an unknown picture
};

class TerminalKeys : public KeySource {
  public:
    explicit TerminalKeys(std::shared_ptr<Terminal> terminal) : term_(std::move(terminal)) {}
    int wait_fd() const override { return term_->wait_fd(); }
    bool take(std::vector<std::uint16_t>& keys, std::int64_t now_us) override;
    std::int64_t deadline_us() const override;

  private:
    std::shared_ptr<Terminal> term_;
    KeyDecoder decoder_;
    std::int64_t held_since_us_ = -1;
};

} // namespace pc::host
