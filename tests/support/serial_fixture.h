// The door kit's port driver on a fresh machine with an in-memory caller's line behind
// COM 1 to 4, with or without a FOSSIL driver; every driver global back at its start value.
#pragma once

#include "kit/door/door_state.h"
#include "kit/door/serial.h"
#include "platform/serial.h"
#include "tests/support/fake_line.h"
#include "tests/support/test_machine.h"

#include <array>
#include <cstring>
#include <vector>

namespace kel::test {

struct SerialRig {
    pc::FakeTime* time = nullptr;
    std::array<FakeLine*, 4> lines{};
    pc::SerialDevices* devices = nullptr;
    std::vector<pc::REGS> fossil_calls; // int 14h calls as the driver received them

    explicit SerialRig(bool fossil, pc::Wiring w = pc::Wiring::detached()) {
        w.fossil = fossil;
        time = &boot_test_machine(w);
        for (int i = 0; i < 4; ++i)
            lines[i] = &attach_fake_line(i + 1);
        devices = &pc::serial_devices(pc::machine());
        if (fossil) {
            // A spy in front of the driver, carrying its signature.
            static constexpr std::uint8_t code[] = {0xEB, 0x07, 0x90, 0x90, 0x90,
                                                    0x90, 0x54, 0x19, 0x0F};
            pc::Fossil* driver = devices->fossil;
            pc::far_proc spy = pc::machine().add_routine(
                [this, driver](pc::REGS& r, pc::SREGS& s) {
                    fossil_calls.push_back(r);
                    driver->call(r, s);
                },
                code);
            pc::setvect(0x14, spy);
        }
        port_open = 0;
        base = irq = ATIRQ = pic_address = pic_mask = 0;
        oldvect = {};
        eibuff = 0;
        sibuff = 0;
        tx_rts = tx_xon = 1;
        tx_xonoff = 0;
        TDBaudRate = 9600;
        TDSerialPort = 1;
        TDNonStandardIRQ = 0;
        TDFOSSIL = fossil ? 1 : 0;
    }
    // The lines outlive the test body (until the next boot): let go of its locals.
    ~SerialRig() {
        for (FakeLine* l : lines)
            l->on_look = nullptr;
    }
    SerialRig(const SerialRig&) = delete;
    SerialRig& operator=(const SerialRig&) = delete;
    FakeLine& line(int port = 1) { return *lines[port - 1]; }
    pc::Uart& uart(int port = 1) { return *devices->uart[port - 1]; }
    double seconds() const { return double(time->monotonic_us()) / 1e6; }
    // Lets the machine take in what the caller sent (interrupts included).
    void pump() {
        for (int i = 0; i < 2000 && !lines_idle(); ++i)
            pc::delay(1);
        pc::delay(1);
    }
    bool lines_idle() const {
        for (FakeLine* l : lines)
            if (!l->incoming.empty()) return false;
        return true;
    }
};

inline std::vector<std::uint8_t> bytes_of(const char* s) {
    return std::vector<std::uint8_t>(s, s + std::strlen(s));
}

} // namespace kel::test
