#include "platform/serial.h"

#include "platform/devices.h"
#include "platform/host/open_line.h"

#include <charconv>
#include <map>

namespace pc {
namespace {

constexpr int kBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int kStandardIrq[4] = {4, 3, 4, 3};

std::map<const Machine*, SerialDevices*>& registry() {
    static std::map<const Machine*, SerialDevices*> r;
    return r;
}

} // namespace

ComItem parse_com_item(const std::string& item) {
    ComItem c;
    c.line = item;
    std::size_t comma = item.rfind(",irq=");
    if (comma == std::string::npos) return c;
    int n = -1;
    const char* from = item.data() + comma + 5;
    const char* to = item.data() + item.size();
    auto [p, ec] = std::from_chars(from, to, n);
    if (ec != std::errc() || p != to || n < 1 || n > 15) return c;
    c.line = item.substr(0, comma);
    c.irq = n;
    return c;
}

void install_serial(Machine& m) {
    SerialDevices& d = m.own<SerialDevices>();
    registry()[&m] = &d;
    d.pic = &m.own<PicPair>();
    d.pic->attach(m);
    for (int i = 0; i < 4; ++i) {
        ComItem item = parse_com_item(m.wiring().com[i]);
        std::string name = "COM" + std::to_string(i + 1);
        d.line[i] = &m.own<ComLine>([item, name]() -> std::unique_ptr<Line> {
            if (item.line.empty()) return nullptr;
            std::string error;
            auto line = host::open_line(item.line, error);
            if (!line) host::report_line_error(name + " (" + item.line + "): " + error);
            return line;
        });
        m.attach(d.line[i]);
        d.uart[i] =
            &m.own<Uart>(m, kBase[i], item.irq > 0 ? item.irq : kStandardIrq[i], *d.line[i]);
        d.uart[i]->attach();
    }
    if (m.wiring().fossil) {
        d.fossil = &m.own<Fossil>(m, d.line);
        d.fossil->install();
    }
}

SerialDevices& serial_devices(Machine& m) {
    return *registry().at(&m);
}

void connect_line(Machine& m, int port, std::unique_ptr<Line> line) {
    serial_devices(m).line[port - 1]->replace(std::move(line));
}

} // namespace pc
