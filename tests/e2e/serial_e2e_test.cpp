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
#include <fstream>
#include <sstream>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

// Boots a machine on the host's clock with COM1 on `line` and opens the port as a door does,
// at 38400 bit/s, on the FOSSIL driver or on the UART.
void open_door_port(const std::string& line, bool fossil) {
    pc::Wiring w = pc::Wiring::detached();
    w.com[0] = line;
    w.fossil = fossil;
    pc::boot(w, pc::host::make_host_time());
    port_open = 0;
    base = 0;
    TDBaudRate = 38400;
    TDNonStandardIRQ = 0;
    TDDetectFOSSIL();
    TDCommOpen(1);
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
        open_door_port(pair.door_path, fossil);
        EXPECT_EQ(TDCommIsCarrier(), 1);
        TDCommClose();
        pc::shutdown();
        ::close(pair.caller_fd);
    }
}

// A caller on a line that is not a terminal (standard I/O, an inherited socket, a telnet
// client) presses Ctrl-S while the door sends more than the line buffers: the door waits
// without using the processor, and the caller's XON or hang-up ends the wait.
struct PausedLine {
    const char* name;
    const char* item; // the wiring item, before the descriptor number
    bool stdio;
};

class PausedSend : public ::testing::TestWithParam<PausedLine> {
  protected:
    static constexpr std::size_t kPayload = 64 * 1024;

    void SetUp() override {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::fflush(nullptr);
        door_ = ::fork();
        ASSERT_GE(door_, 0);
        if (door_ == 0) {
            ::close(sv[1]);
            std::string item = GetParam().item;
            if (GetParam().stdio) {
                ::dup2(sv[0], 0);
                ::dup2(sv[0], 1);
            } else {
                item += std::to_string(sv[0]);
            }
            run_door(item);
        }
        ::close(sv[0]);
        caller_ = sv[1];
    }
    void TearDown() override {
        if (door_ > 0 && !ended_) {
            ::kill(door_, SIGKILL);
            ::waitpid(door_, nullptr, 0);
        }
        if (caller_ >= 0) ::close(caller_);
    }

    // The door: says it is ready, waits for the caller's go, sends the payload and ends.
    [[noreturn]] static void run_door(const std::string& item) {
        open_door_port(item, true);
        TDCommPuts("<ready>");
        if (TDWaitRemoteKey(30) != 'g') std::_Exit(3);
        std::string payload(kPayload, ' ');
        for (std::size_t i = 0; i < kPayload; ++i)
            payload[i] = char('a' + i % 26);
        TDCommPuts(payload.c_str());
        TDCommPuts("<end>");
        std::exit(0);
    }

    // Reads what the door sends for `ms`, or until `until` has been seen.
    std::size_t read_for(int ms, const std::string& until = "") {
        std::size_t before = got_.size();
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (!until.empty() && got_.find(until) != std::string::npos) break;
            pollfd p{caller_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            char buf[8192];
            ssize_t n = ::read(caller_, buf, sizeof buf);
            if (n <= 0) break;
            got_.append(buf, std::size_t(n));
        }
        return got_.size() - before;
    }
    // The door's processor time so far, in seconds.
    double door_cpu() const {
        std::ifstream f("/proc/" + std::to_string(door_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atol(field.c_str());
            if (i == 15) stime = std::atol(field.c_str());
        }
        return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    // The door's exit status, or -1 when it is still running after `ms`.
    int ended_within(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            int status = 0;
            if (::waitpid(door_, &status, WNOHANG) == door_) {
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (read_for(10) == 0) std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < end);
        return -1;
    }
    // Starts the payload with the caller's output paused, and checks the paused door idles.
    void pause_the_door() {
        ASSERT_GT(read_for(10000, "<ready>"), 0u);
        ASSERT_NE(got_.find("<ready>"), std::string::npos);
        got_.clear();
        ASSERT_EQ(::write(caller_, "\x13g", 2), 2);
        read_for(300);
        double cpu0 = door_cpu();
        EXPECT_EQ(read_for(1000), 0u) << "nothing is sent while the caller holds XOFF";
        EXPECT_LT(door_cpu() - cpu0, 0.05) << "the paused door waits without spinning";
    }

    pid_t door_ = -1;
    bool ended_ = false;
    int caller_ = -1;
    std::string got_;
};

TEST_P(PausedSend, XonSendsEverythingAndTheDoorEnds) {
    pause_the_door();
    ASSERT_EQ(::write(caller_, "\x11", 1), 1);
    read_for(20000, "<end>");
    EXPECT_EQ(got_.size(), kPayload + 5);
    EXPECT_EQ(got_.substr(got_.size() - 5), "<end>");
    EXPECT_EQ(got_.substr(0, 3), "abc");
    EXPECT_EQ(ended_within(10000), 0);
}

TEST_P(PausedSend, HangingUpWhilePausedEndsTheDoor) {
    pause_the_door();
    ::close(caller_);
    caller_ = -1;
    EXPECT_EQ(ended_within(5000), 0) << "the hang-up ends the wait";
}

INSTANTIATE_TEST_SUITE_P(Lines, PausedSend,
                         ::testing::Values(PausedLine{"Fd", "fd:", false},
                                           PausedLine{"Telnet", "telnet:", false},
                                           PausedLine{"Stdio", "stdio", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Waiting loops that poll the carrier and the receive side as the kit's rules have them (a
// wait for a key, a door's own loop) sleep on the host between polls: the host is woken a
// few dozen times a second, not thousands.
TEST(SerialWait, PollingLoopsLetTheHostSleep) {
    auto wakeups = [] {
        rusage u{};
        ::getrusage(RUSAGE_THREAD, &u);
        return long(u.ru_nvcsw);
    };
    for (bool fossil : {false, true}) {
        SCOPED_TRACE(fossil ? "FOSSIL" : "UART");
        Pair pair = make_pty_pair();
        ASSERT_GE(pair.caller_fd, 0);
        open_door_port(pair.door_path, fossil);
        long before = wakeups();
        EXPECT_EQ(TDWaitRemoteKey(2), -1);
        pc::clock_t start = pc::clock();
        while (TDCommIsCarrier() && !TDCommKeyPressed() && pc::clock() - start < 37) {
        }
        EXPECT_LT(wakeups() - before, 300) << "about 18 a second for 4 seconds";
        EXPECT_EQ(::write(pair.caller_fd, "k", 1), 1);
        EXPECT_EQ(TDWaitRemoteKey(10), 'k');
        TDCommClose();
        pc::shutdown();
        ::close(pair.caller_fd);
    }
}

} // namespace

// A caller pastes a block at 38400 bit/s into a door on the UART that reads what has come in
// between pieces of its own work: the door gets every byte, at the line's pace rather than the
// host's, and waits on the host between the bytes the wire brings.
TEST(SerialReceive, APasteIsTakenAtTheLineRateAndArrivesWhole) {
    Pair pair = make_pty_pair();
    ASSERT_GE(pair.caller_fd, 0);
    open_door_port(pair.door_path, false);
    TDCommSetPort(38400, 8, 0, 1);

    constexpr std::size_t kPaste = 8192;
    std::string paste(kPaste, ' ');
    for (std::size_t i = 0; i < kPaste; ++i)
        paste[i] = char('!' + i % 90);
    std::thread caller([&] {
        for (std::size_t off = 0; off < paste.size();) {
            ssize_t n = ::write(pair.caller_fd, paste.data() + off, paste.size() - off);
            if (n <= 0) return;
            off += std::size_t(n);
        }
    });
    auto thread_cpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_THREAD, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double cpu0 = thread_cpu();
    const auto start = std::chrono::steady_clock::now();
    std::string got;
    while (got.size() < kPaste && std::chrono::steady_clock::now() - start < 30s) {
        while (TDCommKeyPressed() && got.size() < kPaste)
            got += char(TDCommGetch());
        pc::delay(10); // the door's own work between pieces
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = thread_cpu() - cpu0;
    caller.join();
    EXPECT_EQ(got.size(), kPaste);
    EXPECT_TRUE(got == paste) << "every byte, in order";
    const double wire = double(kPaste - 16) * 10 / 38400;
    EXPECT_GE(took, 0.95 * wire) << "no faster than the wire";
    EXPECT_LT(cpu, 0.3 * took) << "the door sleeps between the bytes the wire brings";
    TDCommClose();
    pc::shutdown();
    ::close(pair.caller_fd);
}
