// The serial hardware of the PC: the 8259 pair, a UART per COM port, the FOSSIL driver when
// one is resident, and the host line behind each port.
#pragma once

#include "platform/fossil.h"
#include "platform/line.h"
#include "platform/machine.h"
#include "platform/pic.h"
#include "platform/uart.h"

#include <array>
#include <memory>

namespace pc {

// The serial devices of machine `m` are among its device slots.
using SerialDevices = Devices;
inline SerialDevices& serial_devices(Machine& m) {
    return m.devices();
}

// Puts `line` behind COM `port` (1 to 4) in place of what the wiring named.
void connect_line(Machine& m, int port, std::unique_ptr<Line> line);

} // namespace pc
