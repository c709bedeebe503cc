#include "platform/dos.h"
#include "platform/host/host_time.h"
#include "platform/serial.h"
#include "platform/uart_registers.h"
#include "tests/support/fake_line.h"
#include "tests/support/socket_pair.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using kel::test::attach_fake_line;
using kel::test::boot_test_machine;
using kel::test::FakeLine;

// The registers are at offsets 0 to 7 from this base: data, interrupt enable, interrupt
// identification (FIFO control when written), line control, modem control, line status, modem
// status and scratch. With the divisor latch open, the first two are the divisor's low and high
// bytes.
constexpr int COM1 = 0x3F8;

struct UartFixture : ::testing::Test {
    // Also called from inside two tests to start each case on a new machine. Both pointers are set
    // again here, so a copy kept from before the call must not be used. The line is numbered from
    // 1, the UART array from 0.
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
    // The divisor is 115200 over the rate, so 48 gives 2400. In the line control value, the low
    // two bits give the data bits less five, bit 2 a second stop bit, bit 3 parity and bit 4 even
    // parity: 0x1A is 7 bits, even, one stop, and 0x0F is 8 bits, odd, two stops.
    const Case cases[] = {
        {48, 0x03, {2400, 8, 'N', 1}},  {6, 0x03, {19200, 8, 'N', 1}},
        {1, 0x03, {115200, 8, 'N', 1}}, {2, 0x1A, {57600, 7, 'E', 1}},
        {12, 0x0F, {9600, 8, 'O', 2}},  {384, 0x00, {300, 5, 'N', 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.divisor);
        line->formats.clear();
        // Bit 7 opens the divisor latch, so the next two writes set the divisor instead of sending
        // a byte and enabling interrupts.
        pc::outportb(COM1 + 3, 0x80);
        pc::outportb(COM1 + 0, std::uint8_t(c.divisor));
        pc::outportb(COM1 + 1, std::uint8_t(c.divisor >> 8));
        EXPECT_TRUE(line->formats.empty()) << "nothing applied while the latch is open";
        EXPECT_EQ(pc::inportb(COM1 + 0), std::uint8_t(c.divisor)) << "latch reads back";
        // Writing the format without bit 7 closes the latch, and only then is the line programmed,
        // once for the divisor and format together.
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
    // Enables the received-data interrupt. OUT2 is still off, so the byte given next waits without
    // raising the line.
    pc::outportb(COM1 + 1, 0x01);
    line->give({'A'});
    pc::inportb(COM1 + 5);
    EXPECT_FALSE(uart->irq_asserted()) << "no OUT2";
    // Adds OUT2 to DTR and RTS. The byte already waiting must interrupt now, without another one
    // arriving.
    pc::outportb(COM1 + 4, 0x0B);
    EXPECT_TRUE(uart->irq_asserted());
    EXPECT_EQ(pc::inportb(COM1 + 2), 0x04);
    pc::outportb(COM1 + 4, 0x0A); // DTR down, the rest kept
    EXPECT_FALSE(line->dtr);
    EXPECT_TRUE(line->rts);
    // Only real changes are recorded: going from 0x03 to 0x0B left DTR up and added no entry.
    EXPECT_EQ(line->dtr_changes, (std::vector<bool>{true, false}));
}

TEST_F(UartFixture, ModemStatusShowsCtsAndCarrierWithTheirDeltas) {
    line->status = {true, false, false, true};
    pc::outportb(COM1 + 4, 0x03);
    EXPECT_EQ(pc::inportb(COM1 + 6), 0x90 | 0x09); // CTS and DCD came up
    EXPECT_EQ(pc::inportb(COM1 + 6), 0x90) << "deltas clear on read";
    // Carrier alone drops, so the next read keeps CTS (0x10) and sets only the carrier's delta bit
    // (0x08).
    line->status.dcd = false;
    EXPECT_EQ(pc::inportb(COM1 + 6), 0x10 | 0x08);
}

TEST_F(UartFixture, FifoTriggerLevelsDecideWhenReceivedDataInterrupts) {
    struct Case {
        std::uint8_t fcr;
        int trigger;
    };
    // Bit 0 turns the FIFO on and the top two bits choose the trigger level: 0x41 has 01 there,
    // which is 4 bytes.
    for (Case c : {Case{0x01, 1}, Case{0x41, 4}, Case{0x81, 8}, Case{0xC1, 14}}) {
        SCOPED_TRACE(c.trigger);
        // A new machine for each level, so no bytes are left over from the case before.
        SetUp();
        pc::outportb(COM1 + 2, c.fcr);
        pc::outportb(COM1 + 1, 0x01);
        pc::outportb(COM1 + 4, 0x08);
        EXPECT_EQ(uart->trigger_level(), c.trigger);
        EXPECT_EQ(pc::inportb(COM1 + 2), 0xC1) << "FIFO on, nothing pending";
        // Of the 40 bytes 16 fill the FIFO, which is above even the highest trigger level of 14,
        // and 24 stay on the line.
        std::vector<std::uint8_t> bytes(40, 'x');
        line->give(bytes); // more than the FIFO holds, arriving together
        pc::inportb(COM1 + 7);
        EXPECT_EQ(uart->fifo_count(), 16) << "the rest waits on the wire";
        // 0xC0 says the FIFO is on and 0x04 that received data is pending.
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
    // The second case has 7 data bits and parity, which with start and stop bits make 10, the same
    // as 8N1. The third has two stop bits, so 11.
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
        // 200 different values, so a lost, repeated or reordered byte makes the comparison fail.
        std::vector<std::uint8_t> bytes(kBytes);
        for (int i = 0; i < kBytes; ++i)
            bytes[std::size_t(i)] = std::uint8_t(i);
        line->give(bytes);
        pc::inportb(COM1 + 7);
        EXPECT_EQ(uart->fifo_count(), 16);
        std::vector<std::uint8_t> got;
        const std::int64_t start = pc::machine().clock().now_us();
        // The bound ends the loop after 100 seconds of emulated time if reception stalls, and the
        // comparison below then fails instead of the test hanging.
        for (int i = 0; i < 100000 && got.size() < bytes.size(); ++i) {
            // Empties the FIFO at each look. At 115200 about 11.5 characters arrive in the
            // millisecond between looks, so the 16-byte FIFO does not fill up and slow the wire.
            while (pc::inportb(COM1 + 5) & 0x01)
                got.push_back(pc::inportb(COM1));
            pc::delay(1);
        }
        const double took_us = double(pc::machine().clock().now_us() - start);
        EXPECT_EQ(got, bytes);
        // The first 16 bytes were ready before the clock was read, so only 184 are timed: at 2400
        // that is 184 times 4167 microseconds, about 767 milliseconds.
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
    // 0xC0 for the FIFO plus 0x0C for the character timeout: two bytes are too few for the trigger
    // level of 14, so this is what reports them.
    EXPECT_EQ(pc::inportb(COM1 + 2), 0xCC);
    // Masked to three bits, 0x0C becomes 0x04, the same as ordinary received data, so a handler
    // that tests only those bits reads the bytes too.
    EXPECT_EQ(pc::inportb(COM1 + 2) & 0x07, 0x04) << "the handler's test covers it";
    EXPECT_EQ(pc::inportb(COM1 + 5) & 0x01, 0x01);
    EXPECT_EQ(pc::inportb(COM1), 'h');
    EXPECT_EQ(pc::inportb(COM1), 'i');
    EXPECT_EQ(pc::inportb(COM1 + 5) & 0x01, 0x00);
    // Reading the last byte ends the timeout condition, and the interrupt goes with it.
    EXPECT_EQ(pc::inportb(COM1 + 2), 0xC1);
    EXPECT_FALSE(uart->irq_asserted());
}

// The FIFO control register is not written here, so the identification reads 0x04 without the 0xC0
// bits.
TEST_F(UartFixture, WithoutTheFifoOneByteWaitsAtATime) {
    pc::outportb(COM1 + 1, 0x01);
    pc::outportb(COM1 + 4, 0x08);
    line->give({'1', '2', '3'});
    pc::inportb(COM1 + 7);
    EXPECT_EQ(uart->fifo_count(), 1);
    EXPECT_EQ(pc::inportb(COM1 + 2), 0x04);
    std::string got;
    for (int i = 0; i < 3; ++i) {
        // The next byte arrives only after its time on the wire, so without the delay the loop
        // would read before it is there.
        pc::delay(1); // a character's time on the wire
        got += char(pc::inportb(COM1));
    }
    EXPECT_EQ(got, "123");
}

TEST_F(UartFixture, TransmitHoldingRegisterSendsAndShowsEmptyOnlyWhenTheWireTakesMore) {
    pc::outportb(COM1, 'O');
    pc::outportb(COM1, 'K');
    EXPECT_EQ(line->sent, (std::vector<std::uint8_t>{'O', 'K'}));
    // 0x20 is the holding register empty and 0x40 the whole transmitter empty. Both must go once
    // the line has no room, since a program sends whenever it sees them set.
    EXPECT_EQ(pc::inportb(COM1 + 5) & 0x60, 0x60);
    line->room = false;
    EXPECT_EQ(pc::inportb(COM1 + 5) & 0x60, 0x00);
}

// A driver may write a FIFO's worth once the holding register shows empty; what the wire
// cannot take yet waits in the UART and goes out, in order, as the wire takes more.
TEST_F(UartFixture, TheTransmitFifoHoldsWhatTheWireCannotTakeYet) {
    struct Case {
        std::uint8_t fcr;
        int holds; // the FIFO's 16 bytes, or the holding register alone
    };
    for (Case c : {Case{0xC1, 16}, Case{0x00, 1}}) {
        SCOPED_TRACE(testing::Message() << "FCR " << int(c.fcr));
        pc::outportb(COM1 + 2, c.fcr);
        line->sent.clear();
        ASSERT_EQ(pc::inportb(COM1 + 5) & 0x60, 0x60);
        line->room = false;
        for (int i = 0; i < 20; ++i)
            pc::outportb(COM1, std::uint8_t('a' + i));
        EXPECT_TRUE(line->sent.empty());
        EXPECT_EQ(uart->transmit_count(), c.holds);
        EXPECT_EQ(pc::inportb(COM1 + 5) & 0x60, 0x00) << "the holding register is not empty";
        line->room = true;
        EXPECT_EQ(pc::inportb(COM1 + 5) & 0x60, 0x60);
        std::vector<std::uint8_t> first(c.holds);
        for (int i = 0; i < c.holds; ++i)
            first[std::size_t(i)] = std::uint8_t('a' + i);
        EXPECT_EQ(line->sent, first) << "the bytes written into a full FIFO are lost";
    }
    // What waits goes out at the machine's next flush even if nobody reads the status, and
    // clearing the transmit FIFO drops it.
    pc::outportb(COM1 + 2, 0xC1);
    line->sent.clear();
    line->room = false;
    pc::outportb(COM1, 'x');
    line->room = true;
    pc::delay(1);
    EXPECT_EQ(line->sent, (std::vector<std::uint8_t>{'x'}));
    line->room = false;
    pc::outportb(COM1, 'y');
    pc::outportb(COM1 + 2, 0xC1 | 0x04);
    line->room = true;
    pc::delay(1);
    EXPECT_EQ(line->sent, (std::vector<std::uint8_t>{'x'}));
    EXPECT_EQ(pc::inportb(COM1 + 5) & 0x60, 0x60);
}

TEST_F(UartFixture, TransmitterEmptyInterruptWhenEnabled) {
    pc::outportb(COM1 + 4, 0x08);
    // Enabling the interrupt while the register is already empty raises it at once, before any
    // byte is sent.
    pc::outportb(COM1 + 1, 0x02);
    EXPECT_EQ(pc::inportb(COM1 + 2), 0x02);
    EXPECT_EQ(pc::inportb(COM1 + 2), 0x01) << "identification read clears it";
    pc::outportb(COM1, 'x');
    EXPECT_EQ(pc::inportb(COM1 + 2), 0x02);
}

TEST_F(UartFixture, PollingAnUnchangingStatusLetsEmulatedTimePass) {
    line->status.cts = false;
    std::int64_t before = pc::machine().clock().now_us();
    // No delay is called, so the reads themselves must move the clock; otherwise a program polling
    // until a time limit would never reach it.
    for (int i = 0; i < 1000; ++i)
        pc::inportb(COM1 + 6);
    EXPECT_GT(pc::machine().clock().now_us(), before);
}

TEST(Uart, PortsWithoutALineReadAsAnIdleUartWithNothingAtTheFarEnd) {
    boot_test_machine();
    using namespace pc::uart;
    // 0x2F8 is COM2, which has no line here. The mask 0x61 checks that no data is ready and that
    // both empty bits are set.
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

// On the host's clock a door's status reads and transmitted bytes take the UART's short
// handlers: what they answer must be what its other paths would, and a program polling them
// must still idle the host.
struct UartOnAHostLine : kel::test::SocketPair {
    void SetUp() override {
        // The pair must exist first, because the number of our end goes into the wiring text.
        SocketPair::SetUp();
        pc::Wiring w = pc::Wiring::detached();
        w.com[0] = "fd:" + std::to_string(ours);
        pc::boot(w, pc::host::make_host_time());
        // As a door opens its port: DTR, RTS and OUT2, then a first byte.
        pc::outportb(COM1 + pc::uart::mcr, 0x0B);
        // This byte comes first in everything the far end receives, which is why later tests
        // expect ">b" and ">xyz" and the count of bytes sent starts at 1.
        pc::outportb(COM1 + pc::uart::thr, '>');
    }
    void TearDown() override {
        // The machine uses our end of the pair, so it is shut down before the pair is taken away.
        pc::shutdown();
        SocketPair::TearDown();
    }
    // Reads `reg` until `done` holds for its value or two seconds pass; the value last read.
    template <class F> std::uint8_t poll_until(int reg, F done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Reads at least once and returns the value that satisfied the test. Reading the modem
        // status clears its delta bits, so a caller has to use the returned value; a second read
        // would no longer show them.
        std::uint8_t v = pc::inportb(COM1 + reg);
        while (!done(v) && std::chrono::steady_clock::now() < end)
            v = pc::inportb(COM1 + reg);
        return v;
    }
};

TEST_F(UartOnAHostLine, StatusReadsShowTheLineAsItIs) {
    using namespace pc::uart;
    EXPECT_EQ(pc::inportb(COM1 + lsr) & 0x61, 0x60) << "no data, room to send";
    EXPECT_EQ(pc::inportb(COM1 + msr) & msr_bits::lines,
              msr_bits::cts | msr_bits::dsr | msr_bits::dcd);
    EXPECT_EQ(pc::inportb(COM1 + mcr), 0x0B);

    ASSERT_EQ(::write(peer, "k", 1), 1);
    EXPECT_TRUE(poll_until(lsr, [](std::uint8_t v) { return v & lsr_bits::data_ready; }) &
                lsr_bits::data_ready)
        << "a byte that arrives shows at the next look";
    EXPECT_EQ(pc::inportb(COM1 + rbr), 'k');
    EXPECT_FALSE(pc::inportb(COM1 + lsr) & lsr_bits::data_ready);

    // The carrier loop of a door: the hang-up comes while the loop idles between its reads.
    ::close(peer);
    // The descriptor is closed, so its old number must not be used again.
    peer = -1;
    std::uint8_t v = poll_until(msr, [](std::uint8_t v) { return !(v & msr_bits::dcd); });
    EXPECT_FALSE(v & msr_bits::dcd) << "the hang-up shows";
    EXPECT_TRUE(v & msr_bits::delta_dcd) << "with its change, on the first read";
    EXPECT_FALSE(pc::inportb(COM1 + msr) & msr_bits::delta_dcd) << "and only there";
}

TEST_F(UartOnAHostLine, AWireThatTakesNothingMoreClearsTransmitterEmptyAndLosesNothing) {
    using namespace pc::uart;
    // Nobody reads: sooner or later the line's buffer and the socket's are full. A look that
    // finds no room may only mean that the line's writer thread has not yet copied its piece
    // into the socket (a loaded host keeps it waiting past the status read's short wait), and
    // room comes back once it has: the wire takes nothing more when no room comes back for a
    // while.
    std::size_t sent = 1;
    auto full_since = std::chrono::steady_clock::time_point::max();
    while (sent < (std::size_t(8) << 20)) {
        const auto now = std::chrono::steady_clock::now();
        if (pc::inportb(COM1 + lsr) & lsr_bits::thr_empty) {
            pc::outportb(COM1 + thr, std::uint8_t(sent));
            ++sent;
            full_since = std::chrono::steady_clock::time_point::max();
        } else if (full_since == std::chrono::steady_clock::time_point::max()) {
            full_since = now;
        } else if (now - full_since > std::chrono::milliseconds(500)) {
            break;
        }
    }
    ASSERT_FALSE(pc::inportb(COM1 + lsr) & lsr_bits::thr_empty);

    std::atomic<std::size_t> got{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buf[65536];
        while (!stop) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            ssize_t n = ::read(peer, buf, sizeof buf);
            if (n > 0) got += std::size_t(n);
        }
    });
    EXPECT_TRUE(poll_until(lsr, [](std::uint8_t v) { return v & lsr_bits::thr_empty; }) &
                lsr_bits::thr_empty)
        << "room again once the caller reads";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got < sent && std::chrono::steady_clock::now() < end)
        pc::machine().sync(); // what the line still holds goes out
    stop = true;
    reader.join();
    EXPECT_EQ(got, sent) << "every byte sent while the status said there was room";
}

TEST_F(UartOnAHostLine, WithTheDivisorLatchOpenTheTransmitRegisterIsTheDivisor) {
    using namespace pc::uart;
    // Offset 0 is written twice in this test: with the latch open 0x01 becomes part of the
    // divisor, and with it closed 'b' is sent.
    pc::outportb(COM1 + lcr, lcr_bits::dlab | 0x03);
    pc::outportb(COM1 + dll, 0x01);
    pc::outportb(COM1 + dlm, 0x00);
    pc::outportb(COM1 + lcr, 0x03);
    pc::outportb(COM1 + thr, 'b');
    EXPECT_EQ(pc::serial_devices(pc::machine()).uart[0]->divisor(), 1);
    pc::machine().sync();
    EXPECT_EQ(peer_received(), ">b") << "the divisor's bytes are not sent";
}

TEST_F(UartOnAHostLine, EachByteSentRaisesTheTransmitterEmptyInterruptAgain) {
    using namespace pc::uart;
    pc::outportb(COM1 + ier, ier_bits::transmitter);
    // The first pass finds the interrupt raised by enabling it, each later pass the one raised by
    // the byte sent before. The second read shows that it is gone until the next byte is written.
    for (char c : std::string("xyz")) {
        EXPECT_EQ(pc::inportb(COM1 + iir) & iir_bits::id_mask, iir_bits::transmitter);
        EXPECT_EQ(pc::inportb(COM1 + iir), iir_bits::none_pending) << "reading it clears it";
        pc::outportb(COM1 + thr, std::uint8_t(c));
    }
    pc::machine().sync();
    EXPECT_EQ(peer_received(), ">xyz");
}

TEST_F(UartOnAHostLine, PollingAStatusThatNeverChangesIdlesTheHost) {
    // The carrier loop of a door waiting for its caller: one register, read again and again.
    std::timespec cpu0{}, cpu1{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    // The loop runs for 400 milliseconds by the steady clock, while the process clock counts only
    // the time spent computing, so waiting inside the reads shows as a small figure.
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(400))
        pc::inportb(COM1 + pc::uart::msr);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpu_ms =
        double(cpu1.tv_sec - cpu0.tv_sec) * 1e3 + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
    EXPECT_LT(cpu_ms, 100.0) << "a spinning loop would take the whole 400 ms";
}

} // namespace
