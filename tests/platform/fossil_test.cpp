#include "platform/dos.h"
#include "platform/serial.h"
#include "tests/support/fake_line.h"
#include "tests/support/socket_pair.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using kel::test::attach_fake_line;
using kel::test::boot_test_machine;
using kel::test::FakeLine;

// Ports are counted from 1 here but from 0 in DX, so port 2 goes in as DX 1. The same structure is
// passed in and out, so a register the driver leaves alone comes back with the value put in here.
pc::REGS fossil(int port, std::uint8_t ah, std::uint8_t al = 0) {
    pc::REGS r{};
    r.h.ah = ah;
    r.h.al = al;
    r.x.dx = std::uint16_t(port - 1);
    pc::int86(0x14, &r, &r);
    return r;
}

// Function 19h on `port` with the text put at seg:off first; AX, the count taken.
std::uint16_t write_block(int port, std::uint16_t seg, std::uint16_t off, const std::string& text,
                          std::uint16_t count) {
    std::memcpy(pc::MK_FP(seg, off), text.data(), text.size());
    pc::REGS r{};
    pc::SREGS s{};
    r.h.ah = 0x19;
    r.x.cx = count;
    r.x.di = off;
    r.x.dx = std::uint16_t(port - 1);
    s.es = seg;
    pc::int86x(0x14, &r, &r, &s);
    return r.x.ax;
}

struct FossilFixture : ::testing::Test {
    void SetUp() override {
        boot_test_machine(); // the detached wiring keeps the driver resident
        line = &attach_fake_line(2);
    }
    FakeLine* line = nullptr;
};

TEST(Fossil, ResidentAsTheWiringSaysWithItsSignatureAtOffsetSix) {
    pc::Wiring w = pc::Wiring::detached();
    for (bool resident : {true, false}) {
        w.fossil = resident;
        boot_test_machine(w);
        pc::far_proc v = pc::getvect(0x14);
        // The comparison is itself compared with resident, so the second round demands that the
        // signature is absent.
        EXPECT_EQ(std::uint16_t(pc::peek(v.seg, v.off + 6)) == 0x1954, resident);
        EXPECT_EQ(pc::serial_devices(pc::machine()).fossil != nullptr, resident);
    }
}

TEST_F(FossilFixture, InitialiseAnswersWithTheSignatureAndRaisesDtr) {
    pc::REGS r = fossil(2, 0x04);
    EXPECT_EQ(r.x.ax, 0x1954);
    EXPECT_EQ(r.h.bl, 0x19) << "the highest function: the block write";
    EXPECT_TRUE(line->dtr);
    fossil(2, 0x06, 0);
    EXPECT_FALSE(line->dtr);
    fossil(2, 0x06, 1);
    EXPECT_TRUE(line->dtr);
    fossil(2, 0x05);
    EXPECT_TRUE(line->dtr) << "releasing the port keeps DTR";
}

TEST_F(FossilFixture, AByteTakenInByAnotherCallEndsTheNextReleaseAtOnce) {
    fossil(2, 0x04);
    line->give({'k'});
    pc::machine().sync(); // taken into the driver's buffer, as at any service point
    const std::int64_t start = pc::machine().clock().now_us();
    pc::idle();
    EXPECT_EQ(pc::machine().clock().now_us() - start, 0)
        << "the byte waits in the driver: the release does not wait for more";
    EXPECT_EQ(fossil(2, 0x02).h.al, 'k');
    pc::idle();
    EXPECT_EQ(pc::machine().clock().now_us() - start, 55000) << "nothing new: a whole tick";
}

TEST_F(FossilFixture, RateCodesSetSpeedParityStopBitsAndLength) {
    struct Case {
        std::uint8_t code;
        pc::LineFormat format;
    };
    // The code packs the whole format: bits 7 to 5 the rate, 4 and 3 the parity, 2 the stop bits,
    // 1 and 0 the length less five. EFh is 111 01 1 11, which gives 9600, odd, two stop bits,
    // eight data bits; 1Ah is 000 11 0 10, which gives 19200, even, one stop bit, seven.
    const Case cases[] = {{0x43, {300, 8, 'N', 1}},   {0x83, {1200, 8, 'N', 1}},
                          {0xA3, {2400, 8, 'N', 1}},  {0xC3, {4800, 8, 'N', 1}},
                          {0xE3, {9600, 8, 'N', 1}},  {0x03, {19200, 8, 'N', 1}},
                          {0x23, {38400, 8, 'N', 1}}, {0x1A, {19200, 7, 'E', 1}},
                          {0xEF, {9600, 8, 'O', 2}},  {0x60, {600, 5, 'N', 1}}};
    fossil(2, 0x04);
    for (const Case& c : cases) {
        fossil(2, 0x00, c.code);
        EXPECT_EQ(line->formats.back(), c.format) << int(c.code);
    }
}

TEST_F(FossilFixture, SendReceiveAndStatusBits) {
    fossil(2, 0x04);
    fossil(2, 0x01, 'a');
    fossil(2, 0x01, 0xFF);
    EXPECT_EQ(line->sent, (std::vector<std::uint8_t>{'a', 0xFF}));
    pc::REGS s = fossil(2, 0x03);
    // In AH, bit 0 says a received byte is waiting and bit 5 says there is room to send.
    EXPECT_EQ(s.h.ah & 0x01, 0);
    EXPECT_EQ(s.h.ah & 0x20, 0x20);
    EXPECT_EQ(s.h.al & 0x88, 0x88) << "carrier, and the bit that is always set";
    // 13h is XOFF. Flow control was not turned on in this test, so it has to arrive as an ordinary
    // byte.
    line->give({'z', 0x13});
    EXPECT_EQ(fossil(2, 0x03).h.ah & 0x01, 0x01);
    EXPECT_EQ(fossil(2, 0x0C).x.ax, 'z') << "peek leaves it";
    EXPECT_EQ(fossil(2, 0x02).x.ax, 'z');
    EXPECT_EQ(fossil(2, 0x02).x.ax, 0x13);
    // FFFFh can't be mistaken for a byte, since a received byte comes back with AH zero.
    EXPECT_EQ(fossil(2, 0x0C).x.ax, 0xFFFF);
    line->status.dcd = false;
    EXPECT_EQ(fossil(2, 0x03).h.al & 0x80, 0);
    EXPECT_EQ(fossil(2, 0x02).h.ah & 0x80, 0x80) << "no carrier: time-out, not a hang";
}

TEST_F(FossilFixture, FlowControlReachesTheLineAndReleaseStopsReceiving) {
    fossil(2, 0x04);
    fossil(2, 0x0F, 0x03);
    EXPECT_TRUE(line->flow_rts_cts);
    EXPECT_TRUE(line->flow_xon_xoff);
    fossil(2, 0x0F, 0x00);
    EXPECT_FALSE(line->flow_rts_cts);
    fossil(2, 0x05);
    line->give({'q'});
    // The driver fetches input while time passes, so without this delay the byte would still be in
    // the line even if the port were not released.
    pc::delay(10);
    EXPECT_EQ(line->incoming.size(), 1u) << "a released port takes nothing in";
}

// A caller's Ctrl-S or Ctrl-Q that came before the door turned flow control on is taken in
// with the port's first bytes; it must not wait there as a key.
TEST_F(FossilFixture, FlowBytesTakenInBeforeFlowControlIsOnAreNeverKeys) {
    line->give({0x13, 'a', 0x11, 0x13, 'b'});
    fossil(2, 0x04);
    fossil(2, 0x0F, 0x03);
    EXPECT_EQ(fossil(2, 0x02).x.ax, 'a');
    EXPECT_EQ(fossil(2, 0x02).x.ax, 'b');
    EXPECT_EQ(fossil(2, 0x0C).x.ax, 0xFFFF) << "nothing else waits";
    fossil(2, 0x0F, 0x02); // without XON/XOFF the bytes are data again
    line->give({0x13});
    EXPECT_EQ(fossil(2, 0x02).x.ax, 0x13);
}

TEST_F(FossilFixture, AnotherPortNumberLeavesTheRegistersAlone) {
    pc::REGS r{};
    // AH 04h with AL zero asks for initialisation of the eighth port, which the driver does not
    // serve. An answer would have replaced AX with 1954h.
    r.x.ax = 0x0400;
    r.x.dx = 7;
    pc::int86(0x14, &r, &r);
    EXPECT_EQ(r.x.ax, 0x0400);
    EXPECT_TRUE(line->dtr_changes.empty());
}

// Function 19h takes CX bytes from ES:DI, as many as the line has room for now, and says in
// AX how many it took; it never waits.
TEST_F(FossilFixture, BlockWriteTakesWhatTheLineTakesFromEsDi) {
    fossil(2, 0x04);
    EXPECT_EQ(write_block(2, 0x2000, 0x10, "block\xff", 6), 6);
    EXPECT_EQ(line->sent, (std::vector<std::uint8_t>{'b', 'l', 'o', 'c', 'k', 0xFF}));
    EXPECT_EQ(write_block(2, 0x2000, 0x10, "xyz", 2), 2) << "CX bytes, no more";
    EXPECT_EQ(line->sent.back(), 'y');

    line->room = false;
    EXPECT_EQ(write_block(2, 0x2000, 0, "full", 4), 0) << "a full line takes nothing";
    EXPECT_EQ(line->sent.size(), 8u);
    line->room = true;
    line->sent.clear();
    EXPECT_EQ(write_block(2, 0x2000, 0xFFFC, "wrapping", 8), 4) << "never past the segment's end";
    EXPECT_EQ(line->sent, (std::vector<std::uint8_t>{'w', 'r', 'a', 'p'}));
}

TEST_F(FossilFixture, ReceiveBufferFillsInTheBackgroundUpToItsSize) {
    fossil(2, 0x04);
    std::vector<std::uint8_t> bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i);
    line->give(bytes);
    pc::delay(5);
    // The driver's own methods count ports from 0, so 1 is the port called 2 elsewhere in the
    // test.
    EXPECT_EQ(pc::serial_devices(pc::machine()).fossil->waiting(1), pc::Fossil::kReceiveBuffer);
    // All 5000 bytes come back in order, so those beyond the buffer's size stayed in the line and
    // moved in as reads made room. Nothing was dropped when the buffer filled.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(fossil(2, 0x02).x.ax, bytes[i]) << i;
}

// On a host line with room to send, a byte sent with function 01h is one store into the line's
// buffer; what the program sees must be what the driver does on every other path.
struct FossilOnAHostLine : kel::test::SocketPair {
    void SetUp() override {
        SocketPair::SetUp();
        pc::Wiring w = pc::Wiring::detached();
        w.com[0] = "fd:" + std::to_string(ours);
        boot_test_machine(w);
        fossil(1, 0x04);
    }
    void TearDown() override {
        // The machine's line works on a descriptor of the socket pair, so the machine goes down
        // before the pair does.
        pc::shutdown();
        SocketPair::TearDown();
    }
    // What the caller has received so far, once the line has pushed its output out.
    std::string received() {
        pc::machine().sync();
        return peer_received();
    }
};

TEST_F(FossilOnAHostLine, EachByteSentComesBackWithTheStatusAndArrivesInOrder) {
    // Taken once before sending, this value stays right for the whole loop because the peer sends
    // nothing, carrier holds and there is still room.
    const std::uint16_t status = fossil(1, 0x03).x.ax;
    std::string text;
    for (int i = 0; i < 3000; ++i) { // more than one piece of the line's buffer
        text += char('A' + i % 26);
        ASSERT_EQ(fossil(1, 0x01, std::uint8_t(text.back())).x.ax, status) << i;
    }
    EXPECT_EQ(received(), text);
}

TEST_F(FossilOnAHostLine, StatusPollsBetweenBytesSentAreNotAWait) {
    // A door asks for the carrier before every character it sends: each send is news, so
    // the polls never pause. Polls with nothing sent between them do.
    const std::int64_t start = pc::machine().clock().now_us();
    for (int i = 0; i < 1000; ++i) {
        fossil(1, 0x03);
        fossil(1, 0x01, '.');
    }
    // Equality, not a tolerance: one pause in the thousand rounds would move the clock and fail
    // here.
    EXPECT_EQ(pc::machine().clock().now_us(), start);
    for (int i = 0; i < 1000; ++i)
        fossil(1, 0x03);
    EXPECT_GT(pc::machine().clock().now_us(), start);
    EXPECT_EQ(received(), std::string(1000, '.'));
}

TEST_F(FossilOnAHostLine, ABlockWriteStopsWhereTheLineIsFullAndTheRestFollowsInOrder) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += char('a' + i % 23);
    // Nobody reads: the line takes a bound's worth and then nothing.
    const std::uint16_t first = write_block(1, 0x3000, 0, text, std::uint16_t(text.size()));
    EXPECT_GT(first, 0);
    EXPECT_LT(first, text.size());
    EXPECT_EQ(write_block(1, 0x3000, first, text.substr(first), 100), 0);
    // The caller reads: the rest goes, each call taking up where the last one stopped.
    std::string got;
    std::size_t sent = first;
    for (int round = 0; got.size() < text.size() && round < 200; ++round) {
        if (sent < text.size())
            sent += write_block(1, 0x3000, 0, text.substr(sent),
                                std::uint16_t(std::min<std::size_t>(text.size() - sent, 4096)));
        got += received();
    }
    EXPECT_EQ(got, text);
}

TEST_F(FossilOnAHostLine, AHandlerPutOnTheVectorGetsTheBytesInstead) {
    fossil(1, 0x01, 'a');
    // Saved before the hook goes on, because getvect returns the new handler's address afterwards.
    const pc::far_proc driver = pc::getvect(0x14);
    std::string taken;
    pc::machine().hook_interrupt(0x14, [&](pc::REGS& r, pc::SREGS&) {
        if (r.h.ah == 0x01) taken += char(r.h.al);
        // A value the driver's status would not give, so seeing it in AX proves that the handler
        // answered the call.
        r.x.ax = 0x1234;
        return true;
    });
    const pc::far_proc handler = pc::getvect(0x14);
    EXPECT_EQ(fossil(1, 0x01, 'b').x.ax, 0x1234);
    EXPECT_EQ(taken, "b");
    pc::setvect(0x14, driver);
    fossil(1, 0x01, 'c');
    pc::setvect(0x14, handler); // and back: the vector is read at every call
    fossil(1, 0x01, 'd');
    fossil(1, 0x01, 'e');
    EXPECT_EQ(taken, "bde");
    EXPECT_EQ(received(), "ac");
}

TEST_F(FossilOnAHostLine, AReleasedPortIsTakenBackByTheNextByteSent) {
    fossil(1, 0x01, 'a');
    fossil(1, 0x05);
    pc::Fossil& driver = *pc::serial_devices(pc::machine()).fossil;
    // The byte stays in the socket while the port is released. Sending 'b' takes the port back,
    // and only then is 'z' read in, which makes the count of waiting bytes go from 0 to 1.
    ASSERT_EQ(::write(peer, "z", 1), 1);
    pc::delay(5);
    EXPECT_EQ(driver.waiting(0), 0u) << "a released port takes nothing in";
    fossil(1, 0x01, 'b');
    pc::delay(5);
    EXPECT_EQ(driver.waiting(0), 1u) << "the driver has the port again";
    EXPECT_EQ(received(), "ab");
}

} // namespace
