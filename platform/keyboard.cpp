#include "platform/devices.h"
#include "platform/machine.h"

namespace pc {

void install_keyboard(Machine&) {}

} // namespace pc
