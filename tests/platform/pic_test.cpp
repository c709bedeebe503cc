#include "platform/dos.h"
#include "platform/serial.h"
#include "platform/pic_registers.h"
#include "platform/uart_registers.h"
#include "tests/support/fake_line.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kel::test::boot_test_machine;

pc::PicPair& pic() {
    return *pc::serial_devices(pc::machine()).pic;
}

// The controller alone: the CPU takes no interrupts, the test acknowledges them itself.
void boot_quiet() {
    boot_test_machine();
    pc::disable();
}

TEST(Pic, StartsAsTheBiosLeavesItWithTheSerialLinesMasked) {
    boot_test_machine();
    EXPECT_EQ(pc::inportb(0x21), 0xB8);
    EXPECT_EQ(pc::inportb(0xA1), 0x9D);
    EXPECT_EQ(pc::inportb(0x21) & 0x18, 0x18); // lines 3 and 4
    EXPECT_EQ(pc::inportb(0x21) & 0x04, 0);    // the cascade is open
}

TEST(Pic, EveryLineAcknowledgesWithItsVectorOnceUnmasked) {
    struct Case {
        int line, vector, mask_port;
    };
    const Case cases[] = {{1, 0x09, 0x21},  {3, 0x0B, 0x21},  {4, 0x0C, 0x21}, {5, 0x0D, 0x21},
                          {7, 0x0F, 0x21},  {8, 0x70, 0xA1},  {9, 0x71, 0xA1}, {10, 0x72, 0xA1},
                          {11, 0x73, 0xA1}, {12, 0x74, 0xA1}, {15, 0x77, 0xA1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        boot_quiet();
        pc::outportb(0x21, 0xFF & ~0x04); // everything masked but the cascade
        pc::outportb(0xA1, 0xFF);
        pic().raise(c.line);
        EXPECT_EQ(pic().acknowledge(), -1) << "masked";
        pc::outportb(c.mask_port,
                     std::uint8_t(~(1u << (c.line % 8)) & (c.line < 8 ? ~0x04 : 0xFF)));
        EXPECT_EQ(pic().acknowledge(), c.vector);
        EXPECT_EQ(pic().acknowledge(), -1) << "in service until end of interrupt";
    }
}

TEST(Pic, SlaveLinesNeedTheCascadeAndAnEndOfInterruptAtBothControllers) {
    boot_quiet();
    pc::outportb(0xA1, 0xFB); // line 10 open
    pc::outportb(0x21, 0xFF); // cascade closed
    pic().raise(10);
    EXPECT_EQ(pic().acknowledge(), -1);
    pc::outportb(0x21, 0xFB);
    EXPECT_EQ(pic().acknowledge(), 0x72);
    EXPECT_EQ(pic().master().in_service(), 0x04);
    EXPECT_EQ(pic().slave().in_service(), 0x04);
    pc::outportb(0x20, 0x20); // master only: the slave still blocks
    EXPECT_EQ(pic().acknowledge(), -1);
    pc::outportb(0xA0, 0x20);
    EXPECT_EQ(pic().acknowledge(), -1) << "a line still high asks only once";
    pic().lower(10);
    pic().raise(10);
    EXPECT_EQ(pic().acknowledge(), 0x72) << "a new rising edge asks again";
}

TEST(Pic, FixedPriorityLetsOnlyHigherLinesInterruptOneInService) {
    boot_quiet();
    pc::outportb(0x21, 0x00);
    pic().raise(4);
    pic().raise(3);
    EXPECT_EQ(pic().acknowledge(), 0x0B);
    pic().lower(3);
    EXPECT_EQ(pic().acknowledge(), -1) << "line 4 waits behind line 3";
    pic().raise(1);
    EXPECT_EQ(pic().acknowledge(), 0x09) << "line 1 outranks line 3";
    pic().lower(1);
    pc::outportb(0x20, 0x20); // ends line 1, the highest in service
    EXPECT_EQ(pic().master().in_service(), 0x08);
    pc::outportb(0x20, 0x63); // specific end of interrupt for line 3
    EXPECT_EQ(pic().acknowledge(), 0x0C);
}

TEST(Pic, ReadsRequestOrInServiceRegisterAsOcw3Selects) {
    boot_quiet();
    pc::outportb(0x21, 0x00);
    pic().raise(4);
    pc::outportb(0x20, 0x0A);
    EXPECT_EQ(pc::inportb(0x20) & 0x10, 0x10);
    pc::outportb(0x20, 0x0B);
    EXPECT_EQ(pc::inportb(0x20), 0x00);
    pic().acknowledge();
    EXPECT_EQ(pc::inportb(0x20), 0x10);
}

TEST(Pic, InitialisationSequenceMovesTheVectorBase) {
    boot_quiet();
    pc::outportb(0x20, 0x11); // ICW1 with ICW4
    pc::outportb(0x21, 0x50); // ICW2
    pc::outportb(0x21, 0x04); // ICW3
    pc::outportb(0x21, 0x01); // ICW4
    EXPECT_EQ(pc::inportb(0x21), 0x00) << "initialisation clears the mask";
    pic().raise(4);
    EXPECT_EQ(pic().acknowledge(), 0x54);
}

int deliveries = 0;
void counting_handler() {
    ++deliveries;
    pc::machine().lower_irq(4); // as a device does once its condition is served
    pc::outportb(0x20, 0x20);
}

TEST(Pic, MachineDeliversOnlyWithInterruptsEnabled) {
    boot_test_machine();
    deliveries = 0;
    pc::setvect(0x0C, counting_handler);
    pc::outportb(0x21, 0xA8);
    pc::disable();
    pc::machine().raise_irq(4);
    pc::inportb(0x21);
    EXPECT_EQ(deliveries, 0);
    pc::enable();
    EXPECT_EQ(deliveries, 1) << "delivered at enable()";
    pc::inportb(0x21);
    EXPECT_EQ(deliveries, 1);
}

void forgetful_handler() {
    ++deliveries;
    pc::outportb(0x20, 0x20);
}

TEST(Pic, AHandlerThatNeverClearsItsDeviceIsEnteredOncePerRisingEdge) {
    boot_test_machine();
    deliveries = 0;
    pc::setvect(0x0C, forgetful_handler);
    pc::outportb(0x21, 0xA8);
    pc::machine().raise_irq(4);
    for (int i = 0; i < 100; ++i)
        pc::inportb(0x21);
    EXPECT_EQ(deliveries, 1) << "a line still high is not entered again";
    pc::machine().lower_irq(4);
    pc::machine().raise_irq(4);
    pc::inportb(0x21);
    EXPECT_EQ(deliveries, 2) << "a new rising edge is served again";
}

TEST(Pic, ARequestWithdrawnBeforeItsAcknowledgeIsNotDelivered) {
    boot_test_machine();
    deliveries = 0;
    pc::setvect(0x0C, counting_handler);
    pc::outportb(0x21, 0xA8);
    pc::disable();
    pc::machine().raise_irq(4);
    pc::machine().lower_irq(4);
    pc::enable();
    EXPECT_EQ(deliveries, 0);
    pc::machine().raise_irq(4);
    pc::inportb(0x21);
    EXPECT_EQ(deliveries, 1);
}

// A UART on COM1 with a caller's line, receiving with its interrupt on line 4 and the FIFO
// off, under a handler of the test's choosing.
struct UartRig {
    kel::test::FakeLine* line = nullptr;
    explicit UartRig(pc::interrupt_handler handler) {
        boot_test_machine();
        line = &kel::test::attach_fake_line(1);
        pc::setvect(pc::pic::master_vector_base + 4, handler);
        pc::outportb(kCom1 + pc::uart::lcr, 0x03);
        pc::outportb(kCom1 + pc::uart::ier, pc::uart::ier_bits::received);
        pc::outportb(kCom1 + pc::uart::mcr,
                     pc::uart::mcr_bits::dtr | pc::uart::mcr_bits::rts | pc::uart::mcr_bits::out2);
        pc::outportb(pc::pic::master_data,
                     pc::inportb(pc::pic::master_data) & ~pc::pic::mask_bit(4));
    }
    // One byte from the caller, then time for it to arrive.
    void send(std::uint8_t b) {
        line->give({b});
        for (int i = 0; i < 5; ++i)
            pc::delay(1);
    }
    static constexpr int kCom1 = 0x3F8;
};

std::string g_received;

// Serves every condition the UART reports, then ends the interrupt.
void well_behaved_handler() {
    for (;;) {
        std::uint8_t id = pc::inportb(UartRig::kCom1 + pc::uart::iir);
        if (id & pc::uart::iir_bits::none_pending) break;
        if ((id & pc::uart::iir_bits::low_bits) == pc::uart::iir_bits::received)
            g_received += char(pc::inportb(UartRig::kCom1 + pc::uart::rbr));
    }
    pc::outportb(pc::pic::master_command, pc::pic::ocw2_bits::eoi);
}

// Ends the interrupt without reading the byte: the UART keeps its line high.
void faulty_handler() {
    ++deliveries;
    pc::outportb(pc::pic::master_command, pc::pic::ocw2_bits::eoi);
}

TEST(Pic, AHandlerThatServesItsUartIsEnteredForEveryByte) {
    g_received.clear();
    UartRig rig(well_behaved_handler);
    for (char c : std::string("hello"))
        rig.send(std::uint8_t(c));
    EXPECT_EQ(g_received, "hello");
    EXPECT_EQ(pic().master().in_service(), 0);
}

TEST(Pic, AHandlerThatLeavesItsUartInterruptingHearsNoMoreAsOnAnAt) {
    deliveries = 0;
    UartRig rig(faulty_handler);
    rig.send('a');
    EXPECT_EQ(deliveries, 1);
    rig.send('b'); // waits behind 'a', whose line never fell
    rig.send('c');
    EXPECT_EQ(deliveries, 1) << "no new rising edge, no new interrupt";
    EXPECT_EQ(pic().master().in_service(), 0) << "the controller itself is free";
    // Reading the byte clears the UART's condition; the next byte raises the line afresh.
    pc::inportb(UartRig::kCom1 + pc::uart::rbr);
    rig.send('d');
    EXPECT_EQ(deliveries, 2);
}

} // namespace
