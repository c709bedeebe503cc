#include "platform/devices.h"
#include "platform/machine.h"

namespace pc {

void install_files(Machine&) {}

} // namespace pc
