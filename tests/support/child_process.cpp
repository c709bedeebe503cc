/*
 * Forks children that run a test's function and brings back their output and exit status, over
 * pipes for scripted input and over a pseudo-terminal for typed input. The terminal child is
 * driven in small steps: each wait reads a little output, then asks without blocking whether the
 * child has ended. Once it is reaped, pid_ becomes -1 and the status is kept, so later calls
 * neither wait for nor signal a process number that may belong to someone else.
 */
#include "tests/support/child_process.h"

#include "platform/files.h"
#include "platform/machine.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kel::test {
namespace {

// Only to keep a broken test from hanging the suite; never a measure of speed.
constexpr int kGuardMs = 20000;

// _exit skips the exit handlers and static destructors inherited from the test process, and
// flushes nothing, so the flushing and the shutdown are done by hand first.
[[noreturn]] void end_child(int rc) {
    pc::fflush(pc::std_out());
    pc::shutdown();
    std::fflush(nullptr);
    ::_exit(rc);
}

// Only one branch applies to an ended child: a normal exit leaves signal at 0, a fatal signal
// leaves exit_code at -1.
void fill_status(ChildResult& r, int status) {
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

} // namespace

ChildResult run_with_input(const std::string& input, const std::function<int()>& body) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
    // What fits the pipe is in it before the child starts, so the child finds its input
    // waiting however late the test gets to run.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    // A failed query gives -1, which becomes room 0 and leaves all the input for after the fork.
    // With room for 65536 bytes and an input of 100000, 65536 go in now and 34464 later; writing
    // more here would block, as nobody is reading yet.
    std::size_t room = std::size_t(std::max(0, ::fcntl(in[1], F_GETPIPE_SZ)));
    while (done < input.size() && done < room) {
        ssize_t w = ::write(in[1], input.data() + done, std::min(input.size(), room) - done);
        if (w <= 0) break;
        done += std::size_t(w);
    }
    // Buffered output would be copied by the fork and then written twice, once by each process.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[0]);
        ::close(in[1]);
        ::close(out[0]);
        ::close(out[1]);
        end_child(body());
    }
    ::close(in[0]);
    ::close(out[1]);
    // The child may stop reading early; its end of input must not kill the test.
    while (done < input.size()) {
        ssize_t w = ::write(in[1], input.data() + done, input.size() - done);
        // With SIGPIPE ignored, writing to a child that has closed its input fails here instead,
        // and the rest is dropped.
        if (w <= 0) break;
        done += std::size_t(w);
    }
    ::close(in[1]);
    // Output is read to its end before the wait, since a child blocked on a full pipe would not
    // exit.
    ChildResult r;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.out.append(buf, std::size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    fill_status(r, status);
    return r;
}

std::vector<int> run_at_once(int count, const std::function<int(int)>& body) {
    int start[2];
    if (::pipe(start) != 0) return std::vector<int>(std::size_t(count), -1);
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int i = 1; i <= count; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            // Each child has closed its own copy of the write end by now; the read sees the end
            // only when the last copy is gone, which is the parent's.
            char c;
            (void)!::read(start[0], &c, 1); // the write end closes: all go at once
            ::_exit(body(i));
        }
        // A failed fork's -1 is kept too, so that position i - 1 still belongs to body(i).
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    std::vector<int> codes;
    for (pid_t pid : children) {
        int status = 0;
        // The pid test matters: waitpid on -1 would reap whichever child ended first and spoil
        // another one's result.
        bool waited = pid > 0 && ::waitpid(pid, &status, 0) == pid;
        codes.push_back(waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return codes;
}

termios PtyChild::initial_settings() {
    termios t{};
    // A typed carriage return reaches the child as a newline, and a newline it prints arrives at
    // the master as CR LF, which expected text spanning lines has to allow for.
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD | B38400;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    // Control keys are the letter's code less 64: Ctrl-C is 67 - 64 = 3.
    t.c_cc[VINTR] = 3;
    t.c_cc[VQUIT] = 28;
    t.c_cc[VERASE] = 127;
    t.c_cc[VKILL] = 21;
    t.c_cc[VEOF] = 4;
    t.c_cc[VSUSP] = 26;
    t.c_cc[VMIN] = 1;
    return t;
}

PtyChild::PtyChild(const std::function<int()>& body, bool own_session) {
    termios t = initial_settings();
    winsize ws{25, 80, 0, 0};
    // pid_ stays -1 after a failure, so finish gives an empty result and signal does nothing.
    if (::openpty(&master_, &slave_, nullptr, &t, &ws) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        if (own_session) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
        } else {
            ::setpgid(0, 0);
        }
        ::dup2(slave_, 0);
        ::dup2(slave_, 1);
        ::close(master_);
        end_child(body());
    }
}

PtyChild::~PtyChild() {
    // Killing pid -1 would signal every process the user may reach, hence the test. SIGKILL also
    // ends a child that is stopped.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

void PtyChild::type(const std::string& keys) {
    std::size_t done = 0;
    while (done < keys.size()) {
        ssize_t w = ::write(master_, keys.data() + done, keys.size() - done);
        if (w <= 0) return;
        done += std::size_t(w);
    }
}

// Makes one poll and at most one read of 4096 bytes. False means nothing came in time or the read
// failed, not that the child has ended; callers find that out with waitpid.
bool PtyChild::read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    int n = ::poll(&p, 1, timeout_ms);
    if (n <= 0) return false;
    char buf[4096];
    ssize_t r = ::read(master_, buf, sizeof buf);
    if (r <= 0) return false;
    out_.append(buf, std::size_t(r));
    return true;
}

bool PtyChild::expect(const std::string& text) {
    // The guard allows 20000 / 50 = 400 passes; a pass that finds output takes less than its 50
    // ms.
    for (int waited = 0; waited < kGuardMs; waited += 50) {
        std::size_t at = out_.find(text, seen_);
        if (at != std::string::npos) {
            // The next search starts behind this match. With "A> A> " on the screen, the first
            // expect of "A>" moves seen_ to 2 and the second finds the next prompt at 3 and moves
            // it to 5.
            seen_ = at + text.size();
            return true;
        }
        if (!read_some(50)) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                reaped_ = true;
                // The child's last words may still be in the terminal, so they are read before the
                // final search.
                while (read_some(0)) {
                }
                return out_.find(text, seen_) != std::string::npos;
            }
        }
    }
    return false;
}

ChildResult PtyChild::finish() {
    ChildResult r;
    if (pid_ > 0) {
        // The child's output is drained meanwhile, so it never blocks on a full terminal.
        for (int waited = 0; waited < kGuardMs; waited += 50) {
            read_some(50);
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                reaped_ = true;
                break;
            }
        }
    }
    // The child may have been reaped earlier by expect or wait_stopped; status_ still holds its
    // result. If the guard ran out, exit_code stays -1 and the destructor ends the child.
    if (reaped_) fill_status(r, status_);
    while (read_some(0)) {
    }
    r.out = out_;
    return r;
}

void PtyChild::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

bool PtyChild::wait_stopped() {
    for (int waited = 0; pid_ > 0 && waited < kGuardMs; waited += 50) {
        int status = 0;
        // WUNTRACED makes waitpid report a stop as well as an end. A stopped child is not reaped,
        // so pid_ stays valid for continuing it with signal.
        pid_t r = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
        if (r == pid_ && WIFSTOPPED(status)) return true;
        if (r == pid_) {
            status_ = status;
            reaped_ = true;
            pid_ = -1;
            return false;
        }
        read_some(50);
    }
    return false;
}

// The test's own slave descriptor is asked, so this works after the child has ended too.
termios PtyChild::settings() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
}

std::vector<std::string> door_environment(const std::string& drive_c, const std::string& com1) {
    std::vector<std::string> env = {
        "PC_DRIVE_C=" + drive_c, "PC_COM1=" + com1, "PC_COM2=", "PC_COM3=", "PC_COM4=",
        "PC_CONSOLE=none"};
    // Inherited PC_ variables are left out so that they cannot compete with the wiring set above.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PC_", 0) != 0) env.emplace_back(*e);
    return env;
}

// The pointers lead into the strings of items, which must stay alive and unchanged while the
// result is used.
std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (std::string& s : items)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace kel::test
