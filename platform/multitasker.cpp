#include "platform/devices.h"
#include "platform/machine.h"

namespace pc {

void install_multitasker(Machine&) {}

} // namespace pc
