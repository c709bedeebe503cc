// The stress scenarios' rig: a many-node board written by make_stress_board.py, and the real
// programs run on it as separate processes, each caller at the master side of a
// pseudo-terminal wired as the node's COM1, each run bounded in time.
#pragma once

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace kel::stress {

using kel::test::slurp;

// The long form, for the figures: KEL_STRESS_LONG=1.
inline bool long_form() {
    const char* v = std::getenv("KEL_STRESS_LONG");
    return v && *v && std::strcmp(v, "0") != 0;
}

// A figure for the README, printed in one greppable form.
inline void figure(const std::string& name, const std::string& value) {
    std::printf("[figure] %s: %s\n", name.c_str(), value.c_str());
    std::fflush(stdout);
}

inline void spill(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

inline std::string program(const char* name) {
    return std::string(KEL_BIN_DIR) + "/" + name;
}

// Little-endian fields of the board's records, spelt out here.
inline void put16(std::string& b, std::size_t at, int v) {
    b.at(at) = char(v & 0xFF);
    b.at(at + 1) = char((unsigned(v) >> 8) & 0xFF);
}
inline void put32(std::string& b, std::size_t at, long v) {
    for (int i = 0; i < 4; ++i)
        b.at(at + std::size_t(i)) = char((std::uint32_t(v) >> (8 * i)) & 0xFF);
}
inline int get16(const std::string& b, std::size_t at) {
    return std::int16_t(std::uint8_t(b.at(at)) | (std::uint8_t(b.at(at + 1)) << 8));
}
inline long get32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | std::uint8_t(b.at(at + std::size_t(i)));
    return std::int32_t(v);
}

// USERS.DAT: 1024-byte records; the fields the points system uses.
inline constexpr std::size_t kUserRecord = 1024;
inline constexpr std::size_t kUserSecurity = 408;
inline constexpr std::size_t kUserTimeToday = 412;
inline constexpr std::size_t kUserKbUp = 440;
inline constexpr std::size_t kUserKbDown = 444;
inline constexpr std::size_t kUserMessages = 448;
// DOORS.TMP: one 42-byte record.
inline constexpr std::size_t kDoorsRecord = 42;
inline constexpr std::size_t kDoorsTimeLeft = 0;
inline constexpr std::size_t kDoorsUserRecord = 16;

inline constexpr int kSampleCallers = 5; // USERS.DAT records before the nodes' callers
inline constexpr long kStartPoints = 20000;

inline std::string ledger_line(const std::string& name, long posts, long points, long up,
                               long down) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-40s%6ld%6ld%8ld%8ld\r\n", name.c_str(), posts, points, up,
                  down);
    return buf;
}

struct LedgerLine {
    std::string name;
    long posts = 0, points = 0, up = 0, down = 0;
};

// The ledger as lines; false (with why) when any line is not a whole 70-byte line or a name
// has two lines.
inline bool parse_ledger(const std::string& file, std::map<std::string, LedgerLine>& out,
                         std::string& why) {
    if (file.size() % 70 != 0) {
        why = "ledger length " + std::to_string(file.size()) + " is not a multiple of 70";
        return false;
    }
    for (std::size_t at = 0; at < file.size(); at += 70) {
        std::string l = file.substr(at, 70);
        LedgerLine p;
        char name[41] = {};
        std::memcpy(name, l.data(), 40);
        p.name = name;
        p.name.erase(p.name.find_last_not_of(' ') + 1);
        if (l.substr(68) != "\r\n" ||
            std::sscanf(l.c_str() + 40, "%6ld%6ld%8ld%8ld", &p.posts, &p.points, &p.up, &p.down) !=
                4 ||
            ledger_line(p.name, p.posts, p.points, p.up, p.down) != l) {
            why = "torn line at byte " + std::to_string(at) + ": " + l;
            return false;
        }
        if (!out.emplace(p.name, p).second) {
            why = "two lines for " + p.name;
            return false;
        }
    }
    return true;
}

// How one program run ended.
struct DoorRun {
    int exit_code = -1; // -1 when it did not exit normally
    int signal = 0;
    bool stuck = false; // killed at the time bound
    double seconds = 0;
    std::string caller;  // what the caller received
    std::string console; // its standard output and error
};

// One step of the caller's side: wait until the door has sent `expect`, then send `send`,
// or hang up.
struct Step {
    std::string expect;
    std::string send;
    bool hang_up = false;
};

struct RunOptions {
    double bound_seconds = 150; // past the longest retry budget of a run
    long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, when set
    // Kills the run with SIGKILL this long after it started, or after its last step was
    // played, when set.
    double kill_after_seconds = -1;
    double kill_after_last_step_seconds = -1;
    std::string cwd = "KELVANE";
    std::vector<std::string> extra_env;
    // The steps play on standard input and output (a console program) instead of the line.
    bool steps_on_console = false;
    // Called after each step is played; and a pause after the first, the program waiting.
    std::function<void(std::size_t)> after_step;
    double pause_after_first_step = 0;
};

class Board {
  public:
    // The board is written below `parent` (a small file system made for a test, say); with
    // `ledger_lines`, its ledger is grown to that many lines, the nodes' callers at the end.
    explicit Board(int nodes, const std::string& parent = "/tmp", long ledger_lines = 0)
        : nodes_(nodes) {
        std::string tmpl = parent + "/kelstress.XXXXXX";
        if (!::mkdtemp(tmpl.data())) return;
        root_ = tmpl;
        std::string cmd = "/usr/bin/python3 " KEL_SOURCE_DIR
                          "/tests/stress/make_stress_board.py '" +
                          root_.string() + "' " + std::to_string(nodes);
        if (ledger_lines > 0) cmd += " " + std::to_string(ledger_lines);
        made_ = std::system(cmd.c_str()) == 0;
    }
    ~Board() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    bool made() const { return made_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path host(const std::string& rel) const { return root_ / rel; }
    std::string read(const std::string& rel) const { return slurp(host(rel)); }
    void write(const std::string& rel, const std::string& bytes) const { spill(host(rel), bytes); }

    // Node k's main directory below drive C:, with '/'.
    static std::string node_dir(int k) {
        return k == 1 ? "TRIBBS" : "TRIBBS/NODE" + std::to_string(k);
    }
    static int own_record(int k) { return kSampleCallers + k; }
    static std::string own_name(int k) { return "Node" + std::to_string(k) + " Caller"; }
    int shared_record(int which) const { return kSampleCallers + nodes_ + 1 + which; }
    static std::string shared_name(int which) {
        return which == 0 ? "Shared Alpha" : "Shared Beta";
    }

    // The board puts this caller on node k: its drop file and DOORS.TMP.
    void caller_on_node(int k, int record, const std::string& name, int minutes) const {
        std::string doors = read(node_dir(k) + "/NWORK/DOORS.TMP");
        put16(doors, kDoorsTimeLeft, minutes);
        put32(doors, kDoorsUserRecord, record);
        write(node_dir(k) + "/NWORK/DOORS.TMP", doors);
        write(node_dir(k) + "/TRIBBS.SYS",
              std::to_string(record) + "\r\n" + name + "\r\nSECRET\r\n10\r\nN\r\nY\r\n" +
                  std::to_string(minutes) + "\r\n217-555-0199\r\nSpringfield, IL\r\n07/04/62\r\n" +
                  std::to_string(k) + "\r\n1\r\n28800\r\n38400\r\nY\r\nY\r\nKelvane Test BBS\r\n" +
                  "Joe Sysop\r\nAlias\r\n");
    }

    // One USERS.DAT record's bytes, read or written in place (the board keeping its
    // counters); other records are not touched.
    std::string user(int record) const {
        std::string r(kUserRecord, '\0');
        int fd = ::open(host("TRIBBS/MWORK/USERS.DAT").c_str(), O_RDONLY);
        ssize_t n =
            fd < 0 ? -1 : ::pread(fd, r.data(), r.size(), off_t(record - 1) * off_t(kUserRecord));
        if (fd >= 0) ::close(fd);
        if (n != ssize_t(r.size())) r.clear();
        return r;
    }
    bool put_user(int record, const std::string& r) const {
        int fd = ::open(host("TRIBBS/MWORK/USERS.DAT").c_str(), O_WRONLY);
        ssize_t n =
            fd < 0 ? -1 : ::pwrite(fd, r.data(), r.size(), off_t(record - 1) * off_t(kUserRecord));
        if (fd >= 0) ::close(fd);
        return n == ssize_t(r.size());
    }

    // Runs `argv` (argv[0] a path) with the board as drive C: and the caller on a fresh
    // pseudo-terminal as COM1, playing `steps`; every wait is bounded.
    DoorRun run(const std::vector<std::string>& argv, const std::vector<Step>& steps,
                const RunOptions& o = {}) const {
        DoorRun r;
        int master = -1, slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return r;
        int out[2], in[2];
        if (::pipe(out) != 0) return r;
        if (::pipe(in) != 0) return r;
        std::vector<std::string> env_text = {"PC_DRIVE_C=" + root_.string(),
                                             std::string("PC_COM1=") + name,
                                             "PC_COM2=",
                                             "PC_COM3=",
                                             "PC_COM4=",
                                             "PC_CONSOLE=none",
                                             "PATH=/usr/bin:/bin",
                                             "LANG=C"};
        env_text.insert(env_text.end(), o.extra_env.begin(), o.extra_env.end());
        std::vector<char*> envp, args;
        for (std::string& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (std::string& a : argv_copy)
            args.push_back(a.data());
        args.push_back(nullptr);
        std::string cwd = host(o.cwd).string();
        auto start = std::chrono::steady_clock::now();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(o.steps_on_console ? in[0] : null, 0);
            ::close(in[0]);
            ::close(in[1]);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(out[0]);
            ::close(master);
            ::close(slave);
            if (o.file_size_limit >= 0) {
                struct rlimit lim = {rlim_t(o.file_size_limit), rlim_t(o.file_size_limit)};
                ::setrlimit(RLIMIT_FSIZE, &lim);
                ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
            }
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            // Runs start from threads at once: a run must not hold another's pty master (or
            // pipes) open, or that caller's hang-up would never reach its door.
            ::close_range(3, ~0u, 0);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        int to_program = in[1];
        std::size_t step = 0, seen = 0;
        int status = 0;
        bool reaped = false;
        auto elapsed = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        bool killed = false;
        double pause_until = 0, last_step_at = -1;
        while (!reaped) {
            const std::string& shown = o.steps_on_console ? r.console : r.caller;
            int to = o.steps_on_console ? to_program : master;
            for (std::size_t at;
                 elapsed() >= pause_until && step < steps.size() && to >= 0 &&
                 (at = shown.find(steps[step].expect, seen)) != std::string::npos;) {
                seen = at + steps[step].expect.size(); // later steps look past this point
                if (steps[step].hang_up) {
                    ::close(master);
                    master = -1;
                } else if (!steps[step].send.empty()) {
                    (void)!::write(to, steps[step].send.data(), steps[step].send.size());
                }
                if (o.after_step) o.after_step(step);
                if (step + 1 == steps.size()) last_step_at = elapsed();
                if (step == 0 && o.pause_after_first_step > 0)
                    pause_until = elapsed() + o.pause_after_first_step;
                ++step;
            }
            pollfd p[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
            bool kill_due =
                !killed && (o.kill_after_seconds >= 0 || o.kill_after_last_step_seconds >= 0);
            ::poll(p, master >= 0 ? 2 : 1, kill_due ? 1 : 10);
            char buf[4096];
            if (p[0].revents) {
                ssize_t n = ::read(out[0], buf, sizeof buf);
                if (n > 0) r.console.append(buf, std::size_t(n));
            }
            if (master >= 0 && p[1].revents) {
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) r.caller.append(buf, std::size_t(n));
            }
            if (::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
            if (!reaped && !killed &&
                ((o.kill_after_seconds >= 0 && elapsed() >= o.kill_after_seconds) ||
                 (o.kill_after_last_step_seconds >= 0 && last_step_at >= 0 &&
                  elapsed() >= last_step_at + o.kill_after_last_step_seconds))) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
            if (!reaped && elapsed() > o.bound_seconds) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                reaped = true;
                r.stuck = true;
            }
        }
        r.seconds = elapsed();
        for (;;) { // the rest of its console output
            char buf[4096];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            r.console.append(buf, std::size_t(n));
        }
        ::close(out[0]);
        ::close(to_program);
        if (master >= 0) ::close(master);
        ::close(slave);
        if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        return r;
    }

  private:
    int nodes_;
    std::filesystem::path root_;
    bool made_ = false;
};

inline std::string cfg(const char* kind, int node) {
    return std::string("C:\\KELVANE\\") + kind + std::to_string(node) + ".CFG";
}

} // namespace kel::stress
