#include "platform/dos.h"
#include "platform/serial.h"
#include "platform/uart_registers.h"
#include "tests/support/fake_line.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

namespace {

using kel::test::attach_fake_line;
using kel::test::boot_test_machine;
using kel::test::FakeLine;

constexpr int COM1 = 0x3F8;

struct UartFixture : ::testing::Test {
    void SetUp() override {
        boot_test_machine();
        line = &attach_fake_line(1);
        uart = pc::serial_devices(pc::machine()).uart[0];
    }
    FakeLine* line = nullptr;
    pc::Uart* uart = nullptr;
};

TEST_F(UartFixture, DivisorLatchAndLineControlSetTheLineFormat) {
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        pc::LineFormat format;
    };
    const Case cases[] = {
        {48, 0x03, {2400, 8, 'N', 1}},  {6, 0x03, {19200, 8, 'N', 1}},
        {1, 0x03, {115200, 8, 'N', 1}}, {2, 0x1A, {57600, 7, 'E', 1}},
        {12, 0x0F, {9600, 8, 'O', 2}},  {384, 0x00, {300, 5, 'N', 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.divisor);
        line->formats.clear();
        pc::outportb(COM1 + 3, 0x80);
        pc::outportb(COM1 + 0, std::uint8_t(c.divisor));
        pc::outportb(COM1 + 1, std::uint8_t(c.divisor >> 8));
        EXPECT_TRUE(line->formats.empty()) << "nothing applied while the latch is open";
        EXPECT_EQ(pc::inportb(COM1 + 0), std::uint8_t(c.divisor)) << "latch reads back";
        pc::outportb(COM1 + 3, c.lcr);
        ASSERT_EQ(line->formats.size(), 1u);
        EXPECT_EQ(line->formats[0], c.format);
        EXPECT_EQ(uart->divisor(), c.divisor);
        EXPECT_EQ(pc::inportb(COM1 + 3), c.lcr);
    }
    pc::outportb(COM1 + 3, 0x00); // rewriting the same format does not reprogram the line
    EXPECT_EQ(line->formats.size(), 1u);
}

TEST_F(UartFixture, ModemControlDrivesDtrAndRtsAndOnlyOut2LetsTheInterruptOut) {
    pc::outportb(COM1 + 4, 0x03);
    EXPECT_TRUE(line->dtr);
    EXPECT_TRUE(line->rts);
    pc::outportb(COM1 + 1, 0x01);
    line->give({'A'});
    pc::inportb(COM1 + 5);
    EXPECT_FALSE(uart->irq_asserted()) << "no OUT2";
    pc::outportb(COM1 + 4, 0x0B);
    EXPECT_TRUE(uart->irq_asserted());
    EXPECT_EQ(pc::inportb(COM1 + 2), 0x04);
    pc::outportb(COM1 + 4, 0x0A); // DTR down, the rest kept
    EXPECT_FALSE(line->dtr);
    EXPECT_TRUE(line->rts);
    EXPECT_EQ(line->dtr_changes, (std::vector<bool>{true, false}));
}

TEST_F(UartFixture, ModemStatusShowsCtsAndCarrierWithTheirDeltas) {
    line->status = {true, false, false, true};
    pc::outportb(COM1 + 4, 0x03);
    EXPECT_EQ(pc::inportb(COM1 + 6), 0x90 | 0x09); // CTS and DCD came up
    EXPECT_EQ(pc::inportb(COM1 + 6), 0x90) << "deltas clear on read";
    line->status.dcd = false;
    EXPECT_EQ(pc::inportb(COM1 + 6), 0x10 | 0x08);
}

TEST_F(UartFixture, FifoTriggerLevelsDecideWhenReceivedDataInterrupts) {
    struct Case {
        std::uint8_t fcr;
        int trigger;
    };
    for (Case c : {Case{0x01, 1}, Case{0x41, 4}, Case{0x81, 8}, Case{0xC1, 14}}) {
        SCOPED_TRACE(c.trigger);
        SetUp();
        pc::outportb(COM1 + 2, c.fcr);
        pc::outportb(COM1 + 1, 0x01);
        pc::outportb(COM1 + 4, 0x08);
        EXPECT_EQ(uart->trigger_level(), c.trigger);
        EXPECT_EQ(pc::inportb(COM1 + 2), 0xC1) << "FIFO on, nothing pending";
        std::vector<std::uint8_t> bytes(40, 'x');
        line->give(bytes); // more than the FIFO holds, arriving together
        pc::inportb(COM1 + 7);
        EXPECT_EQ(uart->fifo_count(), 16) << "the rest waits on the wire";
        EXPECT_EQ(pc::inportb(COM1 + 2), 0xC4);
        EXPECT_TRUE(uart->irq_asserted());
        // Drained with more on the wire: the FIFO refills as the wire brings it more.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(pc::inportb(COM1), 'x');
        EXPECT_EQ(uart->fifo_count(), 0) << "no time has passed on the wire";
        pc::delay(5);
        EXPECT_GT(uart->fifo_count(), 0);
    }
}

// Bytes the host holds cross the wire one character time apart at the programmed rate and
// format, however fast the host hands them over; a quiet wire has the FIFO's worth ready.
TEST_F(UartFixture, ReceptionKeepsToTheProgrammedRate) {
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        double char_us; // start bit, data bits, parity, stop bits
    };
    const Case cases[] = {
        {48, 0x03, 10 * 1e6 / 2400},  // 2400 8N1
        {3, 0x1A, 10 * 1e6 / 38400},  // 38400 7E1
        {12, 0x07, 11 * 1e6 / 9600},  // 9600 8N2
        {1, 0x03, 10 * 1e6 / 115200}, // 115200 8N1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.divisor);
        SetUp();
        pc::outportb(COM1 + 3, 0x80);
        pc::outportb(COM1 + 0, std::uint8_t(c.divisor));
        pc::outportb(COM1 + 1, 0);
        pc::outportb(COM1 + 3, c.lcr);
        pc::outportb(COM1 + 2, 0xC1);
        constexpr int kBytes = 200;
        std::vector<std::uint8_t> bytes(kBytes);
        for (int i = 0; i < kBytes; ++i)
            bytes[std::size_t(i)] = std::uint8_t(i);
        line->give(bytes);
        pc::inportb(COM1 + 7);
        EXPECT_EQ(uart->fifo_count(), 16);
        std::vector<std::uint8_t> got;
        const std::int64_t start = pc::machine().clock().now_us();
        for (int i = 0; i < 100000 && got.size() < bytes.size(); ++i) {
            while (pc::inportb(COM1 + 5) & 0x01)
                got.push_back(pc::inportb(COM1));
            pc::delay(1);
        }
        const double took_us = double(pc::machine().clock().now_us() - start);
        EXPECT_EQ(got, bytes);
        const double wire_us = (kBytes - 16) * c.char_us;
        EXPECT_GE(took_us, wire_us - 1000);
        EXPECT_LE(took_us, wire_us + c.char_us + 2000) << "the loop looks once a millisecond";
    }
}

TEST_F(UartFixture, BytesBelowTheTriggerLevelRaiseTheCharacterTimeout) {
    pc::outportb(COM1 + 2, 0xC1);
    pc::outportb(COM1 + 1, 0x01);
    pc::outportb(COM1 + 4, 0x08);
    line->give({'h', 'i'});
    pc::inportb(COM1 + 7);
    EXPECT_EQ(pc::inportb(COM1 + 2), 0xCC);
    EXPECT_EQ(pc::inportb(COM1 + 2) & 0x07, 0x04) << "the handler's test covers it";
    EXPECT_EQ(pc::inportb(COM1 + 5) & 0x01, 0x01);
    EXPECT_EQ(pc::inportb(COM1), 'h');
    EXPECT_EQ(pc::inportb(COM1), 'i');
    EXPECT_EQ(pc::inportb(COM1 + 5) & 0x01, 0x00);
    EXPECT_EQ(pc::inportb(COM1 + 2), 0xC1);
    EXPECT_FALSE(uart->irq_asserted());
}

TEST_F(UartFixture, WithoutTheFifoOneByteWaitsAtATime) {
    pc::outportb(COM1 + 1, 0x01);
    pc::outportb(COM1 + 4, 0x08);
    line->give({'1', '2', '3'});
    pc::inportb(COM1 + 7);
    EXPECT_EQ(uart->fifo_count(), 1);
    EXPECT_EQ(pc::inportb(COM1 + 2), 0x04);
    std::string got;
    for (int i = 0; i < 3; ++i) {
        pc::delay(1); // a character's time on the wire
        got += char(pc::inportb(COM1));
    }
    EXPECT_EQ(got, "123");
}

TEST_F(UartFixture, TransmitHoldingRegisterSendsAndShowsEmptyOnlyWhenTheWireTakesMore) {
    pc::outportb(COM1, 'O');
    pc::outportb(COM1, 'K');
    EXPECT_EQ(line->sent, (std::vector<std::uint8_t>{'O', 'K'}));
    EXPECT_EQ(pc::inportb(COM1 + 5) & 0x60, 0x60);
    line->room = false;
    EXPECT_EQ(pc::inportb(COM1 + 5) & 0x60, 0x00);
}

TEST_F(UartFixture, TransmitterEmptyInterruptWhenEnabled) {
    pc::outportb(COM1 + 4, 0x08);
    pc::outportb(COM1 + 1, 0x02);
    EXPECT_EQ(pc::inportb(COM1 + 2), 0x02);
    EXPECT_EQ(pc::inportb(COM1 + 2), 0x01) << "identification read clears it";
    pc::outportb(COM1, 'x');
    EXPECT_EQ(pc::inportb(COM1 + 2), 0x02);
}

TEST_F(UartFixture, PollingAnUnchangingStatusLetsEmulatedTimePass) {
    line->status.cts = false;
    std::int64_t before = pc::machine().clock().now_us();
    for (int i = 0; i < 1000; ++i)
        pc::inportb(COM1 + 6);
    EXPECT_GT(pc::machine().clock().now_us(), before);
}

TEST(Uart, PortsWithoutALineReadAsAnIdleUartWithNothingAtTheFarEnd) {
    boot_test_machine();
    using namespace pc::uart;
    EXPECT_EQ(pc::inportb(0x2F8 + lsr) & 0x61, 0x60);
    EXPECT_EQ(pc::inportb(0x2F8 + msr) & msr_bits::lines, msr_bits::cts)
        << "no carrier, and nothing holds a sender back";
    pc::outportb(0x2F8, 'x'); // goes nowhere
}

TEST(Uart, ComItemsMayNameTheInterruptLineTheCardUses) {
    EXPECT_EQ(pc::ComWiring("/dev/ttyUSB0,irq=10").path, "/dev/ttyUSB0");
    EXPECT_EQ(pc::ComWiring("/dev/ttyUSB0,irq=10").irq, 10);
    EXPECT_EQ(pc::ComWiring("stdio").irq, -1);
    EXPECT_NE(pc::ComWiring("fd:3,irq=99").error, "") << "not a line 1-15";
    pc::Wiring w = pc::Wiring::detached();
    w.com[1] = ",irq=5";
    boot_test_machine(w);
    EXPECT_EQ(pc::serial_devices(pc::machine()).uart[1]->irq_line(), 5);
    EXPECT_EQ(pc::serial_devices(pc::machine()).uart[0]->irq_line(), 4);
}

} // namespace
