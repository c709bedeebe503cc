// The local console's terminal: opened as the wiring says, put in raw mode with its own
// screen while the PC's local screen is shown, and put back as it was at every exit,
// including a fatal signal or a hang-up.
#pragma once

#include "platform/wiring.h"

#include <array>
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

    int input_fd() const { return fd_; }
    bool utf8() const { return utf8_; }
    // Takes in what has arrived without waiting; false once the terminal has hung up.
    bool read_available(std::string& out);
    // Writes all of `data`, waiting for the device when it is slow.
    void write(const std::string& data);
    // True once after the terminal changed size (its contents are then unknown).
    bool take_resized();

  private:
    explicit Terminal(int fd);
    int fd_;
    bool started_ = false;
    bool utf8_ = true;
};

} // namespace pc::host
