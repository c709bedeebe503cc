/*
 * Exercises the port code that talks to the UART directly, over a simulated line. Received bytes
 * go from the line through rig.pump() into a ring read by TDCommGetch, while TDCommPutch8250 waits
 * for the line to be ready before it sends. The tests change the flow control globals tx_xon,
 * tx_xonoff and tx_rts, and measure waiting on the machine's clock instead of real time. Port 1
 * has to be open before a test body runs, which the fixture's SetUp sees to.
 */
#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/serial.h"
#include "platform/dos.h"
#include "tests/support/serial_fixture.h"

#include <gtest/gtest.h>

namespace {

using kel::test::FakeLine;
using kel::test::SerialRig;

struct SerialFixture : ::testing::Test {
    SerialRig rig{false};
    void SetUp() override { TDCommOpen(1); }
};

TEST_F(SerialFixture, RingHolds1023WaitingBytesAndGivesThemBackInOrder) {
    tx_xon = 0; // every byte value is data
    std::vector<std::uint8_t> bytes(1023);
    // Adding i / 256 makes each block of 256 differ from the last: byte 0 is 0 and byte 256 is 1,
    // so bytes out of place by a whole block are noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 7 + i / 256);
    rig.line().give(bytes);
    rig.pump();
    EXPECT_EQ(TDCommKeyPressed(), 1);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(TDCommGetch(), bytes[i]) << i;
    EXPECT_EQ(TDCommKeyPressed(), 0);
    // -1 means that nothing waits, which no byte value can be mistaken for.
    EXPECT_EQ(TDCommGetch8250(), -1);
}

TEST_F(SerialFixture, OverrunKeepsWhatWaitsAndBothIndicesInsideTheRing) {
    tx_xon = 0;
    // The ring wraps first, so the overrun happens across the end of the buffer.
    rig.line().give(std::vector<std::uint8_t>(600, '.'));
    rig.pump();
    for (int i = 0; i < 600; ++i)
        TDCommGetch();
    std::vector<std::uint8_t> bytes(1100);
    // Values repeat every 251 bytes, which does not divide 1024, so a byte overwritten one full
    // ring later would differ from the expected one.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i % 251);
    rig.line().give(bytes);
    rig.pump();
    EXPECT_LT(eibuff, 1024);
    EXPECT_LT(sibuff, 1024);
    // Of 1100 bytes 1023 fit. The 77 newest are lost, and those already waiting stay in order.
    for (std::size_t i = 0; i < 1023; ++i)
        ASSERT_EQ(TDCommGetch(), bytes[i]) << i;
    EXPECT_EQ(TDCommGetch8250(), -1) << "the bytes that found the ring full are lost";
}

TEST_F(SerialFixture, XonXoffPausesSendingAndNeverReachesTheRing) {
    struct Case {
        const char* name;
        std::uint8_t resume; // what the caller sends to let the door go on
        // Takes the place of the resuming byte; resume is then unused.
        bool drop_carrier;
        bool stored; // the resuming byte is data
    };
    const Case cases[] = {{"XON", 0x11, false, false},
                          {"any other byte", 'z', false, true},
                          {"carrier loss", 0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.line().give({0x13});
        rig.pump();
        ASSERT_EQ(tx_xonoff, 1);
        EXPECT_EQ(TDCommKeyPressed(), 0);
        FakeLine& l = rig.line();
        l.sent.clear();
        int looks = 0;
        // Runs whenever the sender looks at the line. The 200th look proves that it is really
        // waiting, and then lifts the pause from inside the wait.
        l.on_look = [&](FakeLine& line) {
            if (++looks != 200) return;
            EXPECT_TRUE(line.sent.empty()) << "nothing goes out while paused";
            if (c.drop_carrier)
                line.status.dcd = false;
            else
                line.give({c.resume});
        };
        EXPECT_EQ(TDCommPutch8250('A'), 'A');
        // The callback refers to variables of this round, so it must be gone before they are.
        l.on_look = nullptr;
        EXPECT_GE(looks, 200);
        EXPECT_EQ(l.sent, (std::vector<std::uint8_t>{'A'}));
        rig.pump();
        EXPECT_EQ(TDCommKeyPressed(), c.stored ? 1 : 0);
        if (c.stored) {
            EXPECT_EQ(TDCommGetch(), c.resume);
        }
        // Carrier loss ends the wait without clearing the pause, so the flag is reset by hand
        // below for the next case.
        if (c.drop_carrier) {
            EXPECT_EQ(tx_xonoff, 1);
        }
        tx_xonoff = 0;
        l.status.dcd = true;
    }
}

// A caller who pauses and goes quiet (or whose XON was lost) holds the sender only for one
// transmit budget; then the pause is dropped, and later characters go out at once.
TEST_F(SerialFixture, APauseNeverLiftedEndsAfterTheTransmitBudget) {
    rig.line().give({0x13});
    rig.pump();
    ASSERT_EQ(tx_xonoff, 1);
    rig.line().sent.clear();
    double t0 = rig.seconds();
    EXPECT_EQ(TDCommPutch8250('A'), 'A');
    // 2160 ticks at 18.2 a second are about 119 seconds. The character is then sent after all,
    // unlike on a line that never becomes ready.
    EXPECT_NEAR(rig.seconds() - t0, 2160 / 18.2, 1.0);
    EXPECT_EQ(tx_xonoff, 0);
    double t1 = rig.seconds();
    // Would take a second full budget if the pause were still in force.
    EXPECT_EQ(TDCommPutch8250('B'), 'B');
    EXPECT_LT(rig.seconds() - t1, 0.1);
    EXPECT_EQ(rig.line().sent, (std::vector<std::uint8_t>{'A', 'B'}));
}

TEST_F(SerialFixture, WithXonXoffOffTheyAreDataAndNeverPauseSending) {
    tx_xon = 0;
    rig.line().give({0x13, 'a', 0x11});
    rig.pump();
    EXPECT_EQ(tx_xonoff, 0);
    EXPECT_EQ(TDCommGetch(), 0x13);
    EXPECT_EQ(TDCommGetch(), 'a');
    EXPECT_EQ(TDCommGetch(), 0x11);
    // The 0x11 above could have lifted a pause again; a lone 0x13 shows that none begins.
    rig.line().give({0x13});
    rig.pump();
    EXPECT_EQ(TDCommPutch8250('B'), 'B');
    EXPECT_EQ(rig.line().sent.back(), 'B');
}

TEST_F(SerialFixture, TransmitBudgetGivesUpWhenTheLineNeverBecomesReady) {
    struct Case {
        const char* name;
        bool cts, room;
    };
    for (Case c :
         {Case{"CTS never comes", false, true}, Case{"transmitter never empties", true, false}}) {
        SCOPED_TRACE(c.name);
        rig.line().status.cts = c.cts;
        rig.line().room = c.room;
        rig.line().sent.clear();
        double start = rig.seconds();
        // 0 reports that the character was given up, and nothing of it may reach the line.
        EXPECT_EQ(TDCommPutch8250('Q'), 0);
        EXPECT_TRUE(rig.line().sent.empty());
        // 2160 BIOS ticks: about two minutes of the machine's clock.
        EXPECT_NEAR(rig.seconds() - start, 2160 / 18.2065, 1.0);
        // Both conditions are restored so that the next case fails for its own reason alone.
        rig.line().status.cts = true;
        rig.line().room = true;
    }
    tx_rts = 0;
    rig.line().status.cts = false;
    EXPECT_EQ(TDCommPutch8250('R'), 'R') << "CTS is ignored when tx_rts is 0";
}

TEST_F(SerialFixture, EveryCharacterRaisesDtrRtsAndOut2Again) {
    pc::outportb(0x3F8 + 4, 0x00);
    EXPECT_FALSE(rig.line().dtr);
    TDCommPutch('x');
    // 0x0B is DTR (1), RTS (2) and OUT2 (8) in the modem control register; sending must set all
    // three again after they were cleared.
    EXPECT_EQ(pc::inportb(0x3F8 + 4) & 0x0B, 0x0B);
    EXPECT_TRUE(rig.line().dtr);
    EXPECT_EQ(rig.line().sent.back(), 'x');
}

TEST_F(SerialFixture, CarrierIsTheModemStatusBit) {
    EXPECT_EQ(TDCommIsCarrier(), 1);
    rig.line().status.dcd = false;
    EXPECT_EQ(TDCommIsCarrier(), 0);
    rig.line().status.dcd = true;
    TDCommSetDTR(0);
    EXPECT_FALSE(rig.line().dtr);
    // Only DTR (1) is dropped; RTS (2) and OUT2 (8) make up 0x0A.
    EXPECT_EQ(pc::inportb(0x3F8 + 4) & 0x0A, 0x0A) << "the other bits are kept";
}

} // namespace
