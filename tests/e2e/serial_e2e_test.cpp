// The port driver against real host lines: a pseudo-terminal pair, and two serial devices
// joined by socat, with the caller's terminal played by a thread at the far end.
#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/modem.h"
#include "kit/door/serial.h"
#include "platform/host/host_time.h"
#include "platform/machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The caller's terminal: collects what the door sends and answers the probes as a terminal
// would.
class Caller {
  public:
    explicit Caller(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Caller() { hang_up(); }

    std::string ansi_answer, rip_answer;

    void send(const std::string& s) {
        ASSERT_EQ(::write(fd_, s.data(), s.size()), ssize_t(s.size()));
    }
    // Waits (up to a generous bound) until the door's output contains `s`.
    bool saw(const std::string& s) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> lock(m_);
                if (got_.find(s) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    bool line_dropped() {
        for (int i = 0; i < 500 && !dropped_; ++i)
            std::this_thread::sleep_for(10ms);
        return dropped_;
    }
    void hang_up() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    void run() {
        std::size_t ansi_done = 0, rip_done = 0;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                dropped_ = true;
                return;
            }
            std::lock_guard<std::mutex> lock(m_);
            got_.append(buf, std::size_t(n));
            std::size_t at;
            while ((at = got_.find("\x1b[6n", ansi_done)) != std::string::npos) {
                ansi_done = at + 4;
                if (!ansi_answer.empty()) send(ansi_answer);
            }
            while ((at = got_.find("\x1b[!", rip_done)) != std::string::npos) {
                rip_done = at + 3;
                if (!rip_answer.empty()) send(rip_answer);
            }
        }
    }

    int fd_;
    std::mutex m_;
    std::string got_;
    std::atomic<bool> stop_{false}, dropped_{false};
    std::thread thread_;
};

struct Pair {
    std::string door_path;
    int caller_fd = -1;
    pid_t socat = -1;
    std::filesystem::path dir;
};

Pair make_pty_pair() {
    Pair p;
    int master = -1, slave = -1;
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return p;
    ::close(slave);
    p.door_path = name;
    p.caller_fd = master;
    return p;
}

// Whether this process has `path` (or what it links to) open.
bool holds(const std::string& path) {
    std::error_code ec;
    auto target = std::filesystem::canonical(path, ec);
    if (ec) return false;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        auto fd_target = std::filesystem::read_symlink(e.path(), ec);
        if (!ec && fd_target == target) return true;
    }
    return false;
}

bool have_socat() {
    return ::system("command -v socat >/dev/null 2>&1") == 0;
}

Pair make_socat_pair() {
    Pair p;
    p.dir = std::filesystem::temp_directory_path() / ("kel_socat_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p.dir);
    std::string a = "pty,raw,echo=0,link=" + (p.dir / "door").string();
    std::string b = "pty,raw,echo=0,link=" + (p.dir / "caller").string();
    char* argv[] = {const_cast<char*>("socat"), const_cast<char*>(a.c_str()),
                    const_cast<char*>(b.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&p.socat, "socat", &actions, nullptr, argv, environ) != 0) p.socat = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(p.dir / "door") && std::filesystem::exists(p.dir / "caller"))
            break;
        std::this_thread::sleep_for(10ms);
    }
    p.door_path = (p.dir / "door").string();
    p.caller_fd = ::open((p.dir / "caller").c_str(), O_RDWR | O_NOCTTY);
    return p;
}

struct E2eCase {
    bool socat;
    bool fossil;
    bool door_hangs_up;
};

class SerialE2e : public ::testing::TestWithParam<E2eCase> {
  protected:
    void SetUp() override {
        if (GetParam().socat && !have_socat()) GTEST_SKIP() << "socat is not installed";
        pair_ = GetParam().socat ? make_socat_pair() : make_pty_pair();
        ASSERT_GE(pair_.caller_fd, 0);
        pc::Wiring w = pc::Wiring::detached();
        w.com[0] = pair_.door_path;
        w.fossil = GetParam().fossil;
        pc::boot(w, pc::host::make_host_time());
        TDBaudRate = 38400;
        TDSerialPort = 1;
        TDNonStandardIRQ = 0;
    }
    void TearDown() override {
        caller_.reset();
        pc::shutdown();
        if (pair_.caller_fd >= 0 && !caller_) ::close(pair_.caller_fd);
        if (pair_.socat > 0) {
            ::kill(pair_.socat, SIGTERM);
            ::waitpid(pair_.socat, nullptr, 0);
        }
        if (!pair_.dir.empty()) std::filesystem::remove_all(pair_.dir);
    }
    int wait_key() { return TDWaitRemoteKey(10); }

    Pair pair_;
    std::unique_ptr<Caller> caller_;
};

TEST_P(SerialE2e, BytesBothWaysProbesAndHangUp) {
    EXPECT_EQ(TDDetectFOSSIL(), GetParam().fossil ? 1 : 0);
    TDCommOpen(1);
    TDCommSetBaudRate(38400);
    ASSERT_EQ(port_open, 1);
    caller_ = std::make_unique<Caller>(pair_.caller_fd);
    pair_.caller_fd = -1;

    std::string big;
    for (int i = 0; i < 3000; ++i)
        big += char('a' + i % 26);
    TDCommPuts("Hello caller\r\n");
    TDCommPuts(big.c_str());
    TDCommPuts("<end>");
    pc::delay(20);
    EXPECT_TRUE(caller_->saw("Hello caller\r\n" + big + "<end>"));

    caller_->send("typed\r");
    std::string got;
    for (int i = 0; i < 6; ++i)
        got += char(wait_key());
    EXPECT_EQ(got, "typed\r");

    caller_->ansi_answer = "\x1b[24;80R";
    EXPECT_EQ(TDDetectANSI(), 1);
    caller_->rip_answer = "RIPSCRIP015400";
    EXPECT_EQ(TDDetectRIPScrip(), 1);
    EXPECT_EQ(TDCommKeyPressed(), 0) << "nothing of either answer is left";
    caller_->send("z");
    EXPECT_EQ(wait_key(), 'z');
    EXPECT_EQ(TDCommIsCarrier(), 1);

    if (GetParam().door_hangs_up) {
        ASSERT_TRUE(holds(pair_.door_path));
        TDHangUp();
        EXPECT_EQ(TDCommIsCarrier(), 0);
        EXPECT_FALSE(holds(pair_.door_path)) << "the door let go of its line";
        // socat keeps its own hold on the far device, so only a direct pair shows the
        // caller the hang-up.
        if (!GetParam().socat) {
            EXPECT_TRUE(caller_->line_dropped()) << "the caller's side sees the hang-up";
        }
    } else {
        // Across socat the caller's hang-up is the connection going away.
        if (GetParam().socat) {
            ::kill(pair_.socat, SIGTERM);
            ::waitpid(pair_.socat, nullptr, 0);
            pair_.socat = -1;
        }
        caller_->hang_up();
        bool lost = false;
        for (int i = 0; i < 500 && !lost; ++i) {
            pc::delay(10);
            lost = TDCommIsCarrier() == 0;
        }
        EXPECT_TRUE(lost) << "the caller's hang-up is a carrier loss";
    }
    TDCommClose();
}

INSTANTIATE_TEST_SUITE_P(Lines, SerialE2e,
                         ::testing::Values(E2eCase{false, true, false}, E2eCase{false, true, true},
                                           E2eCase{false, false, false},
                                           E2eCase{false, false, true}, E2eCase{true, true, false},
                                           E2eCase{true, true, true}, E2eCase{true, false, false},
                                           E2eCase{true, false, true}),
                         [](const auto& info) {
                             const E2eCase& c = info.param;
                             return std::string(c.socat ? "Socat" : "Pty") +
                                    (c.fossil ? "Fossil" : "Uart") +
                                    (c.door_hangs_up ? "DoorHangsUp" : "CallerHangsUp");
                         });

// A door that looks at the carrier (or waits for a key) straight after opening its port sees
// the live line, on either path.
TEST(SerialOpen, TheFirstCarrierReadAfterOpeningShowsTheLiveLine) {
    for (bool fossil : {false, true}) {
        SCOPED_TRACE(fossil ? "FOSSIL" : "UART");
        Pair pair = make_pty_pair();
        ASSERT_GE(pair.caller_fd, 0);
        pc::Wiring w = pc::Wiring::detached();
        w.com[0] = pair.door_path;
        w.fossil = fossil;
        pc::boot(w, pc::host::make_host_time());
        port_open = 0;
        base = 0;
        TDBaudRate = 38400;
        TDNonStandardIRQ = 0;
        TDDetectFOSSIL();
        TDCommOpen(1);
        EXPECT_EQ(TDCommIsCarrier(), 1);
        TDCommClose();
        pc::shutdown();
        ::close(pair.caller_fd);
    }
}

} // namespace
