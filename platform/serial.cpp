/*
 * Sets up the interrupt controllers, then four UARTs with a host line behind each, then the FOSSIL
 * driver if the wiring asks for one, and lets a caller put another line behind a port.
 */
#include "platform/serial.h"

#include "platform/devices.h"
#include "platform/host/open_line.h"

namespace pc {
namespace {

constexpr int kBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int kStandardIrq[4] = {4, 3, 4, 3};

} // namespace

void install_serial(Machine& m) {
    Devices& d = m.devices();
    d.pic = &m.own<PicPair>();
    d.pic->attach(m);
    for (int i = 0; i < 4; ++i) {
        const ComWiring& item = m.wiring().com[i];
        std::string name = "COM" + std::to_string(i + 1);
        // Copies `item` and `name`, so the callable does not depend on this pass of the loop. A
        // null result means the port is unwired or the open failed; only a failure is reported.
        auto open = [item, name]() -> std::unique_ptr<Line> {
            if (item.kind == ComWiring::Kind::none) return nullptr;
            std::string error;
            auto line = host::open_line(item, error);
            if (!line) host::report_line_error(name + " (" + item.text + "): " + error);
            return line;
        };
        d.uart[i] = &m.own<Uart>(m, kBase[i], item.irq > 0 ? item.irq : kStandardIrq[i], open);
        d.line[i] = &d.uart[i]->line_behind();
        d.uart[i]->attach();
    }
    if (m.wiring().fossil) {
        d.fossil = &m.own<Fossil>(m, d.line);
        d.fossil->install();
    }
}

void connect_line(Machine& m, int port, std::unique_ptr<Line> line) {
    m.devices().line[port - 1]->replace(std::move(line));
}

} // namespace pc
