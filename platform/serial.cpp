#include "platform/devices.h"
#include "platform/machine.h"

namespace pc {

void install_serial(Machine&) {}

} // namespace pc
