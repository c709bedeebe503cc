#include "tests/support/test_machine.h"

namespace kel::test {

pc::FakeTime& boot_test_machine(pc::Wiring wiring, pc::LocalTime start) {
    auto time = std::make_unique<pc::FakeTime>(start);
    pc::FakeTime& ref = *time;
    pc::boot(wiring, std::move(time));
    return ref;
}

} // namespace kel::test
