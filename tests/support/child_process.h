// Running code in a forked child whose standard input and output are pipes or a
// pseudo-terminal, as a plain console program sees them when scripted or typed at.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>
#include <termios.h>

namespace kel::test {

struct ChildResult {
    std::string out;    // everything the child wrote to standard output
    int exit_code = -1; // -1 when the child did not exit normally
    int signal = 0;     // the signal that ended it, if one did
};

// Runs `body` in a child with standard input reading `input` and then its end; standard
// error stays the test's. The child flushes the console streams and shuts the machine down
// before it exits with body's result.
ChildResult run_with_input(const std::string& input, const std::function<int()>& body);

// Runs body(1) to body(count) in `count` children that start together, as the nodes of a
// board do; each child's exit code (body's result, -1 when it did not exit normally) in order.
std::vector<int> run_at_once(int count, const std::function<int(int)>& body);

// The environment of a door started as its own process: drive C: at `drive_c`, COM1 wired as
// `com1`, the other ports unwired and no local console; the test's own environment besides,
// less anything that wires the PC.
std::vector<std::string> door_environment(const std::string& drive_c, const std::string& com1);
// Pointers to the strings, ended by a null pointer, as exec and posix_spawn take them.
std::vector<char*> c_strings(std::vector<std::string>& items);

// A child on the slave side of a pseudo-terminal (its standard input and output), with the
// test at the master side typing and reading the screen.
class PtyChild {
  public:
    // With `own_session` the terminal is the child's controlling terminal; without, the child
    // runs in a process group of its own in the test's session, where a stop signal stops it.
    explicit PtyChild(const std::function<int()>& body, bool own_session = true);
    ~PtyChild();
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    void type(const std::string& keys);
    // Reads the screen until it holds `text` past what earlier expects consumed; false
    // (with the screen so far in output()) when the child ends or a generous guard passes.
    bool expect(const std::string& text);
    // Waits for the child to end and reads the rest of its output.
    ChildResult finish();
    void signal(int sig);
    // Waits until the child has stopped on a signal; false when it ends instead.
    bool wait_stopped();
    const std::string& output() const { return out_; }
    // The terminal's settings as the slave side has them now.
    termios settings() const;
    static termios initial_settings();

  private:
    bool read_some(int timeout_ms);
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    std::string out_;
    std::size_t seen_ = 0;
    int status_ = 0;
    bool reaped_ = false;
};

} // namespace kel::test
