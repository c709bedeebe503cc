// The charges log of the programs themselves, each run a separate process as on a board: Kelvane
// with its caller on standard I/O (a socket pair) for the sample board's John Smith, who pays,
// declines or is refused; a log that cannot be written; nodes ending their runs at once; KELMOD
// at the sysop's keyboard.
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kel::test::shell_quoted;
using kel::test::slurp;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The second number is the balance, 40 as stored, although Kelvane's log gives before=47 for the
// same caller. Declining leaves the 40 in place; paying 25 stores 47 - 25 = 22. Both constants
// include the line end, so a match covers the whole line.
const std::string kJohnBefore =
    "John Smith                                  17    40    1051     650\r\n";
const std::string kJohnPaid =
    "John Smith                                  20    22    1250     900\r\n";

// exit_code stays -1 if the socket pair or the program could not be started, and is also -1 when a
// signal ended the program.
struct ProgramRun {
    int exit_code = -1;
    std::string caller_saw;
    std::string stderr_text;
};

// Runs `program` in the board's KELVANE directory with `args`, the caller (or the sysop) at
// the other end of a socket pair on its standard I/O, COM1 wired as `com1` and KELVANE_LOG as
// `log`; at each
// (prompt, keys) the keys are typed once the prompt has come.
ProgramRun run_program(const fs::path& root, const std::string& program,
                       const std::vector<std::string>& args, const std::string& log,
                       const std::vector<std::pair<std::string, std::string>>& script,
                       const std::string& com1 = "stdio") {
    ProgramRun run;
    int sv[2];
    // Close-on-exec keeps both descriptors out of every program started, including those other
    // threads start at the same time. A stray copy of an end would hold the connection open after
    // its owner had gone.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return run;
    std::vector<std::string> env = kel::test::door_environment(root.string(), com1);
    // An inherited KELVANE_LOG is dropped first, so that the one added next is the only one.
    std::erase_if(env, [](const std::string& e) { return e.rfind("KELVANE_LOG=", 0) == 0; });
    env.push_back("KELVANE_LOG=" + log);
    std::vector<char*> envp = kel::test::c_strings(env);
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv = kel::test::c_strings(argv_s);
    const std::string err = (root / ("stderr." + std::to_string(sv[0]))).string();
    const std::string dir = (root / "KELVANE").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The duplicates on 0 and 1 do not inherit close-on-exec, so they are what the program keeps
    // of its end.
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
    // Standard error goes to a file of its own, so that nothing written there mixes with the
    // caller's screens.
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so any value but 0 means that no program is
    // running and there is nothing to wait for.
    int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(sv[1]);
    // The parent's copy of the program's end has just been closed. While it was open, reading
    // could never reach end of file.
    if (spawned != 0) {
        ::close(sv[0]);
        return run;
    }
    // One limit of two minutes covers all the prompts and the final reading together, not each
    // step.
    const auto until = Clock::now() + std::chrono::seconds(120);
    // Position just past the last prompt answered. Searching from here makes a repeated prompt
    // count only when it is printed again.
    std::size_t seen = 0;
    // Returns false only at end of file or on a read error. A wait of 100 ms without data returns
    // true, so the loops around it get to look at the clock.
    auto read_some = [&]() {
        pollfd p{sv[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) return true;
        char buf[4096];
        ssize_t n = ::read(sv[0], buf, sizeof buf);
        if (n <= 0) return false;
        run.caller_saw.append(buf, std::size_t(n));
        return true;
    };
    for (const auto& [prompt, keys] : script) {
        bool open = true;
        // The search covers all text since the last prompt, not just the newest piece, so a prompt
        // split over two reads is still found.
        while (open && run.caller_saw.find(prompt, seen) == std::string::npos &&
               Clock::now() < until)
            open = read_some();
        // The program has ended or time is up. The remaining keys are not typed, and the tests see
        // the failure in the text and the exit code.
        if (run.caller_saw.find(prompt, seen) == std::string::npos) break;
        seen = run.caller_saw.find(prompt, seen) + prompt.size();
        if (::write(sv[0], keys.data(), keys.size()) != ssize_t(keys.size())) break;
    }
    // Reads on until the program closes its end. This collects its last screens and keeps it from
    // blocking on a full socket buffer.
    while (Clock::now() < until && read_some()) {
    }
    ::close(sv[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after waitpid, when the program can write no more.
    run.stderr_text = slurp(err);
    return run;
}

// A last line without a newline counts too, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// A line less its leading time.
std::string after_time(const std::string& line) {
    // "T kelmod node=-" becomes "kelmod node=-". Without a space find gives npos, npos + 1 wraps
    // to 0, and the line comes back whole.
    return line.substr(line.find(' ') + 1);
}

class ChargesLogOfTheBoard : public ::testing::Test {
  protected:
    // mkdtemp overwrites the X's in place, so the template must be a writable array. Each test
    // gets its own directory and board, and no test sees another's ledger or log.
    void SetUp() override {
        char tmpl[] = "/tmp/kelvane-log.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ASSERT_TRUE(kel::test::make_sample_board(root_));
        log_ = (root_ / "charges.log").string();
    }
    // Also runs when SetUp has failed, hence the check for an empty path.
    void TearDown() override {
        if (!root_.empty()) fs::remove_all(root_);
    }
    ProgramRun kelvane(const std::string& price, const std::string& prompt, const std::string& keys,
                       const std::string& log) {
        return run_program(root_, KEL_BIN_DIR "/kelvane", {"C:\\KELVANE\\NODE1.CFG", "4", price},
                           log, {{prompt, keys}});
    }
    // Read afresh on every call, so it shows what the latest run left.
    std::string ledger() const { return slurp(root_ / "KELVANE" / "callers.pts"); }
    fs::path root_;
    std::string log_;
};

struct KelvaneCase {
    const char* what;
    const char* price;
    const char* prompt;
    const char* keys;
    int exit_code;
    const std::string* john_after;
    const char* line;
};

// The order of the cases matters: the first two must leave the ledger alone, or the paying run
// would not start from 47. The log is never emptied between them.
TEST_F(ChargesLogOfTheBoard, EachRunOfKelvaneSaysWhatItChargedWhom) {
    const KelvaneCase cases[] = {
        {"declines", "25", "Do you wish to continue (Y/n)?", "n", 99, &kJohnBefore,
         "kelvane node=1 caller=\"John Smith\" price=25 before=47 after=47 outcome=declined "
         "exit=99"},
        {"is refused", "100", "Press any key to continue...", " ", 99, &kJohnBefore,
         "kelvane node=1 caller=\"John Smith\" price=100 before=47 after=47 outcome=refused "
         "exit=99"},
        {"pays", "25", "Do you wish to continue (Y/n)?", "\r", 0, &kJohnPaid,
         "kelvane node=1 caller=\"John Smith\" price=25 before=47 after=22 outcome=paid exit=0"},
    };
    std::vector<std::string> expected;
    for (const KelvaneCase& c : cases) {
        ProgramRun run = kelvane(c.price, c.prompt, c.keys, log_);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.what << "\n" << run.caller_saw;
        EXPECT_NE(ledger().find(*c.john_after), std::string::npos) << c.what << "\n" << ledger();
        // The expected lines pile up and the whole log is compared each time, so a run that
        // rewrote or dropped an earlier line would fail as well.
        expected.push_back(c.line);
        std::vector<std::string> got;
        for (const std::string& l : lines_of(slurp(log_)))
            got.push_back(after_time(l));
        EXPECT_EQ(got, expected) << c.what;
        EXPECT_EQ(run.stderr_text, "") << c.what;
    }
}

TEST_F(ChargesLogOfTheBoard, ALogThatCannotBeWrittenLeavesTheRunAsItIsWithout) {
    // The run with no log, for the screens it shows.
    ProgramRun plain = kelvane("25", "Do you wish to continue (Y/n)?", "\r", "");
    ASSERT_EQ(plain.exit_code, 0) << plain.caller_saw;
    ASSERT_NE(ledger().find(kJohnPaid), std::string::npos);
    const std::string paid_ledger = ledger();
    // Three ways to fail: directories that do not exist, a path that is itself a directory, and
    // /dev/full, which on Linux opens normally but refuses every write for lack of space.
    for (const std::string& where : {(root_ / "no" / "such" / "dir" / "charges.log").string(),
                                     root_.string(), std::string("/dev/full")}) {
        std::string unpaid = paid_ledger;
        // The assertion above has made sure that the paid line is there; replace would throw if
        // find had returned npos.
        unpaid.replace(unpaid.find(kJohnPaid), kJohnPaid.size(), kJohnBefore);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the next run opens the ledger. Each run thus starts from the same unpaid state.
        std::ofstream(root_ / "KELVANE" / "callers.pts", std::ios::binary) << unpaid;
        ProgramRun run = kelvane("25", "Do you wish to continue (Y/n)?", "\r", where);
        EXPECT_EQ(run.exit_code, 0) << where;
        EXPECT_EQ(run.caller_saw, plain.caller_saw) << where;
        EXPECT_EQ(ledger(), paid_ledger) << where;
        EXPECT_EQ(run.stderr_text, "") << where;
    }
    // The missing directories must not be created for the sake of the log.
    EXPECT_FALSE(fs::exists(root_ / "no"));
}

TEST_F(ChargesLogOfTheBoard, KelmodSaysWhichCallersPointsTheSysopChanged) {
    // Answers ending in "\n" go to prompts that read a line; the others are single keys. COM1 is
    // left empty because the sysop works at the keyboard.
    ProgramRun run = run_program(root_, KEL_BIN_DIR "/kelmod", {}, log_,
                                 {{"Modify which caller?: ", "smith\n"},
                                  {"<A>dd or <S>ubtract points?: ", "S"},
                                  {"how many points?: ", "15\n"},
                                  {"Continue? <Y>es/<N>o/<R>edo: ", "Y"},
                                  {"Modify another caller's points? ", "n"}},
                                 "");
    EXPECT_EQ(run.exit_code, 0) << run.caller_saw;
    std::vector<std::string> lines = lines_of(slurp(log_));
    // An assertion and not an expectation, because lines[0] is used next.
    ASSERT_EQ(lines.size(), 1u) << slurp(log_);
    // The balance here is the stored one: 40 - 15 = 25. No node is involved, which the log writes
    // as "-".
    EXPECT_EQ(after_time(lines[0]), "kelmod node=- caller=\"JOHN SMITH\" price=15 before=40 "
                                    "after=25 outcome=changed exit=0");
}

TEST_F(ChargesLogOfTheBoard, KelsubSaysWhatTheCallerHasAtLogOnAndWhatLogOffTook) {
    // The five lines both configuration files share; the sixth, starting with A or B, is what
    // tells the two runs apart.
    const std::string head = "TRIBBS\r\nC:\\TRIBBS\\\r\nKelvane Test BBS\r\nJoe Sysop\r\n0\r\n";
    std::ofstream(root_ / "KELVANE" / "SUB1.CFG", std::ios::binary) << head << "A 60 2 3 1 100\r\n";
    std::ofstream(root_ / "KELVANE" / "OFF1.CFG", std::ios::binary) << head << "B 0 0 0 0 0\r\n";
    ProgramRun access = run_program(root_, KEL_BIN_DIR "/kelsub", {"C:\\KELVANE\\SUB1.CFG", "4"},
                                    log_, {{"Press any key to continue...", " "}});
    EXPECT_EQ(access.exit_code, 1) << access.caller_saw;
    // The script is empty, so the output is simply read until the program ends.
    ProgramRun off =
        run_program(root_, KEL_BIN_DIR "/kelsub", {"C:\\KELVANE\\OFF1.CFG", "1"}, log_, {}, "");
    EXPECT_EQ(off.exit_code, 30) << off.caller_saw;
    std::vector<std::string> got;
    for (const std::string& l : lines_of(slurp(log_)))
        got.push_back(after_time(l));
    // At log-on nothing is charged and the price is "-", while a deduction of nothing is logged as
    // 0. The extra parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "kelsub node=1 caller=\"John Smith\" price=- before=47 after=47 "
                       "outcome=access exit=1",
                       "kelsub node=1 caller=\"John Smith\" price=0 before=47 after=47 "
                       "outcome=deducted exit=30"}));
}

// Nodes 1 to 6, each with its own caller, run Kelvane run after run at the same time; every
// run leaves one whole line naming its node and caller.
TEST(ChargesLogOfManyNodes, RunsOnAllNodesAtOnceLeaveOneWholeLineEach) {
    constexpr int kNodes = 6, kRuns = 4;
    char tmpl[] = "/tmp/kelvane-lognodes.XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    // Removes the directory on every way out, including the early return of a failed assertion.
    // `root` is declared before it and therefore outlives it.
    struct Gone {
        const fs::path& root;
        ~Gone() { fs::remove_all(root); }
    } gone{root};
    std::string command = "/usr/bin/python3 " KEL_SOURCE_DIR "/tests/fixtures/make_nodes.py " +
                          shell_quoted(root.string());
    for (int k = 1; k <= kNodes; ++k)
        command += " " + shell_quoted("Node" + std::to_string(k) + " Caller:10:20:100:0");
    // Checked before any thread exists, as returning with threads still joinable would end the
    // test program.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string log = (root / "charges.log").string();
    std::vector<std::thread> nodes;
    // Indexed by node number, so element 0 is unused. Each thread counts only in its own element,
    // which needs no lock.
    std::vector<int> paid(kNodes + 1, 0);
    for (int k = 1; k <= kNodes; ++k)
        nodes.emplace_back([&, k] {
            // One node's runs follow each other while the nodes overlap, so up to six programs may
            // be writing to the log at once.
            for (int r = 0; r < kRuns; ++r)
                if (run_program(root, KEL_BIN_DIR "/kelvane",
                                {"C:\\KELVANE\\NODE" + std::to_string(k) + ".CFG", "4", "1"}, log,
                                {{"Do you wish to continue (Y/n)?", "\r"}})
                        .exit_code == 0)
                    ++paid[k];
        });
    // Counts and log are looked at only after all threads have finished; the threads themselves
    // make no test assertions.
    for (std::thread& t : nodes)
        t.join();
    std::map<int, std::vector<std::string>> of_node;
    for (const std::string& l : lines_of(slurp(log))) {
        const std::string rest = after_time(l);
        // Lines run together or torn apart would be caught here or in the checks on count, start
        // and ending below.
        ASSERT_EQ(rest.rfind("kelvane node=", 0), 0u) << l;
        // "kelvane node=" is 13 characters long, and atoi stops at the blank after the number.
        of_node[std::atoi(rest.c_str() + 13)].push_back(rest);
    }
    for (int k = 1; k <= kNodes; ++k) {
        EXPECT_EQ(paid[k], kRuns) << "node " << k;
        ASSERT_EQ(of_node[k].size(), std::size_t(kRuns)) << "node " << k << "\n" << slurp(log);
        // The text stops at "before=" because the balance changes from run to run as the node's
        // caller pays.
        const std::string who = "kelvane node=" + std::to_string(k) + " caller=\"Node" +
                                std::to_string(k) + " Caller\" price=1 before=";
        for (const std::string& l : of_node[k]) {
            EXPECT_EQ(l.rfind(who, 0), 0u) << l;
            EXPECT_NE(l.find(" outcome=paid exit=0"), std::string::npos) << l;
        }
    }
}

} // namespace
