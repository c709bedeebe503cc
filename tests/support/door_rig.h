// The door kit in the middle of a door run, for tests of its input and display: a fresh
// machine on the fake clock with the local screen set up, the multitasker found (so that a
// wait for a key moves the clock on), the caller's line on COM1 and the door clock started.
// Runs that end the door are run in a child, which reports what the caller received.
#pragma once

#include "platform/clock.h"
#include "tests/support/screen_cells.h"
#include "tests/support/serial_fixture.h"

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace kel::test {

struct DoorRigOptions {
    bool fossil = true;
    bool remote = true; // else a local log-on (TDBaudRate 0)
    pc::LocalTime start = at(10, 0, 0);
    std::string drive_c; // host directory of drive C:, if any
    static pc::LocalTime at(int hour, int minute, int second) {
        pc::LocalTime t;
        t.hour = hour;
        t.minute = minute;
        t.second = second;
        return t;
    }
};

// How a door run in a child ended.
struct DoorEnding {
    int exit_code = -1; // -1: the run returned, or the child died otherwise
    bool returned = false;
    double seconds = 0;     // fake time from the start of the run to its end
    std::string sent;       // what the caller received during the run
    std::string screen[26]; // local rows 1 to 25 at the end (index 0 unused)
    int minutes_left = 0;   // TDMinutesLeft at the end
    // The row that holds `text`, 0 when none does.
    int row_of(const std::string& text) const;
};

class DoorRig {
  public:
    explicit DoorRig(const DoorRigOptions& options = {});
    ~DoorRig();
    DoorRig(const DoorRig&) = delete;
    DoorRig& operator=(const DoorRig&) = delete;

    FakeLine& line() { return serial_->line(); }
    pc::FakeTime& time() { return *serial_->time; }
    double seconds() const { return serial_->seconds(); }
    // Keys at the local keyboard: a character, or 256 + scan code for a key without one.
    void type(std::initializer_list<int> codes);
    // Bytes from the caller, taken in by the machine.
    void caller_sends(const std::string& bytes);
    // What the caller received since the last call.
    std::string take_sent();
    // Runs `body` in a child until the door ends (or `body` returns).
    DoorEnding run_to_end(const std::function<void()>& body);

  private:
    std::optional<SerialRig> serial_;
};

// The text without its control sequences (ESC [, up to a letter), as the caller's screen
// shows it.
std::string without_ansi(const std::string& s);

} // namespace kel::test
