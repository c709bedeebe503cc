#include "platform/dos.h"
#include "platform/serial.h"
#include "tests/support/fake_line.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

namespace {

using kel::test::attach_fake_line;
using kel::test::boot_test_machine;
using kel::test::FakeLine;

pc::REGS fossil(int port, std::uint8_t ah, std::uint8_t al = 0) {
    pc::REGS r{};
    r.h.ah = ah;
    r.h.al = al;
    r.x.dx = std::uint16_t(port - 1);
    pc::int86(0x14, &r, &r);
    return r;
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
        EXPECT_EQ(std::uint16_t(pc::peek(v.seg, v.off + 6)) == 0x1954, resident);
        EXPECT_EQ(pc::serial_devices(pc::machine()).fossil != nullptr, resident);
    }
}

TEST_F(FossilFixture, InitialiseAnswersWithTheSignatureAndRaisesDtr) {
    pc::REGS r = fossil(2, 0x04);
    EXPECT_EQ(r.x.ax, 0x1954);
    EXPECT_EQ(r.h.bl, 0x0F);
    EXPECT_TRUE(line->dtr);
    fossil(2, 0x06, 0);
    EXPECT_FALSE(line->dtr);
    fossil(2, 0x06, 1);
    EXPECT_TRUE(line->dtr);
    fossil(2, 0x05);
    EXPECT_TRUE(line->dtr) << "releasing the port keeps DTR";
}

TEST_F(FossilFixture, RateCodesSetSpeedParityStopBitsAndLength) {
    struct Case {
        std::uint8_t code;
        pc::LineFormat format;
    };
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
    EXPECT_EQ(s.h.ah & 0x01, 0);
    EXPECT_EQ(s.h.ah & 0x20, 0x20);
    EXPECT_EQ(s.h.al & 0x88, 0x88) << "carrier, and the bit that is always set";
    line->give({'z', 0x13});
    EXPECT_EQ(fossil(2, 0x03).h.ah & 0x01, 0x01);
    EXPECT_EQ(fossil(2, 0x0C).x.ax, 'z') << "peek leaves it";
    EXPECT_EQ(fossil(2, 0x02).x.ax, 'z');
    EXPECT_EQ(fossil(2, 0x02).x.ax, 0x13);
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
    pc::delay(10);
    EXPECT_EQ(line->incoming.size(), 1u) << "a released port takes nothing in";
}

TEST_F(FossilFixture, AnotherPortNumberLeavesTheRegistersAlone) {
    pc::REGS r{};
    r.x.ax = 0x0400;
    r.x.dx = 7;
    pc::int86(0x14, &r, &r);
    EXPECT_EQ(r.x.ax, 0x0400);
    EXPECT_TRUE(line->dtr_changes.empty());
}

TEST_F(FossilFixture, ReceiveBufferFillsInTheBackgroundUpToItsSize) {
    fossil(2, 0x04);
    std::vector<std::uint8_t> bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i);
    line->give(bytes);
    pc::delay(5);
    EXPECT_EQ(pc::serial_devices(pc::machine()).fossil->waiting(1), pc::Fossil::kReceiveBuffer);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(fossil(2, 0x02).x.ax, bytes[i]) << i;
}

} // namespace
