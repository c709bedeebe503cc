/*
 * Runs the modem routines against a fake serial line, once through each way of reaching the port,
 * and checks the bytes sent, the DTR changes and the time taken on the rig's clock. The line's
 * on_look callback plays the far end: it watches what has gone out or how DTR stands, then answers
 * or drops carrier. Every test starts with the port opened by the fixture. The line keeps logging
 * throughout a test, so its logs are cleared just before the call whose output is compared.
 */
#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/modem.h"
#include "kit/door/serial.h"
#include "platform/dos.h"
#include "tests/support/serial_fixture.h"

#include <gtest/gtest.h>

namespace {

using kel::test::bytes_of;
using kel::test::FakeLine;
using kel::test::SerialRig;

// Both ways of reaching the port.
struct ModemFixture : ::testing::TestWithParam<bool> {
    SerialRig rig{GetParam()};
    void SetUp() override { TDCommOpen(1); }
    FakeLine& line() { return rig.line(); }
    // Milliseconds after `t0` at which each byte went out.
    std::vector<long> sent_ms(std::int64_t t0) {
        std::vector<long> v;
        // Send times are in microseconds, and the division drops any fraction of a millisecond.
        for (auto us : line().sent_at_us)
            v.push_back(long((us - t0) / 1000));
        return v;
    }
};

TEST_P(ModemFixture, ModemStringNotationSendsControlsAndPauses) {
    struct Case {
        const char* text;
        std::vector<std::uint8_t> bytes;
        std::vector<long> at_ms; // when each byte is sent
        long total_ms;
    };
    // Each byte is followed by 50 ms, so the three bytes of "AT^M" take 150 in total. A tilde
    // sends nothing and waits 500, which puts the A of "~A" at 500 and the end at 550. The lone
    // caret ending "^[x^" sends no byte but still takes its 50 ms.
    const Case cases[] = {
        {"AT^M", {'A', 'T', 13}, {0, 50, 100}, 150},
        {"~A", {'A'}, {500}, 550},
        {"^[x^", {27, 'x'}, {0, 50}, 150},
        {"", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        line().sent.clear();
        line().sent_at_us.clear();
        std::int64_t t0 = rig.time->monotonic_us();
        TDCommModemString(c.text);
        EXPECT_EQ(line().sent, c.bytes);
        EXPECT_EQ(sent_ms(t0), c.at_ms);
        EXPECT_EQ((rig.time->monotonic_us() - t0) / 1000, c.total_ms);
    }
    // A rate of 0 means a local caller, for whom the string must not reach the line.
    TDBaudRate = 0;
    line().sent.clear();
    TDCommModemString("ATZ^M");
    EXPECT_TRUE(line().sent.empty());
}

TEST_P(ModemFixture, HangUpWithAModemThatDropsCarrierSoonAfterDtrFalls) {
    std::int64_t dtr_fell = -1;
    line().on_look = [&](FakeLine& l) {
        std::int64_t now = rig.time->monotonic_us();
        if (!l.dtr && dtr_fell < 0) dtr_fell = now;
        // Carrier goes two seconds after the first look that finds DTR low; -1 means it has not
        // fallen yet.
        if (dtr_fell >= 0 && now - dtr_fell >= 2000000) l.status.dcd = false;
    };
    line().sent.clear();
    line().dtr_changes.clear();
    TDHangUp();
    EXPECT_EQ(line().dtr_changes, (std::vector<bool>{false, true}));
    EXPECT_TRUE(line().sent.empty()) << "no modem string";
    // Well short of the ten seconds allowed: the wait must end as soon as carrier is gone.
    EXPECT_NEAR(double(rig.time->monotonic_us() - dtr_fell) / 1e6, 2.0, 0.2);
    EXPECT_EQ(TDCommIsCarrier(), 0);
}

TEST_P(ModemFixture, HangUpWithAModemThatIgnoresDtrSendsTheEscapeAndHangUpCommand) {
    line().sent.clear();
    line().dtr_changes.clear();
    std::int64_t t0 = rig.time->monotonic_us();
    TDHangUp();
    EXPECT_EQ(line().sent, bytes_of("+++ATH0\r"));
    std::vector<long> at = sent_ms(t0);
    ASSERT_EQ(at.size(), 8u);
    // 10 s with DTR down, then 1.5 s, "+++" 50 ms apart, 1.5 s, "ATH0^M" 50 ms apart.
    EXPECT_NEAR(at[0], 11500, 150);
    EXPECT_EQ(at[1] - at[0], 50);
    EXPECT_EQ(at[2] - at[1], 50);
    // The last plus has its own 50 ms before the 1.5 s pause begins.
    EXPECT_EQ(at[3] - at[2], 50 + 1500);
    EXPECT_EQ(at[7] - at[3], 200);
    double total = double(rig.time->monotonic_us() - t0) / 1e6;
    // Three pluses take 0.15 s and the five command bytes 0.25 s. Carrier never drops here, so a
    // second full ten-second wait follows, 23.4 s in all.
    EXPECT_NEAR(total, 10 + 1.5 + 0.15 + 1.5 + 0.25 + 10, 0.2);
    EXPECT_EQ(line().dtr_changes, (std::vector<bool>{false, true}));
}

TEST_P(ModemFixture, HangUpDoesNothingLocallyOrWithoutCarrier) {
    // Each condition is tried alone: first a local caller with carrier up, then a remote rate with
    // carrier down.
    for (int variant = 0; variant < 2; ++variant) {
        line().dtr_changes.clear();
        TDBaudRate = variant == 0 ? 0 : 9600;
        line().status.dcd = variant == 0;
        std::int64_t t0 = rig.time->monotonic_us();
        TDHangUp();
        EXPECT_TRUE(line().dtr_changes.empty());
        EXPECT_LT(rig.time->monotonic_us() - t0, 100000);
    }
}

TEST_P(ModemFixture, AnsiProbeReadsTheWholePositionReport) {
    TDBaudRate = 9600;
    line().give(bytes_of("stale"));
    rig.pump();
    line().sent.clear();
    bool answered = false;
    line().on_look = [&](FakeLine& l) {
        // The request is 4 bytes and the four rub-outs 3 each, so 16 means the whole probe is out.
        // The flag keeps later looks at the same count from answering again.
        if (!answered && l.sent.size() == 16) {
            answered = true;
            l.give(bytes_of("\x1b[24;80R"));
        }
    };
    EXPECT_EQ(TDDetectANSI(), 1);
    EXPECT_EQ(line().sent, bytes_of("\x1b[6n\b \b\b \b\b \b\b \b"));
    EXPECT_EQ(TDCommKeyPressed(), 0) << "nothing of the answer (nor the stale bytes) is left";
    line().on_look = nullptr;
    line().give({'y'});
    rig.pump();
    EXPECT_EQ(TDCommGetch(), 'y');
}

TEST_P(ModemFixture, SilentTerminalsAreGivenThreeOrSixSeconds) {
    for (auto [rate, seconds] :
         {std::pair{1200, 6.0}, std::pair{2400, 3.0}, std::pair{9600, 3.0}}) {
        SCOPED_TRACE(rate);
        TDBaudRate = rate;
        double t0 = rig.seconds();
        EXPECT_EQ(TDDetectANSI(), 0);
        EXPECT_NEAR(rig.seconds() - t0, seconds, 0.1);
        EXPECT_EQ(TDDetectRIPScrip(), 0);
    }
}

TEST_P(ModemFixture, RipProbeWantsAnRFirst) {
    bool answer = false;
    const char* reply = "";
    line().on_look = [&](FakeLine& l) {
        // Here the request is 3 bytes and the three rub-outs 9. Clearing the flag gives one reply
        // per probe; the test sets it again for the next.
        if (answer && l.sent.size() == 12) {
            answer = false;
            l.give(bytes_of(reply));
        }
    };
    reply = "RIPSCRIP015400";
    line().sent.clear();
    answer = true;
    EXPECT_EQ(TDDetectRIPScrip(), 1);
    EXPECT_EQ(line().sent, bytes_of("\x1b[!\b \b\b \b\b \b"));
    EXPECT_EQ(TDCommKeyPressed(), 0);

    reply = "\x1b[1;1R";
    line().sent.clear();
    answer = true;
    EXPECT_EQ(TDDetectRIPScrip(), 0);
    rig.pump();
    std::string left;
    // The refused reply loses just its ESC to the probe, whereas an accepted one is read to the
    // end.
    while (TDCommKeyPressed())
        left += char(TDCommGetch());
    EXPECT_EQ(left, "[1;1R") << "only the first byte was read";
}

TEST_P(ModemFixture, LocalCallersAreAnsiAndNotRipWithoutAnyExchange) {
    TDBaudRate = 0;
    line().sent.clear();
    EXPECT_EQ(TDDetectANSI(), 1);
    EXPECT_EQ(TDDetectRIPScrip(), 0);
    EXPECT_TRUE(line().sent.empty());
}

TEST_P(ModemFixture, WaitRemoteKeyReturnsAByteOrMinusOne) {
    line().give({'q'});
    rig.pump();
    EXPECT_EQ(TDWaitRemoteKey(0), 'q') << "one look even for no time at all";
    EXPECT_EQ(TDWaitRemoteKey(0), -1);
    double t0 = rig.seconds();
    EXPECT_EQ(TDWaitRemoteKey(2), -1);
    EXPECT_NEAR(rig.seconds() - t0, 2.0, 0.1);
}

TEST_P(ModemFixture, CarrierLossWhileWaitingEndsTheDoor) {
    // The statement runs in a child process, so the carrier dropped here is still up for the
    // second check.
    EXPECT_EXIT(
        {
            line().status.dcd = false;
            TDWaitRemoteKey(5);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            line().on_look = [](FakeLine& l) {
                // Carrier is lost only once the full probe is sent, so the loss is met during the
                // wait for an answer.
                if (l.sent.size() == 16) l.status.dcd = false;
            };
            TDDetectANSI();
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, ModemFixture, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fossil" : "Uart"; });

} // namespace
