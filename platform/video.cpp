#include "platform/devices.h"
#include "platform/machine.h"

namespace pc {

void install_video(Machine&) {}

} // namespace pc
