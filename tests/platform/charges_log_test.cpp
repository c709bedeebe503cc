// The charges log: the line's text, its append to a log shared by processes, and its writing
// at process exit, which no log that cannot be written may change.
#include "platform/charges_log.h"
#include "platform/host/log_file.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using kel::test::ScratchDir;
using kel::test::slurp;

// One line to format: line and exit_code go to format_charges_line with the fixed time "T", and
// text is the whole result with its newline; what only labels a failure.
struct FormatCase {
    const char* what;
    pc::ChargesLine line;
    int exit_code;
    const char* text;
};

TEST(ChargesLogLine, EveryItemInItsPlaceUnknownOnesAsADashNamesMadePrintable) {
    pc::ChargesLine paid{"kelvane", 1, "John Smith", 25, 47, 22, "paid"};
    // Empty braces leave an item unset, and an empty string counts as unknown too. Both come out
    // as a bare dash, so an unknown price cannot be taken for a price of 0.
    pc::ChargesLine nothing_known{"kelsub", {}, "", {}, {}, {}, ""};
    // Trailing blanks are cut before the name is quoted, and a negative price keeps its sign: 22
    // less -5 makes the 27 points after.
    pc::ChargesLine padded{"kelmod", {}, "JOHN SMITH          ", -5, 22, 27, "changed"};
    // ESC, BEL, CR, LF and E1h each become \x and two upper-case hex digits, while the quote and
    // the backslash get a backslash in front. The name can then neither close its quotes early nor
    // start a second line in the log.
    pc::ChargesLine hostile{"kelvane", 2, "Eve\x1b]0;owned\a\r\n\"x\\y\xE1", 25, 3, 3, "refused"};
    const FormatCase cases[] = {
        {"a paid run", paid, 0,
         "T kelvane node=1 caller=\"John Smith\" price=25 before=47 after=22 outcome=paid "
         "exit=0\n"},
        {"a run that learnt nothing", nothing_known, 1,
         "T kelsub node=- caller=- price=- before=- after=- outcome=- exit=1\n"},
        {"a ledger name with its padding", padded, 0,
         "T kelmod node=- caller=\"JOHN SMITH\" price=-5 before=22 after=27 outcome=changed "
         "exit=0\n"},
        {"control bytes, quotes and a code page byte", hostile, 99,
         "T kelvane node=2 caller=\"Eve\\x1B]0;owned\\x07\\x0D\\x0A\\\"x\\\\y\\xE1\" price=25 "
         "before=3 after=3 outcome=refused exit=99\n"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(pc::format_charges_line(c.line, "T", c.exit_code), c.text) << c.what;
}

TEST(ChargesLogLine, TheRunsEndNotesThePointsAfterAndBeforeWhenTheRunHadNoneEarlier) {
    // The points before are known here and only those after are missing, so end() fills after and
    // the outcome and leaves before at 3.
    pc::ChargesLine refused{"kelvane", 1, "Bob Brown", 25, 3, {}, ""};
    refused.end("refused", 3);
    EXPECT_EQ(pc::format_charges_line(refused, "T", 99),
              "T kelvane node=1 caller=\"Bob Brown\" price=25 before=3 after=3 outcome=refused "
              "exit=99\n");
    // With before unset as well, end() takes its 20000 for both ends of the run. The dereference
    // below relies on that.
    pc::ChargesLine free_run{"kelsub", 1, "Joe Sysop", {}, {}, {}, ""};
    free_run.end("free", 20000);
    EXPECT_EQ(*free_run.before, 20000);
}

// Runs `body` in a child process; its exit code, or -1.
template <class Body> int in_child(Body body) {
    // Text still buffered at the fork would be copied into the child, and a child that ends
    // through std::exit would write it a second time.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        // A body that returns counts as 0, and _Exit ends the child here without running exit
        // handlers or going on into the rest of the test program.
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code; -1 can match none, as those run from 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ChargesLogFile, LinesAreAppendedToWhatTheLogHolds) {
    ScratchDir dir;
    const std::string log = (dir.root() / "charges.log").string();
    // The temporary stream is closed at the end of this statement, so the older line is in the
    // file before append_line opens it.
    std::ofstream(log) << "an older line\n";
    EXPECT_TRUE(pc::host::append_line(log, "one\n"));
    EXPECT_TRUE(pc::host::append_line(log, "two\n"));
    EXPECT_EQ(slurp(log), "an older line\none\ntwo\n");
    // "stderr" is standard error, as a service's journal takes it.
    const std::string err = (dir.root() / "stderr").string();
    EXPECT_EQ(in_child([&] {
                  // Descriptor 2 is replaced in the child only, so the test's own standard error
                  // stays where it was; the result comes back as the exit code, 0 for success.
                  int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                  ::dup2(fd, 2);
                  std::_Exit(pc::host::append_line("stderr", "to the journal\n") ? 0 : 1);
              }),
              0);
    EXPECT_EQ(slurp(err), "to the journal\n");
}

TEST(ChargesLogFile, ALogThatCannotTakeTheLineIsLeftAsItWas) {
    ScratchDir dir;
    const std::string missing = (dir.root() / "no" / "such" / "dir" / "charges.log").string();
    // The log's directories are not made for it: the call fails and not even the first missing
    // level appears.
    EXPECT_FALSE(pc::host::append_line(missing, "line\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.root() / "no"));
    EXPECT_FALSE(pc::host::append_line(dir.root().string(), "line\n")); // a directory

    // A full disk, as the file size limit makes one: a line that does not fit is taken back
    // whole, never left cut.
    const std::string full = (dir.root() / "full.log").string();
    const std::string before(1000, 'x');
    std::ofstream(full) << before;
    // Past the size limit the default action of SIGXFSZ would end the child; with the signal
    // ignored the write fails with an error that append_line has to handle. The limit is set in
    // the child because it would bind the whole test process.
    EXPECT_EQ(in_child([&] {
                  ::signal(SIGXFSZ, SIG_IGN);
                  // The file holds 1000 bytes and may grow to 1010, so only 10 of the line's 41
                  // bytes fit. Those 10 must be gone again afterwards.
                  rlimit lim{1010, 1010};
                  ::setrlimit(RLIMIT_FSIZE, &lim);
                  // The sense is turned round: the child exits with 0 when append_line reports
                  // failure.
                  std::_Exit(pc::host::append_line(full, std::string(40, 'y') + "\n") ? 1 : 0);
              }),
              0);
    EXPECT_EQ(slurp(full), before);
}

TEST(ChargesLogFile, ALockKeptByAnotherProcessDelaysTheLineButDoesNotLoseIt) {
    ScratchDir dir;
    const std::string log = (dir.root() / "charges.log").string();
    int fd = ::open(log.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Start and length left at zero cover the whole file. Such a lock belongs to the process and
    // is not inherited over fork, so the child meets it as another's.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
    const auto start = std::chrono::steady_clock::now();
    // The lock is released only after the child has ended, so append_line must in the end write
    // the line while it is still held, and do so within the 30 seconds checked next.
    EXPECT_EQ(in_child([&] { std::_Exit(pc::host::append_line(log, "late\n") ? 0 : 1); }), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ::close(fd);
    EXPECT_EQ(slurp(log), "late\n");
}

// A run of a program in a child process: starts the log, fills the line, exits with `code`.
int run(const char* log_setting, int code, const std::string& caller = "John Smith") {
    // The variable is changed in the child, so one run's setting never reaches the next. A null
    // log_setting removes it, while an empty string sets it to nothing.
    return in_child([&] {
        if (log_setting)
            ::setenv("KELVANE_LOG", log_setting, 1);
        else
            ::unsetenv("KELVANE_LOG");
        pc::charges_log_begin("kelvane");
        pc::charges().who(1, caller.c_str());
        pc::charges().price = 25;
        pc::charges().before = 47;
        pc::charges().end("paid", 22);
        // The line is written at process exit, so the run must end through std::exit; returning
        // would reach the _Exit in in_child, which skips exit handlers.
        std::exit(code);
    });
}

TEST(ChargesLogAtExit, EachRunWritesItsLineWithItsExitCodeAndOnlyWhenALogIsNamed) {
    ScratchDir dir;
    const std::string log = (dir.root() / "charges.log").string();
    EXPECT_EQ(run(log.c_str(), 0), 0);
    EXPECT_EQ(run(log.c_str(), 99), 99);
    // Unset and empty both mean no log: the exit code stands and the file gains no line, so the
    // list below has two entries.
    EXPECT_EQ(run(nullptr, 0), 0);
    EXPECT_EQ(run("", 0), 0);
    std::istringstream lines(slurp(log));
    std::vector<std::string> got;
    // The time up to the first blank differs from run to run and is cut off before comparing.
    for (std::string l; std::getline(lines, l);)
        got.push_back(l.substr(l.find(' ') + 1));
    const std::string what = "kelvane node=1 caller=\"John Smith\" price=25 before=47 after=22 "
                             "outcome=paid exit=";
    EXPECT_EQ(got, (std::vector<std::string>{what + "0", what + "99"}));
    // The time leads: 2027-01-02T08:30:00+0100.
    EXPECT_EQ(slurp(log).find_first_not_of("0123456789-T:+"), 24u) << slurp(log);
}

// The three logs fail at different points: a missing directory and a directory in the log's place
// cannot be opened for writing, whereas /dev/full opens and then refuses the data with a disk-full
// error.
TEST(ChargesLogAtExit, ARunWhoseLogCannotBeWrittenEndsAsItWouldHave) {
    ScratchDir dir;
    for (const std::string& where : {(dir.root() / "no" / "dir" / "log").string(),
                                     dir.root().string(), std::string("/dev/full")})
        EXPECT_EQ(run(where.c_str(), 99), 99) << where;
}

TEST(ChargesLogAtExit, RunsEndingAtOnceOnManyNodesLeaveEveryLineWhole) {
    ScratchDir dir;
    const std::string log = (dir.root() / "charges.log").string();
    constexpr int kNodes = 8, kRunsEach = 25;
    std::vector<pid_t> nodes;
    for (int node = 1; node <= kNodes; ++node) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // Long names, so that a line takes more than one page of the file.
            const std::string name(3000 + node * 100, char('A' + node));
            bool all = true;
            // run() stands before "&& all", so one bad run does not make the short circuit skip
            // the later ones. The node number doubles as the exit code.
            for (int r = 0; r < kRunsEach; ++r)
                all = run(log.c_str(), node, name) == node && all;
            std::_Exit(all ? 0 : 1);
        }
        nodes.push_back(pid);
    }
    // Waiting starts only once all the nodes are forked, so that their runs overlap.
    for (pid_t pid : nodes) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<int, int> lines_of_node;
    std::istringstream lines(slurp(log));
    for (std::string l; std::getline(lines, l);) {
        const std::size_t at = l.find("caller=\"");
        ASSERT_NE(at, std::string::npos) << l.substr(0, 80);
        // The quote and the seven characters before it make 8. Every line says node=1, so the
        // letter of the name tells whose it is: D is node 3.
        const char c = l[at + 8];
        const int node = c - 'A';
        ASSERT_TRUE(node >= 1 && node <= kNodes) << l.substr(0, 80);
        // For node 3 this is 3300 times D and exit=3. Comparing everything after the time shows up
        // a line that was cut or mixed with another.
        const std::string whole =
            " kelvane node=1 caller=\"" + std::string(3000 + node * 100, c) +
            "\" price=25 before=47 after=22 outcome=paid exit=" + std::to_string(node);
        EXPECT_EQ(l.substr(l.find(' ')), whole) << "a line of node " << node << " is not whole";
        ++lines_of_node[node];
    }
    // A node without a single line reads as 0 from the map and fails here, so lost lines are found
    // as well as damaged ones.
    for (int node = 1; node <= kNodes; ++node)
        EXPECT_EQ(lines_of_node[node], kRunsEach) << "node " << node;
}

} // namespace
