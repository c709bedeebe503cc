// Bad input fed to each program as a separate process, on a scratch copy of the sample board:
// truncated, oversized, binary and wrong-format configuration files, drop files, ledgers and
// board files, caller names with control characters, and wiring values that cannot be used.
// Each run must end by itself (the bound is generous: a door's own waits last a minute at
// most), never on a signal, with a message where it gives up, and must change no file but
// those the program owns.
#include "tests/support/files.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kel::test::garbage;
using kel::test::slurp;

constexpr int kRunBoundSeconds = 150;

struct Run {
    int exit_code = -1; // -1 when it did not exit by itself
    int signal = 0;
    bool hung = false;
    std::string out, err;
};

std::string describe(const Run& r) {
    return "exit " + std::to_string(r.exit_code) + ", signal " + std::to_string(r.signal) +
           (r.hung ? ", hung" : "") + "\nstdout: " + r.out.substr(0, 2000) +
           "\nstderr: " + r.err.substr(0, 2000);
}

// Runs `program` in `cwd` with `input` on its standard input (then its end), the wiring of
// the environment replaced by `wiring`; killed when it outlasts the bound.
Run run_program(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& wiring, const fs::path& cwd,
                const std::string& input) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PC_", 3) != 0) env.emplace_back(*e);
    env.insert(env.end(), wiring.begin(), wiring.end());
    std::vector<char*> envp, argv;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = std::string(KEL_BIN_DIR) + "/" + program;
    argv.push_back(path.data());
    std::vector<std::string> owned_args = args;
    for (std::string& a : owned_args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        ::setsid(); // no controlling terminal: the programs see none
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
        // a program that never reads its input is no fault
    }
    ::close(in[1]);

    Run r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunBoundSeconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sink[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            r.hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, int(std::min<long long>(left, 1000))) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sink[i]->append(buf, std::size_t(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status) && !r.hung) r.signal = WTERMSIG(status);
    return r;
}

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

using Tree = std::map<std::string, std::string>;

// The sample board on a scratch drive C:, and what it holds.
class Board {
  public:
    Board() {
        char tmpl[] = "/tmp/kel-badinput.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ok_ = kel::test::make_sample_board(root_);
        // Kelsub's two configuration files, as the sysop writes them.
        const std::string head = "TRIBBS\r\nC:\\TRIBBS\\\r\nKelvane Test BBS\r\nJoe Sysop\r\n0\r\n";
        put(root_ / "KELVANE/SUB1.CFG", head + "A 50 2 3 1 100\r\n");
        put(root_ / "KELVANE/OFF1.CFG", head + "B 0 0 0 0 0\r\n");
    }
    ~Board() { fs::remove_all(root_); }
    bool ok() const { return ok_; }
    const fs::path& root() const { return root_; }
    fs::path at(const std::string& rel) const { return root_ / rel; }

    Tree tree() const {
        Tree t;
        for (const auto& e : fs::recursive_directory_iterator(root_))
            t[fs::relative(e.path(), root_).string()] =
                e.is_regular_file() ? slurp(e.path()) : std::string("(directory)");
        return t;
    }

  private:
    fs::path root_;
    bool ok_ = false;
};

// The files that differ between two trees, removed and created ones included.
std::set<std::string> changed(const Tree& before, const Tree& after) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : before) {
        auto it = after.find(name);
        if (it == after.end() || it->second != bytes) names.insert(name);
    }
    for (const auto& [name, bytes] : after)
        if (!before.count(name)) names.insert(name);
    return names;
}

bool has_text(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return std::isalpha(unsigned(c)); });
}

// A program's run over one kind of bad input.
struct Case {
    const char* what = "";
    std::function<void(Board&)> spoil; // what is done to the board first
    std::vector<std::string> wiring;   // beyond the drive and the caller's line
    std::string input = "n\r\r\r\r";   // the caller's (or the sysop's) keys
    const char* message = nullptr;     // text the output must hold, when one is due
};

Case bad(const char* what, std::function<void(Board&)> spoil) {
    Case c;
    c.what = what;
    c.spoil = std::move(spoil);
    return c;
}
Case typed(const char* what, std::string input) {
    Case c;
    c.what = what;
    c.input = std::move(input);
    return c;
}
Case wired(const char* what, std::string value, const char* message) {
    Case c;
    c.what = what;
    c.wiring = {std::move(value)};
    c.message = message;
    return c;
}

struct Program {
    const char* name;
    std::vector<std::string> args;
    const char* cwd;               // below the drive's root
    std::set<std::string> owns;    // files it may change
    std::vector<std::string> line; // its caller's line, if it has one
    bool silent = false;           // it shows nothing by design
};

void check_run(const Program& p, const Case& c) {
    Board board;
    ASSERT_TRUE(board.ok());
    if (c.spoil) c.spoil(board);
    const Tree before = board.tree();
    std::vector<std::string> wiring = {"PC_DRIVE_C=" + board.root().string(), "PC_CONSOLE=none"};
    wiring.insert(wiring.end(), p.line.begin(), p.line.end());
    for (const std::string& w : c.wiring) {
        std::string key = w.substr(0, w.find('='));
        std::erase_if(wiring, [&](const std::string& x) { return x.rfind(key + "=", 0) == 0; });
        wiring.push_back(w);
    }
    Run r = run_program(p.name, p.args, wiring, board.at(p.cwd), c.input);
    const std::string what = std::string(p.name) + ", " + c.what + ": " + describe(r);
    EXPECT_FALSE(r.hung) << what;
    EXPECT_EQ(r.signal, 0) << what;
    EXPECT_GE(r.exit_code, 0) << what;
    EXPECT_LT(r.exit_code, 126) << what; // it ran, and ended by itself
    if (c.message) {
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << what;
    } else if (r.exit_code != 0 && p.line.empty() && !p.silent) {
        EXPECT_TRUE(has_text(r.out + r.err)) << what; // a refusal says why
    }
    const Tree after = board.tree();
    for (const std::string& name : changed(before, after))
        EXPECT_TRUE(p.owns.count(name)) << what << "\nchanged " << name;
    // Whatever a caller's name held, a line the run wrote holds no control character.
    auto ledger = after.find("KELVANE/callers.pts");
    auto old = before.find("KELVANE/callers.pts");
    if (ledger != after.end() && old != before.end() &&
        ledger->second.size() > old->second.size() &&
        ledger->second.compare(0, old->second.size(), old->second) == 0) {
        std::string added = ledger->second.substr(old->second.size());
        std::erase(added, '\r');
        std::erase(added, '\n');
        EXPECT_TRUE(std::none_of(added.begin(), added.end(),
                                 [](char c) { return unsigned(c) < 0x20 || c == 0x7F; }))
            << what << "\nadded " << added;
    }
}

// ---- the bad inputs ------------------------------------------------------------------------

const char* kConfig = "KELVANE/NODE1.CFG";
const char* kDrop = "TRIBBS/TRIBBS.SYS";
const char* kLedger = "KELVANE/callers.pts";
const char* kUsers = "TRIBBS/MWORK/USERS.DAT";
const char* kDoors = "TRIBBS/NWORK/DOORS.TMP";

std::function<void(Board&)> replace(const char* rel, std::string bytes) {
    return [=](Board& b) { put(b.at(rel), bytes); };
}
std::function<void(Board&)> cut(const char* rel, std::size_t keep) {
    return [=](Board& b) { fs::resize_file(b.at(rel), keep); };
}
std::function<void(Board&)> grow(const char* rel, std::size_t by, char fill) {
    return [=](Board& b) { put(b.at(rel), slurp(b.at(rel)) + std::string(by, fill)); };
}
// The drop file's caller name (line 2 of TRIBBS.SYS) replaced.
std::function<void(Board&)> caller_named(std::string name) {
    return [=](Board& b) {
        std::string drop = slurp(b.at(kDrop));
        std::size_t first = drop.find("\r\n") + 2, end = drop.find("\r\n", first);
        put(b.at(kDrop), drop.substr(0, first) + name + drop.substr(end));
    };
}

// Files shared by every door: the ledger, the board's files and the configuration files.
std::vector<Case> file_cases(const char* config) {
    return {
        bad("empty configuration file", replace(config, "")),
        bad("configuration file of one line", replace(config, "TRIBBS\r\n")),
        bad("configuration file of binary garbage", replace(config, garbage(4096, 1))),
        bad("configuration file of 2 MiB on one line", replace(config, std::string(2 << 20, 'C'))),
        bad("a drop file for a configuration file",
            [=](Board& b) { put(b.at(config), slurp(b.at(kDrop))); }),
        bad("configuration file naming a missing directory",
            replace(config, "TRIBBS\r\nC:\\NOWHERE\\\r\nB\r\nS\r\n0\r\nA 1 1 1 1 1\r\n")),
        bad("empty drop file", replace(kDrop, "")),
        bad("drop file cut after two lines",
            [](Board& b) {
                std::string d = slurp(b.at(kDrop));
                put(b.at(kDrop), d.substr(0, d.find("\r\n", d.find("\r\n") + 2) + 2));
            }),
        bad("drop file of binary garbage", replace(kDrop, garbage(2048, 2))),
        bad("drop file of 2 MiB", grow(kDrop, 2 << 20, 'D')),
        bad("caller name with control characters", caller_named("John\x1b[2J\x07\x08Smith\x01")),
        bad("caller name of escapes alone", caller_named("\x1b\x1b\x1b")),
        bad("ledger of binary garbage", replace(kLedger, garbage(3000, 3))),
        bad("ledger of 2 MiB without a line end", replace(kLedger, std::string(2 << 20, 'L'))),
        bad("ledger with a block of zero bytes", grow(kLedger, 4096, '\0')),
        bad("ledger with LF line ends",
            [](Board& b) {
                std::string l = slurp(b.at(kLedger));
                std::erase(l, '\r');
                put(b.at(kLedger), l);
            }),
        bad("ledger with a Ctrl-Z in the middle",
            [](Board& b) {
                std::string l = slurp(b.at(kLedger));
                put(b.at(kLedger), l.substr(0, 70) + "\x1a" + l.substr(70));
            }),
        bad("USERS.DAT cut inside a record", cut(kUsers, 1500)),
        bad("USERS.DAT empty", cut(kUsers, 0)),
        bad("USERS.DAT one byte over a whole size", grow(kUsers, 1, 'U')),
        bad("DOORS.TMP empty", cut(kDoors, 0)),
        bad("DOORS.TMP cut short", cut(kDoors, 5)),
        bad("DOORS.TMP of binary garbage", replace(kDoors, garbage(512, 4))),
    };
}

// Wiring values no PC could have: each gets a message naming its item.
std::vector<Case> wiring_cases() {
    return {
        wired("COM1 a missing device", "PC_COM1=/nonexistent/ttyS9", "COM1"),
        wired("COM1 a telnet socket of no number", "PC_COM1=telnet:x", "COM1"),
        wired("COM1 on interrupt line 99", "PC_COM1=stdio,irq=99", "COM1"),
        wired("FOSSIL 2", "PC_FOSSIL=2", "PC_FOSSIL"),
        wired("SHARE yes", "PC_SHARE=yes", "PC_SHARE"),
        wired("video ega", "PC_VIDEO=ega", "PC_VIDEO"),
        wired("multitasker dos", "PC_MULTITASKER=dos", "PC_MULTITASKER"),
        wired("console a missing device", "PC_CONSOLE=/nonexistent/tty", "PC_CONSOLE"),
        wired("drive C a missing directory", "PC_DRIVE_C=/nonexistent/bbs", nullptr),
        wired("drive C with control characters", "PC_DRIVE_C=/tmp/\x1b[2J\x07", nullptr),
    };
}

void check_all(const Program& p, const std::vector<Case>& cases) {
    for (const Case& c : cases)
        check_run(p, c);
}

// A caller's line that cannot be opened leaves no caller to answer the door, which waits out
// its minute for a key; a value of the wrong form is refused before the arguments are read,
// so those runs end at the arguments.
void check_wiring(const Program& p) {
    for (const Case& c : wiring_cases()) {
        Program q = p;
        const std::string& w = c.wiring[0];
        if (w.rfind("PC_COM", 0) == 0 && w.find("nonexistent") == std::string::npos) q.args.clear();
        check_run(q, c);
    }
}

const Program kKelvane = {"kelvane",
                          {"C:\\KELVANE\\NODE1.CFG", "4", "25"},
                          "KELVANE",
                          {"KELVANE/callers.pts"},
                          {"PC_COM1=stdio"}};

TEST(BadInput, Kelvane) {
    check_all(kKelvane, file_cases(kConfig));
}

TEST(BadInput, KelvaneWiring) {
    check_wiring(kKelvane);
}

TEST(BadInput, KelvaneArguments) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {"C:\\KELVANE\\NODE1.CFG"},
             {"C:\\KELVANE\\NODE1.CFG", "4", "x25\x1b"},
             {"C:\\KELVANE\\NODE1.CFG", "\x1b[2J", "99999999999999999999"},
             {std::string(5000, 'A'), "4", "25"},
         }) {
        Program p = kKelvane;
        p.args = args;
        check_run(p, bad("arguments", nullptr));
    }
}

TEST(BadInput, Kelmod) {
    const Program kelmod = {"kelmod", {}, "KELVANE", {"KELVANE/callers.pts"}, {}};
    std::vector<Case> cases;
    for (Case c : file_cases(kConfig))
        if (std::string(c.what).find("ledger") != std::string::npos) cases.push_back(c);
    cases.push_back(bad("missing ledger", [](Board& b) { fs::remove(b.at(kLedger)); }));
    cases.push_back(bad("empty ledger", replace(kLedger, "")));
    for (Case& c : cases)
        c.input = "smith\rA\r5\rn\r";
    cases.push_back(
        typed("caller name typed with control characters", "\x1b[2J\x07sm\x01ith\x1b\rA\r5\rn\r"));
    cases.push_back(typed("keys of binary garbage", garbage(600, 5)));
    cases.push_back(typed("an endless name", std::string(100000, 'x')));
    check_all(kelmod, cases);
    // KELMOD has no caller's line, and its screen is its standard output, not the console.
    for (const Case& c : wiring_cases())
        if (c.wiring[0].rfind("PC_COM", 0) != 0 && c.wiring[0].rfind("PC_CONSOLE", 0) != 0)
            check_run(kelmod, c);
}

const std::set<std::string> kKelsubOwns = {"KELVANE/callers.pts", "KELVANE/1.who",
                                           "TRIBBS/MWORK/USERS.DAT", "TRIBBS/NWORK/DOORS.TMP"};

TEST(BadInput, KelsubAccessRun) {
    const Program access = {
        "kelsub", {"C:\\KELVANE\\SUB1.CFG", "4"}, "KELVANE", kKelsubOwns, {"PC_COM1=stdio"}};
    check_all(access, file_cases("KELVANE/SUB1.CFG"));
    check_wiring(access);
}

TEST(BadInput, KelsubDeductionRun) {
    // The run shows nothing; it reads what the access run left for node 1's caller.
    const Program deduction = {"kelsub", {"C:\\KELVANE\\OFF1.CFG", "1"}, "KELVANE", kKelsubOwns, {},
                               true};
    const char* who = "KELVANE/1.who";
    std::vector<Case> cases;
    for (Case c : file_cases("KELVANE/OFF1.CFG")) {
        auto spoil = c.spoil;
        c.spoil = [=](Board& b) {
            put(b.at(who), "2 45\r\n");
            spoil(b);
        };
        cases.push_back(c);
    }
    cases.push_back(bad(".who file of binary garbage", replace(who, garbage(300, 6))));
    cases.push_back(bad("empty .who file", replace(who, "")));
    cases.push_back(bad(".who file of a record beyond USERS.DAT", replace(who, "99999 30\r\n")));
    cases.push_back(
        bad(".who file of huge numbers", replace(who, "99999999999999 -99999999999\r\n")));
    cases.push_back(bad(".who file of 2 MiB", replace(who, "2 " + std::string(2 << 20, '7'))));
    check_all(deduction, cases);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"C:\\KELVANE\\OFF1.CFG"},
             {"C:\\KELVANE\\OFF1.CFG", "../../x"},
             {"C:\\KELVANE\\OFF1.CFG", "\x1b[2J"},
             {"C:\\KELVANE\\OFF1.CFG", "123"},
         }) {
        Program p = deduction;
        p.args = args;
        check_run(p, bad("arguments", nullptr));
    }
}

} // namespace
