// A machine for unit tests: no host devices, a fake clock the test moves.
#pragma once

#include "platform/clock.h"
#include "platform/machine.h"

namespace kel::test {

// Boots a fresh detached machine; the returned clock stays valid until the next boot.
pc::FakeTime& boot_test_machine(pc::Wiring wiring = pc::Wiring::detached(),
                                pc::LocalTime start = {});

// The next key from the BIOS keyboard (int 16h), or 0 when none is waiting.
int bios_key();

} // namespace kel::test
