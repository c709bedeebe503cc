/*
 * Boots the emulated machine on a fake clock and reads its keyboard through the BIOS interrupt.
 */
#include "tests/support/test_machine.h"

#include "platform/dos.h"

namespace kel::test {

pc::FakeTime& boot_test_machine(pc::Wiring wiring, pc::LocalTime start) {
    auto time = std::make_unique<pc::FakeTime>(start);
    // Taken before the move, which empties the pointer but leaves the clock object in place.
    pc::FakeTime& ref = *time;
    pc::boot(wiring, std::move(time));
    return ref;
}

int bios_key() {
    pc::REGS k{};
    k.h.ah = 0x01;
    pc::int86(0x16, &k, &k);
    // The zero flag means no key is waiting; function 0 would then wait for one.
    if (k.x.flags & 0x40) return 0;
    k.h.ah = 0x00;
    pc::int86(0x16, &k, &k);
    return int(k.x.ax);
}

} // namespace kel::test
