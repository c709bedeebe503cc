/*
 * Drives the door's serial routines against a simulated PC and checks both what they return and
 * what reaches the registers, the driver and the caller's line. SerialRig(false) gives a machine
 * without a FOSSIL driver, where opening a port hooks an interrupt and programs the UART;
 * SerialRig(true) supplies a driver behind int 14h and records each call to it. The routines share
 * globals such as port_open, base, TDFOSSIL and TDBaudRate, so a test sets those it depends on
 * before it opens the port. Settings, text and carrier are then checked with the port open,
 * closed, used by a local caller, or wired to a line that does not exist.
 */
#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/modem.h"
#include "kit/door/serial.h"
#include "platform/dos.h"
#include "tests/support/serial_fixture.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kel::test::bytes_of;
using kel::test::SerialRig;

// One port and interrupt line, with the values the open must derive from them. A nonstandard of 0
// means the port's standard line.
struct LineCase {
    int port;
    int nonstandard;
    // pic is the command port of the interrupt controller that serves the line; its mask register
    // is one above, at pic + 1.
    std::uint16_t base, vector, pic;
    std::uint8_t mask;
};

// Every port on its standard line, and COM1..COM4 on each of the lines 1 to 15.
std::vector<LineCase> line_cases() {
    const std::uint16_t bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    const int standard[4] = {4, 3, 4, 3};
    std::vector<LineCase> v;
    for (int p = 1; p <= 4; ++p) {
        int l = standard[p - 1];
        v.push_back({p, 0, bases[p - 1], std::uint16_t(l + 8), 0x20, std::uint8_t(1u << l)});
        for (int n = 1; n <= 15; ++n)
            v.push_back({p, n, bases[p - 1], std::uint16_t(n < 8 ? n + 8 : n + 0x68),
                         std::uint16_t(n < 8 ? 0x20 : 0xA0), std::uint8_t(1u << (n % 8))});
    }
    return v;
}

TEST(CommOpen, HooksTheLineOfEveryPortAndSetsTheUartUp) {
    for (const LineCase& c : line_cases()) {
        SCOPED_TRACE(testing::Message() << "COM" << c.port << " line " << c.nonstandard);
        SerialRig rig(false);
        TDNonStandardIRQ = std::int16_t(c.nonstandard);
        int line = c.nonstandard ? c.nonstandard : (c.port % 2 ? 4 : 3);
        rig.uart(c.port).set_irq_line(line); // the card is jumpered to the line given
        pc::far_proc before = pc::getvect(c.vector);
        // The line's bit is forced on, so the line starts out masked. Otherwise the later check
        // that opening clears the bit could pass without the open doing anything.
        std::uint8_t mask_before = pc::inportb(c.pic + 1) | c.mask;
        pc::outportb(c.pic + 1, mask_before);

        TDCommOpen(c.port);
        ASSERT_EQ(port_open, 1);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(irq, c.vector);
        EXPECT_EQ(pic_address, c.pic);
        EXPECT_EQ(pic_mask, c.mask);
        EXPECT_EQ(ATIRQ, c.pic == 0xA0 ? 1 : 0);
        EXPECT_EQ(oldvect, before);
        EXPECT_EQ(pc::getvect(c.vector), pc::machine().routine_for(handler));
        // Opening may clear its own bit alone; the other lines' bits belong to other devices.
        EXPECT_EQ(pc::inportb(c.pic + 1), mask_before & ~c.mask);
        // Bit 0 enables the received-data interrupt and no other source.
        EXPECT_EQ(pc::inportb(c.base + 1), 0x01);
        // 0x0B is DTR, RTS and OUT2. On a PC, OUT2 gates the UART's interrupt onto the bus, so
        // without it the handler would not run.
        EXPECT_EQ(pc::inportb(c.base + 4) & 0x0B, 0x0B);
        // The same value that TDCommSetFIFO(14) writes: FIFO on, trigger level 14.
        EXPECT_EQ(rig.uart(c.port).fifo_control(), 0xC1);

        // A byte from the caller runs the handler, which acknowledges at the right controllers.
        auto& pic = *rig.devices->pic;
        // Counts are taken before the byte arrives because the checks below compare against them,
        // not against fixed totals.
        int master_eoi = pic.master().eoi_count(), slave_eoi = pic.slave().eoi_count();
        rig.line(c.port).give({'k'});
        rig.pump();
        EXPECT_EQ(TDCommKeyPressed(), 1);
        EXPECT_EQ(TDCommGetch(), 'k');
        EXPECT_GT(pic.master().eoi_count(), master_eoi);
        if (c.pic == 0xA0)
            EXPECT_GT(pic.slave().eoi_count(), slave_eoi);
        else
            EXPECT_EQ(pic.slave().eoi_count(), slave_eoi);
        // A bit left in service would hold back further interrupts of the same or lower priority.
        EXPECT_EQ(pic.master().in_service(), 0);
        EXPECT_EQ(pic.slave().in_service(), 0);

        TDCommClose();
        EXPECT_EQ(port_open, 0);
        // The whole mask comes back, including the line's own bit that was set before the open.
        EXPECT_EQ(pc::inportb(c.pic + 1), mask_before);
        EXPECT_EQ(pc::getvect(c.vector), before);
        EXPECT_EQ(pc::inportb(c.base + 1), 0x00);
        // Modems commonly hang up when DTR falls, so closing the port must not take the caller's
        // connection with it.
        EXPECT_EQ(pc::inportb(c.base + 4) & 0x0B, 0x01) << "DTR stays up, RTS and OUT2 drop";
        EXPECT_TRUE(rig.line(c.port).dtr);
        EXPECT_EQ(rig.uart(c.port).fifo_control(), 0x00);
    }
}

TEST(CommOpen, OpensOnceAndOnlyPortsOneToFour) {
    SerialRig rig(false);
    for (int bad : {0, 5, -1}) {
        TDCommOpen(bad);
        EXPECT_EQ(port_open, 0);
    }
    TDCommOpen(2);
    TDCommOpen(1); // already open: nothing changes
    EXPECT_EQ(base, 0x2F8);
    TDCommClose();
    // A second close must be harmless.
    TDCommClose();
    EXPECT_EQ(port_open, 0);
}

TEST(CommSetBaudRate, ProgramsTheDivisorAndKeepsTheLineControl) {
    // The divisor is 115200 / rate, so 2400 gives 48. Keep 1200 last: the check after the loop
    // expects its divisor.
    const std::pair<std::int32_t, std::uint16_t> cases[] = {
        {2400, 48}, {19200, 6}, {38400, 3}, {115200, 1}, {57600, 2}, {300, 384}, {1200, 96}};
    SerialRig rig(false);
    TDCommOpen(1);
    TDCommSetDataFormat(7, 1, 1);
    for (auto [rate, divisor] : cases) {
        SCOPED_TRACE(rate);
        TDCommSetBaudRate(rate);
        EXPECT_EQ(rig.uart().divisor(), divisor);
        // 0x1A is 7 data bits, even parity, one stop bit. Reaching the divisor needs bit 7 of this
        // register set, so reading 0x1A back shows that the bit was cleared again and the format
        // survived.
        EXPECT_EQ(pc::inportb(0x3F8 + 3), 0x1A);
        EXPECT_EQ(rig.line().formats.back().bps, 115200 / divisor);
    }
    // A rate of 0 has no divisor; the 96 left by the 1200 case must stay.
    TDCommSetBaudRate(0);
    EXPECT_EQ(rig.uart().divisor(), 96);
}

TEST(CommSetDataFormat, WritesTheLineControlValueOrNothingWhenOutOfRange) {
    struct Case {
        int bits, parity, stop;
        int lcr; // -1: unchanged
    };
    // The value is bits - 5, plus 0x04 for two stop bits, 0x08 for parity and 0x10 for even
    // parity. So 6, 1, 2 gives 0x01 + 0x04 + 0x08 + 0x10 = 0x1D. Parity 1 is even, 2 is odd.
    const Case cases[] = {{8, 0, 1, 0x03}, {7, 1, 1, 0x1A}, {8, 2, 2, 0x0F}, {5, 0, 1, 0x00},
                          {6, 1, 2, 0x1D}, {9, 0, 1, -1},   {8, 3, 1, -1},   {8, 0, 3, -1},
                          {4, 0, 1, -1},   {8, -1, 1, -1},  {8, 0, 0, -1}};
    SerialRig rig(false);
    TDCommOpen(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << c.parity << c.stop);
        pc::outportb(0x3F8 + 3, 0x43); // break bit set: a real write clears it
        TDCommSetDataFormat(c.bits, c.parity, c.stop);
        EXPECT_EQ(pc::inportb(0x3F8 + 3), c.lcr < 0 ? 0x43 : c.lcr);
    }
}

TEST(CommSetFIFO, WritesTheFifoControlValues) {
    // Levels other than 1, 4, 8 and 14 give 0x00, which turns the FIFO off; 5 is not rounded to a
    // neighbour.
    const std::pair<int, std::uint8_t> cases[] = {{1, 0x01},  {4, 0x41}, {8, 0x81},
                                                  {14, 0xC1}, {0, 0x00}, {5, 0x00}};
    SerialRig rig(false);
    TDCommOpen(1);
    for (auto [level, value] : cases) {
        TDCommSetFIFO(level);
        EXPECT_EQ(rig.uart().fifo_control(), value) << level;
    }
}

TEST(CommSetPort, RateThenFormatOnlyWhenOpen) {
    SerialRig rig(false);
    TDCommSetPort(2400, 7, 1, 1);
    EXPECT_TRUE(rig.line().formats.empty());
    TDCommOpen(1);
    TDCommSetPort(2400, 7, 1, 1);
    // The last format recorded holds both settings, so neither step undid the other.
    EXPECT_EQ(rig.line().formats.back(), (pc::LineFormat{2400, 7, 'E', 1}));
}

TEST(CommFossil, DetectionReadsTheSignatureBehindInt14) {
    {
        SerialRig rig(true);
        // Preset to the opposite of the expected result, so the check shows that detection writes
        // the flag as well as returning it.
        TDFOSSIL = 0;
        EXPECT_EQ(TDDetectFOSSIL(), 1);
        EXPECT_EQ(TDFOSSIL, 1);
    }
    SerialRig rig(false);
    TDFOSSIL = 1;
    EXPECT_EQ(TDDetectFOSSIL(), 0);
    EXPECT_EQ(TDFOSSIL, 0);
}

TEST(CommFossil, OpenCloseAndDtrAreDriverCallsWithTheirRegisters) {
    SerialRig rig(true);
    TDCommOpen(3);
    ASSERT_EQ(rig.fossil_calls.size(), 2u);
    EXPECT_EQ(rig.fossil_calls[0].h.ah, 0x04);
    EXPECT_EQ(rig.fossil_calls[0].x.bx, 0);
    // The driver counts ports from 0, so COM3 is 2.
    EXPECT_EQ(rig.fossil_calls[0].x.dx, 2);
    EXPECT_EQ(rig.fossil_calls[1].h.ah, 0x0F);
    // Bit 0 asks for XON/XOFF and bit 1 for RTS/CTS; the line's two flow flags below confirm both.
    EXPECT_EQ(rig.fossil_calls[1].h.al, 3);
    EXPECT_EQ(rig.fossil_calls[1].x.dx, 2);
    EXPECT_TRUE(rig.line(3).flow_rts_cts);
    EXPECT_TRUE(rig.line(3).flow_xon_xoff);
    EXPECT_EQ(port_open, 1);
    EXPECT_EQ(base, 0) << "the UART is not touched";

    rig.fossil_calls.clear();
    TDCommSetDTR(0);
    TDCommSetDTR(1);
    TDCommSetDataFormat(7, 1, 1);
    TDCommSetFIFO(14);
    TDCommClose();
    // Five routines ran but three calls are expected: with a driver, the data format and FIFO
    // settings make none.
    ASSERT_EQ(rig.fossil_calls.size(), 3u);
    EXPECT_EQ(rig.fossil_calls[0].x.ax, 0x0600);
    EXPECT_EQ(rig.fossil_calls[1].x.ax, 0x0601);
    EXPECT_EQ(rig.fossil_calls[2].h.ah, 0x05);
    EXPECT_EQ(rig.fossil_calls[2].x.dx, 2);
    // The first true comes from the open and the next two from TDCommSetDTR. Closing adds no
    // entry, so DTR stays up here too.
    EXPECT_EQ(rig.line(3).dtr_changes, (std::vector<bool>{true, false, true}));
}

TEST(CommFossil, RatesInTheCodeTableAreSetOthersLeftAlone) {
    // The top three bits of the code select the rate and the low 0x03 means 8 data bits, no
    // parity, one stop bit: 2400 is 0xA0 + 0x03. A code of -1 means that no driver call may be
    // made.
    const std::pair<std::int32_t, int> cases[] = {
        {300, 0x43},   {1200, 0x83},  {2400, 0xA3}, {4800, 0xC3}, {9600, 0xE3},
        {19200, 0x03}, {38400, 0x23}, {57600, -1},  {600, -1},    {115200, -1}};
    SerialRig rig(true);
    TDCommOpen(1);
    for (auto [rate, code] : cases) {
        SCOPED_TRACE(rate);
        rig.fossil_calls.clear();
        rig.line().formats.clear();
        TDCommSetBaudRate(rate);
        if (code < 0) {
            EXPECT_TRUE(rig.fossil_calls.empty());
            continue;
        }
        ASSERT_EQ(rig.fossil_calls.size(), 1u);
        EXPECT_EQ(rig.fossil_calls[0].h.ah, 0x00);
        EXPECT_EQ(rig.fossil_calls[0].h.al, code);
        EXPECT_EQ(rig.line().formats.back(), (pc::LineFormat{rate, 8, 'N', 1}));
    }
}

TEST(CommFossil, BytesFlowBothWaysAndCarrierIsTheStatusBit) {
    SerialRig rig(true);
    TDCommOpen(1);
    // The 0xFF byte checks that a character above 127 arrives unchanged.
    TDCommPuts("hi\xff");
    EXPECT_EQ(rig.line().sent, bytes_of("hi\xff"));
    EXPECT_EQ(TDCommKeyPressed(), 0);
    rig.line().give({'y', 0x13});
    EXPECT_EQ(TDCommKeyPressed(), 1);
    EXPECT_EQ(TDCommGetch(), 'y');
    EXPECT_EQ(TDCommGetch(), 0x13) << "the driver does its own flow control below";
    EXPECT_EQ(TDCommIsCarrier(), 1);
    rig.line().status.dcd = false;
    EXPECT_EQ(TDCommIsCarrier(), 0);
    EXPECT_EQ(TDCommGetch(), 0) << "a receive time-out gives 0";
}

// The calls of int 14h function `ah` among what the driver was asked.
std::size_t calls_of(const SerialRig& rig, std::uint8_t ah) {
    std::size_t n = 0;
    for (const pc::REGS& r : rig.fossil_calls)
        n += r.h.ah == ah;
    return n;
}

// A driver with the block write gets text in blocks; one whose highest function is below it
// gets each byte through function 01h. Either way the caller receives the text as it stands.
TEST(CommFossil, TextGoesInBlocksWhereTheDriverHasThem) {
    std::string text;
    // The values run from 1 to 255 and skip 0, which would end the string early.
    for (int i = 0; i < 10000; ++i)
        text += char(1 + i % 255);
    for (std::uint8_t highest : {0x19, 0x0F}) {
        SCOPED_TRACE(int(highest));
        SerialRig rig(true);
        pc::Fossil* driver = rig.devices->fossil;
        const pc::far_proc spy = pc::getvect(0x14);
        const std::uint8_t code[] = {0xEB, 0x07, 0x90, 0x90, 0x90, 0x90, 0x54, 0x19, highest};
        pc::setvect(0x14, pc::machine().add_routine(
                              [&rig, driver, highest](pc::REGS& r, pc::SREGS& s) {
                                  // Recorded before the driver runs, because the driver can change
                                  // the registers and the log must show what the door passed.
                                  rig.fossil_calls.push_back(r);
                                  driver->call(r, s);
                                  // The answer to the open must name the same highest function as
                                  // the bytes behind the routine.
                                  if (r.x.ax == 0x1954) r.h.bl = highest;
                              },
                              code));
        TDCommOpen(1);
        // Drops the calls made by the open, so the counts cover the text alone.
        rig.fossil_calls.clear();
        TDCommPuts(text.c_str());
        EXPECT_EQ(rig.line().sent, bytes_of(text.c_str()));
        if (highest >= 0x19) {
            // 10000 bytes go as 4096 + 4096 + 1808.
            EXPECT_EQ(calls_of(rig, 0x19), 3u) << "4 KiB at a time";
            EXPECT_EQ(calls_of(rig, 0x01), 0u);
        } else {
            EXPECT_EQ(calls_of(rig, 0x19), 0u);
            EXPECT_EQ(calls_of(rig, 0x01), text.size());
        }
        // The replacement routine refers to this turn's rig, which is destroyed at the end of the
        // turn, so the vector must not keep pointing to it.
        pc::setvect(0x14, spy);
    }
}

// A block the line takes only part of: the next byte waits for room as a byte sent alone
// does, and the rest follows; a caller who hangs up meanwhile takes the rest with him.
TEST(CommFossil, AFullLineWaitsForRoomAndAHangUpEndsTheText) {
    SerialRig rig(true);
    TDCommOpen(1);
    kel::test::FakeLine& line = rig.line();
    line.room = false;
    // Room comes while the driver waits to send a byte alone.
    line.on_look = [&rig](kel::test::FakeLine& l) {
        // The rig records a call before the driver carries it out, so the last entry is the call
        // now waiting.
        if (!rig.fossil_calls.empty() && rig.fossil_calls.back().h.ah == 0x01) l.room = true;
    };
    rig.fossil_calls.clear();
    TDCommPuts("abc");
    EXPECT_EQ(line.sent, bytes_of("abc"));
    // The block of 3 finds no room, 'a' then goes alone and waits, and the remaining 2 bytes go as
    // a block again.
    ASSERT_EQ(rig.fossil_calls.size(), 3u);
    EXPECT_EQ(rig.fossil_calls[0].h.ah, 0x19);
    EXPECT_EQ(rig.fossil_calls[0].x.cx, 3);
    EXPECT_EQ(rig.fossil_calls[1].x.ax, 0x0100 | 'a');
    EXPECT_EQ(rig.fossil_calls[2].h.ah, 0x19);
    EXPECT_EQ(rig.fossil_calls[2].x.cx, 2);

    // Nothing will make room any more, so the lost carrier is what has to end the wait.
    line.on_look = nullptr;
    line.room = false;
    line.status.dcd = false;
    TDCommPuts("gone");
    EXPECT_EQ(line.sent, bytes_of("abc")) << "dropped, as on a dead wire, without a hang";
}

TEST(CommLocal, ALocalCallerExchangesNothingOnEitherPath) {
    for (bool fossil : {false, true}) {
        SCOPED_TRACE(fossil);
        SerialRig rig(fossil);
        // A rate of 0 marks the caller as local.
        TDBaudRate = 0;
        TDCommOpen(1);
        EXPECT_EQ(port_open, 1);
        // A waiting byte and a dropped carrier would both show below if the line were consulted.
        rig.line().give({'x'});
        rig.line().status.dcd = false;
        rig.pump();
        // Counted after the open, which may call the driver itself; from here on the count must
        // not grow.
        std::size_t calls = rig.fossil_calls.size();
        EXPECT_EQ(TDCommIsCarrier(), 1);
        EXPECT_EQ(TDCommKeyPressed(), 0);
        EXPECT_EQ(TDCommGetch(), 0);
        TDCommPutch('a');
        TDCommPuts("bc");
        TDCommSetDTR(0);
        EXPECT_TRUE(rig.line().sent.empty());
        EXPECT_EQ(rig.fossil_calls.size(), calls);
        EXPECT_TRUE(rig.line().dtr);
    }
}

TEST(CommClosed, ARemoteDoorWithoutAPortTouchesNoHardware) {
    for (bool fossil : {false, true}) {
        SCOPED_TRACE(fossil);
        SerialRig rig(fossil);
        // Port 7 is refused, so port_open stays 0 and the calls below run without a port.
        TDCommOpen(7);
        rig.line().give({'x'});
        // Without an open port the carrier counts as present, unlike an open port whose line is
        // missing, which reports 0.
        EXPECT_EQ(TDCommIsCarrier(), 1);
        EXPECT_EQ(TDCommKeyPressed(), 0);
        EXPECT_EQ(TDCommGetch(), 0);
        TDCommPuts("abc");
        TDCommSetBaudRate(2400);
        TDCommSetDataFormat(8, 0, 1);
        TDCommSetDTR(0);
        EXPECT_TRUE(rig.fossil_calls.empty());
        // All four ports are checked, since a stray access could land on any of them.
        for (int p = 1; p <= 4; ++p) {
            EXPECT_TRUE(rig.line(p).sent.empty());
            EXPECT_TRUE(rig.line(p).formats.empty());
            EXPECT_TRUE(rig.line(p).dtr_changes.empty());
        }
    }
}

// A COM item whose line cannot be opened: the door runs as if the caller's line were gone,
// on either path, without waiting on it.
TEST(CommMissingLine, NothingIsSentAndNothingWaitedForOnEitherPath) {
    const char* items[] = {"", "fd:abc", "telnet:-1", "fd:987", "/nonexistent/tty", "/dev/null"};
    for (bool fossil : {false, true})
        for (const char* item : items) {
            SCOPED_TRACE(testing::Message()
                         << (fossil ? "FOSSIL " : "UART ") << '"' << item << '"');
            pc::Wiring w = pc::Wiring::detached();
            w.com[0] = item;
            w.fossil = fossil;
            pc::FakeTime& time = kel::test::boot_test_machine(w);
            // This test boots the machine itself for each item, so it resets the globals by hand.
            // A port_open left at 1 would turn TDCommOpen into a no-op.
            port_open = 0;
            base = 0;
            tx_rts = tx_xon = 1;
            tx_xonoff = 0;
            TDBaudRate = 9600;
            // Detection must come before the open, which takes the driver or the UART path
            // according to its result.
            TDDetectFOSSIL();
            TDCommOpen(1);
            // Time is read from the fake clock, so the limit of one second measures simulated
            // waiting and not the speed of the test run.
            std::int64_t t0 = time.monotonic_us();
            TDCommPuts("hello");
            TDCommModemString("AT^M");
            EXPECT_LT(time.monotonic_us() - t0, 1'000'000) << "only the modem string's pauses";
            EXPECT_EQ(TDCommIsCarrier(), 0);
            EXPECT_EQ(TDCommKeyPressed(), 0);
            TDCommClose();
        }
}

} // namespace
