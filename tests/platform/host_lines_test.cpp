#include "platform/host/fd_line.h"
#include "platform/host/open_line.h"
#include "platform/host/serial_line.h"
#include "platform/host/telnet.h"
#include "tests/support/files.h"
#include "tests/support/socket_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <span>
#include <string_view>
#include <termios.h>
#include <thread>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A pseudo-terminal whose slave a line opens by its name, with wiring `options` after it
// (",pace=off"); `raw` starts the terminal raw. The test keeps the master.
std::unique_ptr<pc::Line> open_pty_line(int& master, std::string& error,
                                        const std::string& options = "", bool raw = false) {
    int slave = -1;
    char name[256];
    termios mode{};
    cfmakeraw(&mode);
    if (::openpty(&master, &slave, name, raw ? &mode : nullptr, nullptr) != 0) {
        error = "no pseudo-terminal";
        return nullptr;
    }
    ::close(slave);
    return pc::host::open_line(std::string(name) + options, error);
}

using Bytes = std::vector<std::uint8_t>;
using pc::host::FdLine;
using pc::host::Telnet;

// Tests that expect silence pass a wait of 100 ms, so that they don't sit through the full default
// second.
Bytes read_available(int fd, int wait_ms = 1000) {
    std::string got = kel::test::read_until_quiet(fd, wait_ms, 50);
    return Bytes(got.begin(), got.end());
}

// The directory iterator has a descriptor of its own open while it counts. The result is therefore
// good for comparing two counts, not as an exact number.
int count_open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// The door's side of a long display, as the kit's display runs it: `rows` rows of `row` bytes,
// each of one letter and ended by `ending`, with a look for the caller's key before each row;
// a key stops it. Then the door's exit pushes out what the line still holds.
void display_until_a_key(pc::Line& line, std::size_t rows, std::size_t row,
                         std::string_view ending) {
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint8_t key;
        if (line.receive(&key, 1)) break;
        for (std::size_t i = 0; i < row; ++i) {
            const std::size_t from_end = row - i;
            const std::uint8_t b = from_end <= ending.size()
                                       ? std::uint8_t(ending[ending.size() - from_end])
                                       : std::uint8_t('a' + r % 26);
            while (!line.send(b))
                line.wait_writable(55);
        }
    }
    line.at_exit();
}

// Polls because input may arrive a little after the peer wrote it. It stops at the first empty
// read once something has come, and with nothing at all it gives up after 100 tries of 2 ms, about
// a fifth of a second.
Bytes receive_all(pc::Line& line, int tries = 100) {
    Bytes got;
    std::uint8_t buf[64];
    for (int i = 0; i < tries; ++i) {
        std::size_t n = line.receive(buf, sizeof buf);
        got.insert(got.end(), buf, buf + n);
        if (n == 0 && !got.empty()) break;
        if (n == 0) usleep(2000);
    }
    return got;
}

TEST(Telnet, CommandsAreConsumedAndAnsweredOnlyWhenTheStateChanges) {
    struct Case {
        const char* name;
        Bytes in, data, reply;
    };
    const std::uint8_t IAC = 255, DO = 253, DONT = 254, WILL = 251, WONT = 252, SB = 250, SE = 240;
    // Each case starts from a fresh telnet state. In the last one CR NUL and CR LF both shrink to
    // a lone CR, while an LF without a CR before it passes through, so seven bytes in give five
    // out.
    const Case cases[] = {
        {"escaped FF", {'a', IAC, IAC, 'b'}, {'a', 0xFF, 'b'}, {}},
        {"our own offer confirmed", {IAC, DO, 1, IAC, DO, 3, IAC, WILL, 0}, {}, {}},
        {"an option we do not do", {IAC, DO, 24, 'x'}, {'x'}, {IAC, WONT, 24}},
        {"an option they may not do", {IAC, WILL, 31}, {}, {IAC, DONT, 31}},
        {"echo refused", {IAC, DONT, 1}, {}, {IAC, WONT, 1}},
        {"subnegotiation", {IAC, SB, 24, 0, 'v', 't', IAC, SE, 'k'}, {'k'}, {}},
        {"NOP and go-ahead", {IAC, 241, 'a', IAC, 249}, {'a'}, {}},
        {"CR NUL and CR LF",
         {'\r', 0, 'x', '\r', '\n', 'y', '\n'},
         {'\r', 'x', '\r', 'y', '\n'},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Telnet t;
        // The greeting puts our offers on record. The client's DO 1, DO 3 and WILL 0 then only
        // confirm them and draw no reply; the greeting's bytes themselves are not compared here.
        t.greeting();
        Bytes buf = c.in, reply;
        // Fed one byte at a time: a command may be split across reads.
        Bytes data;
        for (std::uint8_t b : buf) {
            std::uint8_t one = b;
            // The bytes are filtered in place and the count of those kept is returned, so a buffer
            // of one gives 0 or 1. A half-read command has to be remembered inside the telnet
            // object between calls.
            if (t.receive(&one, 1, reply)) data.push_back(one);
        }
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(reply, c.reply);
    }
}

using kel::test::SocketPair;

TEST_F(SocketPair, TelnetLineOffersItsOptionsDoublesFfAndHidesCommands) {
    std::string error;
    auto line = pc::host::open_line("telnet:" + std::to_string(ours), error);
    ASSERT_TRUE(line) << error;
    // Both ways of sending must escape FFh: one comes from transmit and one from send, so four FFh
    // bytes are expected after the 'A'.
    line->transmit('A');
    line->transmit(0xFF);
    EXPECT_TRUE(line->send(0xFF));
    line->flush();
    Bytes wire = read_available(peer);
    Bytes greeting = Telnet().greeting();
    ASSERT_GE(wire.size(), greeting.size());
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + long(greeting.size())), greeting);
    EXPECT_EQ(Bytes(wire.begin() + long(greeting.size()), wire.end()),
              (Bytes{'A', 0xFF, 0xFF, 0xFF, 0xFF}));

    // DO 24, then 'h', an escaped FFh, 'i' and CR NUL. The command vanishes from the data and
    // leaves WONT 24 to be sent back.
    const std::uint8_t from_client[] = {255, 253, 24, 'h', 255, 255, 'i', '\r', 0};
    ASSERT_EQ(::write(peer, from_client, sizeof from_client), ssize_t(sizeof from_client));
    EXPECT_EQ(receive_all(*line), (Bytes{'h', 0xFF, 'i', '\r'}));
    line->flush();
    EXPECT_EQ(read_available(peer), (Bytes{255, 252, 24}));
}

// RFC 856: bytes a client sends in binary are not text, so its CR NUL and CR LF are data.
TEST_F(SocketPair, TelnetEndOfLineBecomesALoneCrOnlyUntilTheClientSendsInBinary) {
    std::string error;
    auto line = pc::host::open_line("telnet:" + std::to_string(ours), error);
    ASSERT_TRUE(line) << error;
    line->flush();
    // Draining the greeting first means that later reads at the peer hold nothing but answers.
    ASSERT_EQ(read_available(peer), Telnet().greeting());
    auto client_sends = [&](Bytes bytes) {
        // A failed ASSERT returns from the lambda only, so the test itself carries on to its next
        // check.
        ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    };
    const std::uint8_t IAC = 255, WILL = 251, WONT = 252, DONT = 254, BINARY = 0;

    client_sends({'\r', 0, 'a', '\r', '\n', 'b'});
    EXPECT_EQ(receive_all(*line), (Bytes{'\r', 'a', '\r', 'b'})) << "offered, not yet agreed";

    // The agreement and the data it governs come in one write, so the change has to take effect at
    // that byte and not at the next read.
    client_sends({IAC, WILL, BINARY, '\r', 0, 'c', '\r', '\n', 'd'});
    EXPECT_EQ(receive_all(*line), (Bytes{'\r', 0, 'c', '\r', '\n', 'd'}));
    line->flush();
    // Two sides that acknowledged each other's acknowledgements would never stop, so only a change
    // of state is answered.
    EXPECT_TRUE(read_available(peer, 100).empty()) << "the client's answer is not answered";

    client_sends({IAC, WONT, BINARY, '\r', 0, 'e'});
    EXPECT_EQ(receive_all(*line), (Bytes{'\r', 'e'})) << "back to text";
    line->flush();
    EXPECT_EQ(read_available(peer), (Bytes{IAC, DONT, BINARY}));
}

// A plain telnet client behind a relay sends Enter as CR LF or CR NUL; a door wants a lone CR.
TEST_F(SocketPair, AnFdLineFoldsEnterToALoneCr) {
    std::string error;
    auto line = pc::host::open_line("fd:" + std::to_string(ours), error);
    ASSERT_TRUE(line) << error;
    const Bytes sent = {'a', '\r', '\n', 'b', '\r', 0, 'c', '\n', 0, '\r', '\r', '\n', '\r'};
    ASSERT_EQ(::write(peer, sent.data(), sent.size()), ssize_t(sent.size()));
    EXPECT_EQ(receive_all(*line), (Bytes{'a', '\r', 'b', '\r', 'c', '\n', 0, '\r', '\r', '\r'}));
    ASSERT_EQ(::write(peer, "\nd", 2), 2); // the LF of the last CR, in the next read
    EXPECT_EQ(receive_all(*line), (Bytes{'d'}));
}

// Ctrl-S as the door starts: bytes that were waiting before flow control was turned on are
// read without their XON and XOFF, on a socket and on a terminal alike.
TEST_F(SocketPair, FlowBytesWaitingBeforeFlowControlIsOnAreNotData) {
    std::string error;
    auto line = pc::host::open_line("fd:" + std::to_string(ours), error);
    ASSERT_TRUE(line) << error;
    const Bytes early = {0x13, 'y', 0x11};
    ASSERT_EQ(::write(peer, early.data(), early.size()), ssize_t(early.size()));
    usleep(20000);
    line->set_flow_control(true, true);
    EXPECT_EQ(receive_all(*line), (Bytes{'y'}));
    line->transmit('1');
    line->flush();
    EXPECT_EQ(read_available(peer), (Bytes{'1'})) << "an early XOFF holds nothing back";
}

TEST(PtyLine, FlowBytesWaitingBeforeFlowControlIsOnAreNotData) {
    int master = -1;
    std::string error;
    auto line = open_pty_line(master, error);
    ASSERT_TRUE(line) << error;
    ASSERT_EQ(::write(master, "\x13k\x13", 3), 3);
    usleep(20000);
    line->set_flow_control(true, true);
    EXPECT_EQ(receive_all(*line), (Bytes{'k'}));
    ::close(master);
}

// A pseudo-terminal's reader takes everything at once (as sshd or a terminal program does), so
// only the port's rate can keep a long display within reach of the caller's key: the caller
// gets about a screenful past his key, and the rate holds however fast the reader is. Paced
// off in the wiring, the reader gets everything as fast as it takes it.
TEST(PtyLine, KeepsToThePortsRateSoAKeyStopsALongDisplayUnlessPacedOff) {
    for (bool paced : {true, false}) {
        SCOPED_TRACE(paced ? "paced at 115200 bps" : "paced off");
        int master = -1;
        std::string error;
        auto line = open_pty_line(master, error, paced ? "" : ",pace=off", true);
        ASSERT_TRUE(line) << error;
        line->configure(pc::LineFormat{115200, 8, 'N', 1});
        constexpr std::size_t kRows = 1024, kRow = 80;
        std::atomic<bool> done{false};
        std::thread door([&] {
            display_until_a_key(*line, kRows, kRow, "\n");
            done = true;
        });
        std::string got;
        std::size_t at_key = 0;
        const auto start = std::chrono::steady_clock::now();
        char buf[65536];
        for (auto quiet = start;
             !done || std::chrono::steady_clock::now() - quiet < std::chrono::milliseconds(200);) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
            quiet = std::chrono::steady_clock::now();
            if (paced && !at_key && got.size() >= 3 * 24 * kRow) {
                at_key = got.size();
                ASSERT_EQ(::write(master, " ", 1), 1);
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        door.join();
        if (paced) {
            ASSERT_GT(at_key, 0u);
            EXPECT_LT(got.size() - at_key, 8192u) << "sent after the key";
            // 11,520 bytes a second once the first bound's worth has gone.
            EXPECT_GE(seconds, double(at_key - FdLine::kInFlight) / 11520 * 0.9);
        } else {
            EXPECT_EQ(got.size(), kRows * kRow) << "every byte, as fast as the reader takes it";
        }
        line.reset();
        ::close(master);
    }
}

TEST_F(SocketPair, CarrierStaysUntilThePeerHangsUpAndLoweringDtrHangsUp) {
    std::string error;
    auto line = pc::host::open_line("fd:" + std::to_string(ours), error);
    ASSERT_TRUE(line) << error;
    EXPECT_TRUE(line->modem_status().dcd);
    EXPECT_TRUE(line->modem_status().cts);
    // Queued without a flush, so lowering DTR has to push it out before it hangs up.
    line->transmit('x');
    line->set_dtr(false);
    EXPECT_FALSE(line->modem_status().dcd);
    EXPECT_TRUE(line->modem_status().cts) << "a dead line never stalls a sender";
    EXPECT_EQ(read_available(peer), (Bytes{'x'})) << "what was queued went out first";
    std::uint8_t b;
    EXPECT_EQ(::read(peer, &b, 1), 0) << "the peer sees the hang-up";
    // A door that goes on sending after its caller has left would otherwise wait forever for room.
    EXPECT_TRUE(line->can_transmit());
    EXPECT_TRUE(line->send('y')) << "bytes to a dead line vanish";
}

TEST_F(SocketPair, SendKeepsEveryByteInOrderAndRefusesWhileABoundsWorthIsUnread) {
    std::string error;
    auto line = pc::host::open_line("fd:" + std::to_string(ours), error);
    ASSERT_TRUE(line) << error;
    auto byte_at = [](std::size_t i) { return std::uint8_t(i * 7 % 251); };
    // Nobody reads yet: the line takes bytes until a bound's worth waits for the caller.
    std::size_t next = 0;
    while (line->send(byte_at(next)))
        ++next;
    EXPECT_GE(next, FdLine::kInFlight / 2);
    EXPECT_LE(next, FdLine::kInFlight);
    EXPECT_FALSE(line->send(byte_at(next))) << "still full: the peer has read nothing";

    const std::size_t total = next + 3 * FdLine::kTransmitBuffer + 17;
    Bytes got;
    for (int rounds = 0; got.size() < total && rounds < 1000; ++rounds) {
        Bytes more = read_available(peer, 200);
        got.insert(got.end(), more.begin(), more.end());
        while (next < total && line->send(byte_at(next)))
            ++next;
        line->flush();
    }
    ASSERT_EQ(got.size(), total);
    for (std::size_t i = 0; i < total; ++i)
        ASSERT_EQ(got[i], byte_at(i)) << "byte " << i;
}

// A span written at once is taken as send() takes bytes one by one: as much as there is room
// for, all of it in order, 0xFF doubled on a telnet line.
TEST_F(SocketPair, WriteTakesWhatSendWouldAndKeepsTheOrder) {
    std::string error;
    auto line = pc::host::open_line("fd:" + std::to_string(ours), error);
    ASSERT_TRUE(line) << error;
    const std::size_t total = 3 * FdLine::kTransmitBuffer + 17;
    Bytes text(total);
    for (std::size_t i = 0; i < total; ++i)
        text[i] = std::uint8_t(i * 7 % 251);
    // Nobody reads yet: a bound's worth goes, then nothing.
    std::size_t next = line->write(text);
    EXPECT_GE(next, FdLine::kInFlight / 2);
    EXPECT_LE(next, FdLine::kInFlight);
    EXPECT_EQ(line->write(std::span(text).subspan(next)), 0u);
    EXPECT_FALSE(line->send(text[next])) << "as send() finds it";

    const std::size_t pieces[] = {1, 7, 4096, 20000, 100000};
    Bytes got;
    for (int round = 0; got.size() < total && round < 1000; ++round) {
        Bytes more = read_available(peer, 200);
        got.insert(got.end(), more.begin(), more.end());
        const std::size_t n = std::min(pieces[round % 5], total - next);
        next += line->write(std::span(text).subspan(next, n));
        line->flush();
    }
    ASSERT_EQ(got.size(), total);
    EXPECT_TRUE(got == text);

    auto telnet = pc::host::open_line("telnet:" + std::to_string(ours), error);
    ASSERT_TRUE(telnet) << error;
    const Bytes block = {'a', 0xFF, 'b'};
    EXPECT_EQ(telnet->write(block), 3u);
    telnet->flush();
    Bytes wire = read_available(peer);
    const std::size_t greeting = Telnet().greeting().size();
    ASSERT_GE(wire.size(), greeting);
    EXPECT_EQ(Bytes(wire.begin() + long(greeting), wire.end()), (Bytes{'a', 0xFF, 0xFF, 'b'}));
}

// A long display the caller stops with a key: the door sends rows and looks for a key between
// them, as the kit's display does. A caller who reads slowly gets little more after his key
// than what was on its way; one who reads at once gets every byte.
TEST_F(SocketPair, AKeyStopsALongDisplayWithinAScreenfulAndAFastCallerGetsItAll) {
    for (bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "a slow caller presses a key" : "a fast caller reads it all");
        std::string error;
        auto line = pc::host::open_line("fd:" + std::to_string(ours), error);
        ASSERT_TRUE(line) << error;
        constexpr std::size_t kRows = 1024, kRow = 80;
        std::atomic<bool> done{false};
        std::thread door([&] {
            display_until_a_key(*line, kRows, kRow, "\r\n");
            done = true;
        });
        std::string got;
        std::size_t at_key = 0;
        char buf[512];
        for (auto quiet = std::chrono::steady_clock::now();
             !done || std::chrono::steady_clock::now() - quiet < std::chrono::milliseconds(200);) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(peer, buf, slow ? 256 : sizeof buf);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
            quiet = std::chrono::steady_clock::now();
            if (slow && !at_key && got.size() >= 24 * kRow) {
                at_key = got.size();
                ASSERT_EQ(::write(peer, " ", 1), 1);
            }
            if (slow) usleep(5000);
        }
        door.join();
        if (slow) {
            ASSERT_GT(at_key, 0u);
            EXPECT_LT(got.size() - at_key, 8192u) << "sent after the key";
        } else {
            ASSERT_EQ(got.size(), kRows * kRow);
            for (std::size_t r = 0; r < kRows; ++r) {
                std::string want(kRow, char('a' + r % 26));
                want[kRow - 2] = '\r';
                want[kRow - 1] = '\n';
                ASSERT_EQ(got.substr(r * kRow, kRow), want) << "row " << r;
            }
        }
    }
}

TEST_F(SocketPair, PeerHangUpIsCarrierLoss) {
    std::string error;
    auto line = pc::host::open_line("fd:" + std::to_string(ours), error);
    ASSERT_TRUE(line);
    ::close(peer);
    // A closed number may be given to another descriptor, so it must not be used or closed again.
    peer = -1;
    std::uint8_t buf[8];
    // Zero bytes also means merely that nothing is waiting; it is the modem status that tells a
    // hang-up from silence.
    EXPECT_EQ(line->receive(buf, sizeof buf), 0u);
    EXPECT_FALSE(line->modem_status().dcd);
    // A socket whose peer has gone is always readable, so waiting on it would return at once every
    // time and spin.
    EXPECT_EQ(line->wait_fd(), -1) << "nothing left to wait on";
}

TEST_F(SocketPair, SoftwareXonXoffHoldsOutputBack) {
    std::string error;
    auto line = pc::host::open_line("fd:" + std::to_string(ours), error);
    ASSERT_TRUE(line);
    line->set_flow_control(true, true);
    const std::uint8_t xoff[] = {'a', 0x13};
    ASSERT_EQ(::write(peer, xoff, 2), 2);
    // The XOFF is acted on and removed, so only the 'a' before it reaches the program.
    EXPECT_EQ(receive_all(*line), (Bytes{'a'}));
    line->transmit('1');
    // The flush must return even though the held byte can't leave.
    line->flush();
    EXPECT_TRUE(read_available(peer, 100).empty());
    const std::uint8_t xon = 0x11;
    ASSERT_EQ(::write(peer, &xon, 1), 1);
    // No data will come; the call is there so that the line reads the XON, and fewer tries keep
    // the wait at about 40 ms.
    receive_all(*line, 20);
    line->flush();
    EXPECT_EQ(read_available(peer), (Bytes{'1'}));
}

// A child forked from the door shares the line: its output goes out, then the parent's again.
TEST_F(SocketPair, AForkedChildsOutputGoesOutAndThenTheParentsAgain) {
    std::string error;
    auto line = pc::host::open_line("fd:" + std::to_string(ours), error);
    ASSERT_TRUE(line) << error;
    line->transmit('a');
    line->flush();
    // Nothing may be queued at the fork, since the child gets a copy of the line's memory and
    // could send the 'a' a second time.
    ASSERT_EQ(read_available(peer), (Bytes{'a'}));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        line->transmit('b');
        line->flush();
        // _exit runs no destructors or exit handlers, so the line's own ending is called by hand.
        // A plain return would take the child on through the remaining tests.
        line->at_exit();
        _exit(0);
    }
    int status = 0;
    // Waiting for the child before sending again fixes the order of 'b' and 'c' on the wire.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(read_available(peer), (Bytes{'b'}));
    line->transmit('c');
    line->flush();
    EXPECT_EQ(read_available(peer), (Bytes{'c'}));
}

// Output the peer never takes must not keep the line from ending: a hang-up from our side,
// the line closed at the door's exit, or the peer going.
TEST(FdLine, EndsPromptlyWhileThePeerTakesNothing) {
    enum How { lower_dtr, close_line, peer_hangs_up };
    for (How how : {lower_dtr, close_line, peer_hangs_up}) {
        SCOPED_TRACE(how);
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string error;
        auto line = pc::host::open_line("fd:" + std::to_string(sv[0]), error);
        ASSERT_TRUE(line) << error;
        // Sent until the line has taken nothing for a fifth of a second: the socket is full.
        std::size_t sent = 0;
        // One refusal is not enough, because bytes may still be moving from the line's buffer to
        // the socket and make room. Twenty in a row with waits of up to 10 ms count as full, and
        // any accepted byte starts the count again.
        for (int refused = 0; refused < 20 && sent < 64 * FdLine::kTransmitBuffer;) {
            if (line->send('x')) {
                ++sent;
                refused = 0;
            } else {
                ++refused;
                line->wait_writable(10);
            }
        }
        ASSERT_LT(sent, 64 * FdLine::kTransmitBuffer) << "the socket took everything";
        const auto start = std::chrono::steady_clock::now();
        switch (how) {
        case lower_dtr:
            line->set_dtr(false);
            EXPECT_FALSE(line->modem_status().dcd);
            break;
        case close_line:
            // The destructor runs here and has to give up on output that nobody will take.
            line.reset();
            break;
        case peer_hangs_up:
            ::close(sv[1]);
            sv[1] = -1;
            // The waits can add up to five seconds, more than the three allowed below, so a line
            // that never notices fails rather than hangs.
            for (int i = 0; i < 500 && line->modem_status().dcd; ++i)
                line->wait_writable(10);
            EXPECT_FALSE(line->modem_status().dcd);
            break;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        // Does nothing if the line was already closed above. The line goes before its descriptor,
        // which was handed to it and is still the test's to close.
        line.reset();
        if (sv[1] >= 0) ::close(sv[1]);
        ::close(sv[0]);
    }
}

// Times a thread of this process has gone to sleep.
long sleeps_of(int tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

double thread_cpu_seconds(pthread_t thread) {
    clockid_t clock;
    timespec ts{};
    if (::pthread_getcpuclockid(thread, &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return -1;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A caller who sends XOFF with a long display under way: a terminal that stops itself (a
// pseudo-terminal obeying XON/XOFF), or a socket whose XOFF the line obeys. While stopped, the
// door's thread sleeps in its waits, costing no processor time; after the XON every byte
// arrives in order; a hang-up from either side while stopped ends the line promptly.
TEST(FdLine, ACallerStoppedByXoffCostsNothingAndGetsEverythingOrHangsUp) {
    enum Peer { terminal, socket };
    enum End { xon, lower_dtr, peer_hangs_up };
    for (Peer peer_kind : {terminal, socket}) {
        for (End end : {xon, lower_dtr, peer_hangs_up}) {
            SCOPED_TRACE(std::string(peer_kind == terminal ? "terminal" : "socket") + ", end " +
                         std::to_string(end));
            int peer = -1, ours = -1;
            std::string error;
            std::unique_ptr<pc::Line> line;
            if (peer_kind == terminal) {
                int slave = -1;
                char name[256];
                ASSERT_EQ(::openpty(&peer, &slave, name, nullptr, nullptr), 0);
                ::close(slave);
                line = pc::host::open_line(name, error);
            } else {
                int sv[2];
                ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
                peer = sv[1];
                ours = sv[0];
                line = pc::host::open_line("fd:" + std::to_string(sv[0]), error);
            }
            ASSERT_TRUE(line) << error;
            line->set_flow_control(true, true);
            ASSERT_EQ(::write(peer, "\x13", 1), 1);
            usleep(20000);

            constexpr std::size_t kTotal = 256 * 1024; // more than the line and the host hold
            auto byte_at = [](std::size_t i) { return std::uint8_t(i * 7 % 251); };
            std::atomic<int> door_tid{0};
            std::atomic<bool> hang_up{false};
            std::atomic<bool> done{false};
            bool carrier_after = true;
            std::chrono::steady_clock::duration hang_up_took{};
            std::thread door([&] {
                door_tid = int(::gettid());
                std::uint8_t key[16];
                for (std::size_t i = 0; i < kTotal; ++i) {
                    while (!line->send(byte_at(i))) {
                        if (hang_up) {
                            const auto t0 = std::chrono::steady_clock::now();
                            line->set_dtr(false);
                            hang_up_took = std::chrono::steady_clock::now() - t0;
                        }
                        line->receive(key, sizeof key);
                        line->wait_writable(100);
                    }
                }
                line->at_exit();
                carrier_after = line->modem_status().dcd;
                done = true;
            });
            while (!door_tid)
                usleep(1000);
            usleep(300000); // the door has filled what it can and waits
            const long sleeps = sleeps_of(door_tid);
            const double cpu = thread_cpu_seconds(door.native_handle());
            usleep(500000);
            EXPECT_LE(sleeps_of(door_tid) - sleeps, 10) << "the door wakes only at its waits";
            EXPECT_LT(thread_cpu_seconds(door.native_handle()) - cpu, 0.025)
                << "the door spends no processor time while stopped";
            EXPECT_FALSE(done) << "the stopped caller took everything";

            const auto start = std::chrono::steady_clock::now();
            Bytes got;
            if (end == xon) {
                ASSERT_EQ(::write(peer, "\x11", 1), 1);
                std::uint8_t buf[65536];
                while (got.size() < kTotal) {
                    pollfd p{peer, POLLIN, 0};
                    if (::poll(&p, 1, 5000) <= 0) break;
                    const ssize_t n = ::read(peer, buf, sizeof buf);
                    if (n <= 0) break;
                    got.insert(got.end(), buf, buf + n);
                }
            } else if (end == lower_dtr) {
                hang_up = true;
            } else {
                ::close(peer);
                peer = -1;
            }
            door.join();
            if (end == xon) {
                ASSERT_EQ(got.size(), kTotal);
                for (std::size_t i = 0; i < kTotal; ++i)
                    ASSERT_EQ(got[i], byte_at(i)) << "byte " << i;
                EXPECT_TRUE(carrier_after);
            } else {
                EXPECT_FALSE(carrier_after);
                EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
                EXPECT_LT(hang_up_took, std::chrono::seconds(1));
            }
            line.reset();
            if (peer >= 0) ::close(peer);
            if (ours >= 0) ::close(ours);
        }
    }
}

TEST(PtyLine, BytesFlowBothWaysRawAndHangUpsGoBothWays) {
    for (bool caller_hangs_up : {true, false}) {
        SCOPED_TRACE(caller_hangs_up);
        int master = -1;
        std::string error;
        auto line = open_pty_line(master, error);
        ASSERT_TRUE(line) << error;
        const char* text = "a\r\n\x03\x7f";
        for (const char* p = text; *p; ++p)
            line->transmit(std::uint8_t(*p));
        line->flush();
        EXPECT_EQ(read_available(master), Bytes(text, text + 5)) << "no output processing";
        ASSERT_EQ(::write(master, "q\r\x03", 3), 3);
        EXPECT_EQ(receive_all(*line), (Bytes{'q', '\r', 3})) << "no line discipline";
        EXPECT_TRUE(line->modem_status().dcd);
        if (caller_hangs_up) {
            ::close(master);
            std::uint8_t buf[4];
            for (int i = 0; i < 50 && line->modem_status().dcd; ++i) {
                line->receive(buf, sizeof buf);
                usleep(2000);
            }
            EXPECT_FALSE(line->modem_status().dcd);
        } else {
            line->set_dtr(false);
            EXPECT_FALSE(line->modem_status().dcd);
            std::uint8_t b;
            ssize_t n = ::read(master, &b, 1);
            EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << "the caller's side hangs up";
            ::close(master);
        }
    }
}

TEST(SerialLine, DivisorSpeedsMapToTheNearestSpeedTheDriverOffers) {
    // 115200 / 7 is 16457, which is 2743 from 19200 but 6857 from 9600. 14400 is 4800 from both
    // neighbours and goes to the lower one. Requests beyond the ends get the end speeds, so 50
    // gives 300.
    const std::pair<long, long> cases[] = {{115200, 115200}, {57600, 57600}, {38400, 38400},
                                           {2400, 2400},     {300, 300},     {115200 / 7, 19200},
                                           {14400, 9600},    {50, 300},      {1000000, 921600}};
    for (auto [asked, expected] : cases) {
        long actual = 0;
        pc::host::SerialLine::speed_code(asked, &actual);
        EXPECT_EQ(actual, expected) << asked;
    }
}

TEST(StdioLine, TheCallerOnStandardInputAndOutput) {
    EXPECT_EXIT(
        {
            int sv[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::_Exit(2);
            ::dup2(sv[0], 0);
            ::dup2(sv[0], 1);
            std::string error;
            auto line = pc::host::open_line("stdio", error);
            if (!line) std::_Exit(3);
            if (::write(sv[1], "in\r\n", 4) != 4) std::_Exit(4);
            if (receive_all(*line) != Bytes{'i', 'n', '\r'}) std::_Exit(5); // Enter folded
            line->transmit('o');
            line->flush();
            if (read_available(sv[1]) != Bytes{'o'}) std::_Exit(6);
            line->set_dtr(false);
            std::uint8_t b;
            if (::read(sv[1], &b, 1) != 0) std::_Exit(7); // hung up: the peer sees the end
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OpenLine, BadItemsAreRefusedWithAReason) {
    // These fail for different reasons: no number, a negative one, a well-formed number that
    // should not be open, a missing path and an empty name.
    const char* items[] = {"fd:abc", "fd:", "telnet:-1", "fd:987", "/nonexistent/tty", ""};
    for (const char* item : items) {
        std::string error;
        EXPECT_EQ(pc::host::open_line(item, error), nullptr) << item;
        EXPECT_FALSE(error.empty()) << item;
    }
}

// A device, file or descriptor that no caller can be behind is refused when it is opened,
// and the reason says so; nothing of it is left open.
TEST(OpenLine, WhatCanNeverCarryACallerIsRefused) {
    const std::string file = ::testing::TempDir() + "kel_not_a_line";
    { std::ofstream(file) << "x"; }
    const int null_fd = ::open("/dev/null", O_RDWR);
    ASSERT_GE(null_fd, 0);
    const int file_fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(file_fd, 0);
    const std::string items[] = {"/dev/null",
                                 "/dev/zero",
                                 file,
                                 "fd:" + std::to_string(null_fd),
                                 "telnet:" + std::to_string(null_fd),
                                 "fd:" + std::to_string(file_fd)};
    // Counted after the test's own descriptors are open. An unchanged count then means that
    // refused paths were closed again and that the descriptors handed in were not.
    const int open_before = count_open_descriptors();
    for (const std::string& item : items) {
        std::string error;
        EXPECT_EQ(pc::host::open_line(item, error), nullptr) << item;
        EXPECT_NE(error.find("not a terminal, socket or pipe"), std::string::npos)
            << item << ": " << error;
    }
    EXPECT_EQ(count_open_descriptors(), open_before);
    EXPECT_GE(::fcntl(null_fd, F_GETFD), 0) << "a descriptor we were handed stays open";
    ::close(null_fd);
    ::close(file_fd);
    std::remove(file.c_str());

    // Descriptor 0 is replaced, so this too runs in a child. Exit code 3 means the line was
    // accepted and 4 that the reason did not mention standard input.
    EXPECT_EXIT(
        {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            std::string error;
            if (pc::host::open_line("stdio", error)) std::_Exit(3);
            std::_Exit(error.find("standard input") != std::string::npos ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
