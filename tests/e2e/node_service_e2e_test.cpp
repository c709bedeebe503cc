// The node services of examples/ as a sysop installs them: the command line of the systemd
// service (its ExecStart= and Environment=) and that of the inetd line run for each connection
// under systemd-socket-activate, which hands each one over as standard input and output as
// systemd and inetd do. The node's door script is the example's, with the board moved to a
// scratch copy of the sample board; the callers are Debian's telnet client.
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <ostream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using kel::test::command_output;
using kel::test::slurp;
namespace fs = std::filesystem;

const std::string kExamples = KEL_SOURCE_DIR "/examples/";
const std::string kBoard = "/srv/tribbs"; // where the examples keep the board

bool have(const char* program) {
    return !command_output(std::string("command -v ") + program).empty();
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The example's text with the board at `root` and the programs of this build first on a PATH
// it sets.
std::string moved(std::string text, const std::string& root) {
    for (std::size_t at; (at = text.find(kBoard)) != std::string::npos;)
        text.replace(at, kBoard.size(), root);
    if (text.rfind("PATH=", 0) == 0) text.insert(5, KEL_BIN_DIR ":");
    return text;
}

// systemd-socket-activate's arguments for the service unit: its Environment= as -E, then
// its ExecStart= command line.
std::vector<std::string> unit_command(const std::string& root) {
    std::istringstream unit(slurp(kExamples + "kelvane-node1@.service"));
    std::vector<std::string> env, exec;
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind("Environment=", 0) == 0)
            for (const std::string& w : words(line.substr(12)))
                env.insert(env.end(), {"-E", moved(w, root)});
        if (line.rfind("ExecStart=", 0) == 0)
            for (const std::string& w : words(line.substr(10)))
                exec.push_back(moved(w, root));
    }
    env.insert(env.end(), exec.begin(), exec.end());
    return exec.empty() ? std::vector<std::string>{} : env;
}

// Likewise for the inetd line: the server program, then its arguments after their argv[0].
std::vector<std::string> inetd_command(const std::string& root) {
    std::istringstream conf(slurp(kExamples + "inetd.conf"));
    for (std::string line; std::getline(conf, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = words(line);
        if (f.size() < 7) return {};
        std::vector<std::string> out = {moved(f[5], root)};
        for (std::size_t i = 7; i < f.size(); ++i)
            out.push_back(moved(f[i], root));
        return out;
    }
    return {};
}

struct Recipe {
    const char* name;
    std::vector<std::string> (*command)(const std::string& root);
};

void PrintTo(const Recipe& r, std::ostream* os) {
    *os << r.name;
}

class NodeService : public ::testing::TestWithParam<Recipe> {
  protected:
    void SetUp() override {
        for (const char* p : {"systemd-socket-activate", "telnet", "flock"})
            if (!have(p)) GTEST_SKIP() << p << " is not installed";
        char tmpl[] = "/tmp/kelvane-svc.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ASSERT_TRUE(kel::test::make_sample_board(root_));
        // The example's door script, and a door behind it that says it ran.
        std::ofstream(root_ / "node1-kelvane.sh")
            << moved(slurp(kExamples + "node1-kelvane.sh"), root_.string());
        fs::create_directories(root_ / "doors");
        std::ofstream(root_ / "doors" / "bigdoor.sh")
            << "#!/bin/sh\ndate >" << kel::test::shell_quoted((root_ / "door-ran").string())
            << "\nprintf 'The big door runs.\\r\\n'\n";
        for (const char* f : {"node1-kelvane.sh", "doors/bigdoor.sh"})
            fs::permissions(root_ / f, fs::perms::owner_all);
    }
    void TearDown() override {
        if (activate_ > 0) {
            ::kill(activate_, SIGTERM);
            ::waitpid(activate_, nullptr, 0);
        }
        if (!root_.empty()) fs::remove_all(root_);
    }

    // Starts systemd-socket-activate on a listening socket of its own on 127.0.0.1, passed
    // in as a service manager passes it; the port, or 0.
    int listen(const std::vector<std::string>& command) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(s, 8) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return 0;
        // The unit's environment alone, as systemd gives it, and the charges log.
        std::vector<std::string> args = {"systemd-socket-activate",
                                         "--inetd",
                                         "--accept",
                                         "-E",
                                         "PATH=" KEL_BIN_DIR ":/usr/bin:/bin",
                                         "-E",
                                         "KELVANE_LOG=" + (root_ / "charges.log").string()};
        args.insert(args.end(), command.begin(), command.end());
        std::vector<char*> argv = kel::test::c_strings(args);
        const std::string log = (root_ / "activate.log").string();
        activate_ = ::fork();
        if (activate_ == 0) {
            ::dup2(s, 3);
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            std::string pid = "LISTEN_PID=" + std::to_string(::getpid());
            char* envp[] = {const_cast<char*>("LISTEN_FDS=1"), pid.data(),
                            const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
            ::execvpe("systemd-socket-activate", argv.data(), envp);
            ::_exit(127);
        }
        ::close(s);
        return activate_ > 0 ? ntohs(a.sin_port) : 0;
    }

    static std::function<int()> telnet(int port) {
        return [port]() -> int {
            ::dup2(1, 2);
            ::setenv("TERM", "ansi", 1);
            std::string p = std::to_string(port);
            ::execlp("telnet", "telnet", "127.0.0.1", p.c_str(), static_cast<char*>(nullptr));
            return 127;
        };
    }

    fs::path root_;
    pid_t activate_ = -1;
};

TEST_P(NodeService, ACallerPaysAndGetsTheDoorWhileASecondOneIsToldTheNodeIsBusy) {
    const std::vector<std::string> command = GetParam().command(root_.string());
    ASSERT_FALSE(command.empty()) << "no command line in the example";
    const int port = listen(command);
    ASSERT_GT(port, 0);

    kel::test::PtyChild first(telnet(port));
    ASSERT_TRUE(first.expect("Do you wish to continue (Y/n)?"))
        << first.output() << slurp(root_ / "activate.log");
    {
        kel::test::PtyChild second(telnet(port));
        EXPECT_TRUE(second.expect("node busy")) << second.output();
        EXPECT_TRUE(second.expect("Connection closed by foreign host.")) << second.output();
        second.finish();
    }
    first.type("\r");
    EXPECT_TRUE(first.expect("Loading Door program...")) << first.output();
    EXPECT_TRUE(first.expect("The big door runs.")) << first.output();
    ASSERT_TRUE(first.expect("Connection closed by foreign host.")) << first.output();
    first.finish();

    EXPECT_TRUE(fs::exists(root_ / "door-ran"));
    const std::string ledger = slurp(root_ / "KELVANE" / "callers.pts");
    EXPECT_NE(
        ledger.find("John Smith                                  20    22    1250     900\r\n"),
        std::string::npos)
        << ledger;
    const std::string paid =
        " kelvane node=1 caller=\"John Smith\" price=25 before=47 after=22 outcome=paid exit=0\n";
    EXPECT_NE(slurp(root_ / "charges.log").find(paid), std::string::npos)
        << slurp(root_ / "charges.log");

    // The node is free again once its caller has gone: the next caller is served, and with 22
    // points left is refused the door.
    kel::test::PtyChild third(telnet(port));
    ASSERT_TRUE(third.expect("Press any key to continue...")) << third.output();
    third.type(" ");
    EXPECT_TRUE(third.expect("Connection closed by foreign host.")) << third.output();
    third.finish();
    EXPECT_EQ(slurp(root_ / "KELVANE" / "callers.pts"), ledger);
    // One line for each run of Kelvane; the busy caller's connection ran none.
    const std::string log = slurp(root_ / "charges.log");
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l + "\n");
    ASSERT_EQ(lines.size(), 2u) << log;
    EXPECT_NE(lines[0].find(paid), std::string::npos) << log;
    EXPECT_NE(lines[1].find(" kelvane node=1 caller=\"John Smith\" price=25 before=22 after=22 "
                            "outcome=refused exit=99\n"),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Examples, NodeService,
                         ::testing::Values(Recipe{"SystemdUnit", unit_command},
                                           Recipe{"InetdLine", inetd_command}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
