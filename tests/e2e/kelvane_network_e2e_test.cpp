// Kelvane for a caller who reaches the node over the network, set up as the README shows a
// sysop: socat listens on TCP and runs the node's door script for each connection, either
// relaying the connection to the door's standard I/O (PC_COM1=stdio) or handing the socket
// itself over (PC_COM1=telnet:0). The caller is Debian's telnet client on a pseudo-terminal,
// connecting to 127.0.0.1; what it shows is played through pyte, a headless VT.
#include "tests/support/child_process.h"
#include "tests/support/shell.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kel::test::command_output;
using kel::test::shell_quoted;
using kel::test::slurp;
using namespace std::chrono_literals;

bool have(const char* program) {
    return !command_output(std::string("command -v ") + program).empty();
}

// How socat gives the connection to the door.
struct Handoff {
    const char* name;
    const char* com1;      // the door's line
    const char* exec_tail; // options after the door script in socat's EXEC address
};
const Handoff kRelay{"Relay", "stdio", ""};
const Handoff kHandOver{"HandOver", "telnet:0", ",nofork"};

struct Answer {
    const char* name;
    const char* keys;       // what the caller types at the offer
    const char* exit_code;  // what the door script saw
    std::string john_after; // John Smith's ledger line afterwards
    const char* last_words; // the door's last screen line
};
const std::string kJohnBefore =
    "John Smith                                  17    40    1051     650\r\n";
const Answer kPays{"Enter", "\r", "0",
                   "John Smith                                  20    22    1250     900\r\n",
                   "                            Loading Door program..."};
const Answer kDeclines{"n", "n\r", "99", kJohnBefore,
                       "                        Returning to Kelvane Test BBS ....."};

void PrintTo(const Handoff& h, std::ostream* os) {
    *os << h.name;
}
void PrintTo(const Answer& a, std::ostream* os) {
    *os << a.name;
}

class KelvaneOverTheNetwork : public ::testing::TestWithParam<std::tuple<Handoff, Answer>> {
  protected:
    void SetUp() override {
        if (!have("socat")) GTEST_SKIP() << "socat is not installed";
        if (!have("telnet")) GTEST_SKIP() << "telnet is not installed";
        ASSERT_EQ(std::system("/usr/bin/python3 -c 'import pyte' 2>/dev/null"), 0);
        char tmpl[] = "/tmp/kelvane-net.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ASSERT_TRUE(kel::test::make_sample_board(root_));
        // Node 1's door script, as the sysop writes it in place of the DOS batch file; it
        // keeps Kelvane's exit code where the test can read it instead of starting a door.
        script_ = root_ / "node1-kelvane.sh";
        std::ofstream(script_) << "#!/bin/sh\ncd " << shell_quoted((root_ / "KELVANE").string())
                               << "\n" KEL_BIN_DIR "/kelvane 'C:\\KELVANE\\NODE1.CFG' 4 25\n"
                               << "echo $? >" << shell_quoted((root_ / "exit-code").string())
                               << "\n";
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    }
    void TearDown() override {
        if (socat_ > 0) {
            ::kill(socat_, SIGTERM);
            ::waitpid(socat_, nullptr, 0);
        }
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }

    // Starts socat listening on a free port of 127.0.0.1; returns the port, or 0.
    int listen(const Handoff& handoff) {
        std::vector<std::string> env = kel::test::door_environment(root_.string(), handoff.com1);
        std::vector<char*> envp = kel::test::c_strings(env);
        // -x logs every byte socat relays; with the socket handed over there is no relay.
        std::vector<std::string> args = {"socat", "-d", "-d"};
        if (std::string(handoff.exec_tail).empty()) args.push_back("-x");
        args.push_back("TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork,max-children=1");
        args.push_back("EXEC:" + script_.string() + handoff.exec_tail);
        std::vector<char*> argv = kel::test::c_strings(args);
        log_ = root_ / "socat.log";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int spawned = posix_spawnp(&socat_, "socat", &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (spawned != 0) {
            socat_ = -1;
            return 0;
        }
        const std::string mark = "listening on AF=2 127.0.0.1:";
        for (int i = 0; i < 400; ++i) {
            std::string log = slurp(log_);
            std::size_t at = log.find(mark);
            if (at != std::string::npos) return std::atoi(log.c_str() + at + mark.size());
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }

    // The bytes socat relayed from the caller to the door, from its -x log.
    std::string relayed_to_door() const {
        std::istringstream log(slurp(log_));
        std::string line, bytes;
        bool to_door = false;
        while (std::getline(log, line)) {
            if (line.rfind("> ", 0) == 0 || line.rfind("< ", 0) == 0) {
                to_door = line[0] == '>';
            } else if (to_door && line.rfind(" ", 0) == 0) {
                std::istringstream hex(line);
                unsigned b;
                while (hex >> std::hex >> b)
                    bytes += char(b);
            } else {
                to_door = false;
            }
        }
        return bytes;
    }

    // The caller's screen as pyte shows it: each row's text, trailing blanks cut.
    std::vector<std::string> screen_rows(const std::string& received, std::string* colours) {
        std::filesystem::path file = root_ / "vt_caller";
        std::ofstream(file, std::ios::binary) << received;
        std::istringstream shown(command_output("/usr/bin/python3 " KEL_SOURCE_DIR
                                                "/tests/e2e/vt_screen.py cp437 " +
                                                shell_quoted(file.string())));
        std::vector<std::string> rows;
        std::string row;
        while (std::getline(shown, row)) {
            std::size_t tab = row.rfind('\t');
            std::string text = row.substr(0, tab);
            if (colours && tab != std::string::npos) *colours += row.substr(tab + 1) + "\n";
            text.erase(text.find_last_not_of(' ') + 1);
            rows.push_back(text);
        }
        return rows;
    }

    std::filesystem::path root_, script_, log_;
    pid_t socat_ = -1;
};

std::string double_rule(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "═";
    return s;
}

TEST_P(KelvaneOverTheNetwork, TheCallersScreensArriveWholeAndTheAnswerIsTheCallersOwn) {
    const Handoff& handoff = std::get<0>(GetParam());
    const Answer& answer = std::get<1>(GetParam());
    const int port = listen(handoff);
    ASSERT_GT(port, 0) << slurp(log_);

    kel::test::PtyChild caller([port]() -> int {
        ::dup2(1, 2); // telnet's own messages to its terminal too
        ::setenv("TERM", "ansi", 1);
        std::string p = std::to_string(port);
        ::execlp("telnet", "telnet", "127.0.0.1", p.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    ASSERT_TRUE(caller.expect("Do you wish to continue (Y/n)?")) << caller.output();
    caller.type(answer.keys);
    // The door hangs up when its run ends, and telnet says so.
    ASSERT_TRUE(caller.expect("Connection closed by foreign host.")) << caller.output();
    kel::test::ChildResult telnet = caller.finish();

    EXPECT_EQ(slurp(root_ / "exit-code"), std::string(answer.exit_code) + "\n");
    const std::string ledger = slurp(root_ / "KELVANE" / "callers.pts");
    EXPECT_NE(ledger.find(answer.john_after), std::string::npos) << ledger;
    EXPECT_EQ(ledger.size(), 3u * 70u);

    // The door's screens from its title to its last line, each row whole and in its place.
    // Telnet's own lines come before the door clears the screen; its echo of the caller's
    // keys (where it echoes them itself) follows the prompt, and its closing words follow
    // the door's last text.
    std::string colours;
    std::vector<std::string> rows = screen_rows(telnet.out, &colours);
    const std::string sep = "           " + double_rule(58);
    const std::vector<std::string> head = {
        "                                 Kelvane v10.0ß",
        "                            ──────" + double_rule(11) + "─────",
        "                      The TriBBS Door Points Controller",
        "",
        sep,
        "                          Statistics for : John Smith",
        "            Messages Posted/Pts. Awarded : 20 / 40",
        "           KBytes UL/DL/Net Pts. Awarded : 1250 / 900 / 27",
        "                        Points Remaining : 47",
        sep,
        "                        This Door requires 25 points.",
        "                        Do you wish to continue (Y/n)?",
    };
    std::vector<std::string> tail = {answer.last_words};
    if (std::string(answer.exit_code) == "0")
        tail = {sep, "              Calculating new point totals...",
                "              Updating Message / Upload / Download Counters...",
                answer.last_words};
    std::size_t top = 0;
    while (top < rows.size() && rows[top] != head[0])
        ++top;
    ASSERT_LE(top + head.size(), rows.size()) << telnet.out;
    for (std::size_t i = 0; i + 1 < head.size(); ++i)
        EXPECT_EQ(rows[top + i], head[i]) << "row " << top + i + 1;
    const std::size_t prompt = top + head.size() - 1;
    EXPECT_EQ(rows[prompt].rfind(head.back(), 0), 0u) << rows[prompt];
    std::vector<std::string> after;
    for (std::size_t r = prompt + 1; r < rows.size(); ++r)
        if (!rows[r].empty()) after.push_back(rows[r]);
    ASSERT_GE(after.size(), tail.size()) << telnet.out;
    for (std::size_t i = 0; i + 1 < tail.size(); ++i)
        EXPECT_EQ(after[i], tail[i]);
    EXPECT_EQ(after[tail.size() - 1].rfind(tail.back(), 0), 0u) << after[tail.size() - 1];
    // In colour: the prompt light magenta, the price light red.
    std::vector<std::string> attrs;
    std::istringstream lines(colours);
    for (std::string l; std::getline(lines, l);)
        attrs.push_back(l);
    ASSERT_EQ(attrs.size(), rows.size());
    std::string magenta;
    for (int i = 0; i < 30; ++i)
        magenta += "0D";
    EXPECT_EQ(attrs[prompt].substr(2 * 24, 2 * 30), magenta);
    EXPECT_EQ(attrs[prompt - 1].substr(2 * 43, 4), "0C0C");

    // Across the relay the door got the caller's keys and nothing else: the telnet client
    // sends no command to a port that does not open a negotiation.
    if (std::string(handoff.com1) == "stdio") {
        std::string bytes = relayed_to_door();
        EXPECT_EQ(bytes.find('\xff'), std::string::npos);
        EXPECT_EQ(bytes, std::string(answer.keys) == "\r" ? "\r\n" : "n\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sysop, KelvaneOverTheNetwork,
    ::testing::Combine(::testing::Values(kRelay, kHandOver), ::testing::Values(kPays, kDeclines)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::string(std::get<1>(info.param).exit_code) == "0" ? "Pays" : "Declines");
    });

} // namespace
