// A machine for unit tests: no host devices, a fake clock the test moves.
#pragma once

#include "platform/clock.h"
#include "platform/machine.h"

namespace kel::test {

// Boots a fresh detached machine; the returned clock stays valid until the next boot.
pc::FakeTime& boot_test_machine(pc::Wiring wiring = pc::Wiring::detached(),
                                pc::LocalTime start = {});

} // namespace kel::test
