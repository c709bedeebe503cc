// What the whole-program benchmarks share: the board at scale, a program run as a separate
// process through the measured_run launcher (processor time, wall time, peak resident memory),
// the caller's side on a pseudo-terminal and the sysop's console on another, each answering
// what the program shows with scripted keys, and the plain locked line loop that a ledger
// scan is measured against.
#pragma once

#include "tests/support/scripted_pty.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bench_support {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A board that a script of the tests writes into a scratch directory (drive C:), with a copy
// of its ledger kept aside so that every run can start from the same file.
class MadeBoard {
  public:
    // `script` (below the source tree) runs with python3 on the directory, then `arguments`.
    MadeBoard(const char* prefix, const char* script, const std::string& arguments) {
        std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            return;
        }
        root_ = tmpl;
        std::string cmd = "python3 " + quoted(std::string(KEL_SOURCE_DIR "/") + script) + " " +
                          quoted(root_.string()) + (arguments.empty() ? "" : " " + arguments);
        ok_ = std::system(cmd.c_str()) == 0 &&
              std::filesystem::copy_file(ledger(), root_ / "callers.pts.start");
    }
    ~MadeBoard() {
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }
    MadeBoard(const MadeBoard&) = delete;
    MadeBoard& operator=(const MadeBoard&) = delete;

    bool ok() const { return ok_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path installation() const { return root_ / "KELVANE"; }
    std::filesystem::path ledger() const { return installation() / "callers.pts"; }
    std::string ledger_tail() const {
        std::string all = slurp(ledger());
        return all.size() >= 70 ? all.substr(all.size() - 70) : all;
    }
    void restore_ledger() const {
        std::filesystem::copy_file(root_ / "callers.pts.start", ledger(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

  private:
    std::filesystem::path root_;
    bool ok_ = false;
};

// The board of tests/fixtures/make_scale_board.py.
class ScaleBoard : public MadeBoard {
  public:
    ScaleBoard() : MadeBoard("kel-scale", "tests/fixtures/make_scale_board.py", "") {}
};

// Runs the benchmarks the command line names over a scale board written for them, which
// `board` points to meanwhile; false, said on standard error, when it could not be written.
inline bool run_on_scale_board(int& argc, char** argv, ScaleBoard*& board) {
    benchmark::Initialize(&argc, argv);
    ScaleBoard written;
    if (!written.ok()) {
        std::fprintf(stderr, "the scale board could not be written\n");
        return false;
    }
    board = &written;
    benchmark::RunSpecifiedBenchmarks();
    board = nullptr;
    return true;
}

// When `expect` has arrived (after what the previous step waited for), `reply` is typed.
using Step = kel::test::ScriptStep;

struct Run {
    std::vector<std::string> argv; // the program (a path) and its arguments
    std::filesystem::path cwd;
    std::vector<std::pair<std::string, std::string>> env; // set before the program starts
    std::string stdin_text;    // what the program finds on standard input
    std::vector<Step> caller;  // not empty: a caller on a pseudo-terminal wired as COM1
    std::vector<Step> console; // not empty: the local console on a pseudo-terminal, 80 x 25
    int timeout_seconds = 180; // a run still going then is killed and counts as failed
};

struct Cost {
    bool finished = false; // ended by itself within the time allowed
    bool killed = false;   // still running at the timeout
    int exit = -1;
    double user_s = 0, sys_s = 0, wall_s = 0;
    long maxrss_kib = 0;
    int timeout_seconds = 0;
    int steps_done = 0, steps = 0; // scripted replies typed, of those scripted
    std::string output;            // standard output and error
    std::string shown;             // the last of what the caller's line and the console showed
    double cpu_s() const { return user_s + sys_s; }
    double maxrss_mib() const { return double(maxrss_kib) / 1024.0; }
};

namespace detail {
using kel::test::ScriptedPty;
} // namespace detail

inline std::filesystem::path scratch_file(const char* stem) {
    static int serial = 0;
    return std::filesystem::temp_directory_path() /
           ("kel-run-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + "." + stem);
}

// The last `most` bytes of what a terminal was sent, as text: control sequences left out, a
// cursor move (a skipped cell, a new line) as one blank, runs of blanks as one.
inline std::string readable_tail(const std::string& sent, std::size_t most = 600) {
    std::string text;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(sent[i]);
        bool blank = c < 0x20 || c == ' ';
        if (c == 0x1b) {
            if (i + 1 < sent.size() && sent[i + 1] == '[') {
                std::size_t end = i + 2;
                while (end < sent.size() && (sent[end] < 0x40 || sent[end] > 0x7e))
                    ++end;
                blank = end < sent.size() && (sent[end] == 'H' || sent[end] == 'f');
                i = end;
            } else {
                ++i;
            }
        }
        if (!blank)
            text += char(c);
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    }
    if (text.size() <= most) return text;
    std::size_t from = text.size() - most;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xc0) == 0x80)
        ++from; // not inside a character
    return "..." + text.substr(from);
}

// One line on why a run did not end as wanted (`wrong`: what it left wrong, when it ended as
// wanted), then what it showed last and wrote.
inline std::string run_failure(const Cost& cost, int want_exit, const char* wrong = nullptr) {
    char head[300];
    if (cost.killed)
        std::snprintf(head, sizeof head,
                      "KILLED by the %d s timeout, %d of %d scripted replies typed",
                      cost.timeout_seconds, cost.steps_done, cost.steps);
    else if (!cost.finished)
        std::snprintf(head, sizeof head, "no cost from the launcher %s (exit %d)", KEL_MEASURED_RUN,
                      cost.exit);
    else if (cost.exit == want_exit)
        std::snprintf(head, sizeof head, "exit %d as wanted, but %s", cost.exit,
                      wrong ? wrong : "its result is wrong");
    else
        std::snprintf(head, sizeof head, "exit %d where %d was wanted, %d of %d replies typed",
                      cost.exit, want_exit, cost.steps_done, cost.steps);
    return std::string(head) + "\n" + cost.shown +
           (cost.output.empty() ? "" : "its output: " + cost.output + "\n");
}

// Runs the program under measured_run and answers its prompts; the cost is the program's own.
inline Cost run_measured(const Run& run) {
    Cost cost;
    std::filesystem::path result = scratch_file("result"), input = scratch_file("stdin"),
                          output = scratch_file("out");
    std::ofstream(input, std::ios::binary) << run.stdin_text;
    std::unique_ptr<detail::ScriptedPty> caller, console;
    if (!run.caller.empty()) caller = std::make_unique<detail::ScriptedPty>(run.caller);
    if (!run.console.empty()) console = std::make_unique<detail::ScriptedPty>(run.console);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        if (::chdir(run.cwd.c_str()) != 0) ::_exit(126);
        for (const auto& [name, value] : run.env)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (caller) ::setenv("PC_COM1", caller->path, 1);
        ::setenv("PC_CONSOLE", console ? console->path : "none", 1);
        int in = ::open(input.c_str(), O_RDONLY);
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<std::string> args{KEL_MEASURED_RUN, result.string()};
        args.insert(args.end(), run.argv.begin(), run.argv.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) return cost;
    ::setpgid(pid, pid);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeout_seconds);
    int status = 0;
    for (;;) {
        pollfd fds[2];
        detail::ScriptedPty* sides[2];
        nfds_t n = 0;
        for (detail::ScriptedPty* side : {caller.get(), console.get()})
            if (side) {
                fds[n] = {side->master, POLLIN, 0};
                sides[n++] = side;
            }
        if (n > 0 && ::poll(fds, n, 20) > 0) {
            for (nfds_t i = 0; i < n; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                char buf[8192];
                ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
                if (got > 0) sides[i]->take(buf, std::size_t(got));
            }
        } else if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            cost.finished = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            cost.killed = true;
            break;
        }
    }
    cost.timeout_seconds = run.timeout_seconds;
    cost.steps_done = int((caller ? caller->next : 0) + (console ? console->next : 0));
    cost.steps = int(run.caller.size() + run.console.size());
    cost.output = slurp(output);
    if (caller) cost.shown += "caller's line: " + readable_tail(caller->seen) + "\n";
    if (console) cost.shown += "console: " + readable_tail(console->seen) + "\n";
    if (std::FILE* f = std::fopen(result.c_str(), "r")) {
        if (std::fscanf(f, "%d %lf %lf %lf %ld", &cost.exit, &cost.user_s, &cost.sys_s,
                        &cost.wall_s, &cost.maxrss_kib) != 5)
            cost.finished = false;
        std::fclose(f);
    } else {
        cost.finished = false;
    }
    if (!cost.finished) ::kill(-pid, SIGKILL); // whatever the launcher left behind
    std::filesystem::remove(result);
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    return cost;
}

// The work the ledger rules require of a scan, done plainly on the host: the file read line by
// line through the C library's buffered stream, one whole-file lock taken and released around
// each line read. A whole-file lock in the ledger's rules runs from byte 0 to the file's length
// when the call starts, so by default each lock first asks for the length (fstat); with
// `bare_lock` it names no length at all (POSIX's "to the end, however long"), the cheapest
// lock there is. Processor time (user, system) of the calling thread; the lines read.
struct LoopCost {
    double user_s = 0, sys_s = 0;
    long lines = 0;
    double cpu_s() const { return user_s + sys_s; }
};

inline LoopCost plain_locked_line_loop(const std::filesystem::path& file, bool bare_lock = false) {
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    LoopCost cost;
    rusage before{}, after{};
    ::getrusage(RUSAGE_THREAD, &before);
    std::FILE* f = std::fopen(file.c_str(), "r+");
    if (!f) return cost;
    int fd = ::fileno(f);
    struct flock whole {};
    whole.l_whence = SEEK_SET;
    char line[128];
    for (;;) {
        if (!bare_lock) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) break;
            whole.l_len = st.st_size;
        }
        whole.l_type = F_WRLCK;
        if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) break;
        char* got = std::fgets(line, sizeof line, f);
        whole.l_type = F_UNLCK;
        ::fcntl(fd, F_OFD_SETLK, &whole);
        if (!got) break;
        ++cost.lines;
    }
    std::fclose(f);
    ::getrusage(RUSAGE_THREAD, &after);
    cost.user_s = seconds(after.ru_utime) - seconds(before.ru_utime);
    cost.sys_s = seconds(after.ru_stime) - seconds(before.ru_stime);
    return cost;
}

// A program of the build, or of the directory named by KEL_BENCH_PROGRAMS (to measure another
// build's programs, such as the one before a change, against the same loops).
inline std::string program(const char* name) {
    const char* dir = std::getenv("KEL_BENCH_PROGRAMS");
    return std::string(dir && *dir ? dir : KEL_BIN_DIR) + "/" + name;
}

// Kelvane on node 1 for the board's caller on line, whose line is the ledger's last: SHARE
// resident, the caller on a pseudo-terminal through the FOSSIL driver, who pays the door's 25
// points with Enter at the offer.
inline Run kelvane_for_last_caller(const ScaleBoard& board) {
    Run run;
    run.argv = {program("kelvane"), "C:\\KELVANE\\NODE1.CFG", "4", "25"};
    run.cwd = board.installation();
    run.env = {{"PC_DRIVE_C", board.root().string()},
               {"PC_SHARE", "1"},
               {"PC_FOSSIL", "1"},
               {"PC_COM2", ""},
               {"PC_COM3", ""},
               {"PC_COM4", ""}};
    run.caller = {{"Do you wish to continue (Y/n)?", "\r"}};
    return run;
}

// The last line as that paid run leaves it: the counters settled, 90000 + 40 + 15 - 5 points
// less the price.
inline const char* kLastCallerPaid =
    "Zed Caller65535                            120 90025    3000    1500\r\n";

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The machine's load while the figures were taken (1-minute average) and its processors.
inline std::string machine_load() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) < 0) return "unknown";
    char buf[96];
    std::snprintf(buf, sizeof buf, "load average %.2f on %ld processors", load[0],
                  ::sysconf(_SC_NPROCESSORS_ONLN));
    return buf;
}

} // namespace bench_support
