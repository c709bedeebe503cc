#include "platform/host/serial_line.h"

#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pc::host {
namespace {

struct Speed {
    long bps;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},    {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},  {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};

} // namespace

speed_t SerialLine::speed_code(long bps, long* actual) {
    const Speed* best = &kSpeeds[0];
    for (const Speed& s : kSpeeds)
        if (std::labs(s.bps - bps) < std::labs(best->bps - bps)) best = &s;
    if (actual) *actual = best->bps;
    return best->code;
}

bool has_modem_lines(int fd) {
    int bits = 0;
    return isatty(fd) && ioctl(fd, TIOCMGET, &bits) == 0;
}

SerialLine::SerialLine(int fd) : FdLine(fd, fd, Options{true, false, true}) {
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        // Carrier is read from the status lines, so the driver must not act on it itself;
        // the kernel paces output to CTS.
        t.c_cflag |= CLOCAL | CREAD | CRTSCTS;
        t.c_cflag &= ~HUPCL;
        tcsetattr(fd, TCSANOW, &t);
    }
}

void SerialLine::configure(const LineFormat& f) {
    termios t{};
    if (tcgetattr(in_, &t) != 0) return;
    speed_t code = speed_code(f.bps);
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    static constexpr tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[(f.data_bits < 5 ? 5 : f.data_bits > 8 ? 8 : f.data_bits) - 5];
    switch (f.parity) {
    case 'E':
        t.c_cflag |= PARENB;
        break;
    case 'O':
        t.c_cflag |= PARENB | PARODD;
        break;
    case 'M':
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case 'S':
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (f.stop_bits == 2) t.c_cflag |= CSTOPB;
    tcsetattr(in_, TCSADRAIN, &t);
}

void SerialLine::set_flow_control(bool rts_cts, bool xon_xoff) {
    termios t{};
    if (tcgetattr(in_, &t) != 0) return;
    if (rts_cts)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;
    if (xon_xoff)
        t.c_iflag |= IXON;
    else
        t.c_iflag &= ~IXON;
    tcsetattr(in_, TCSANOW, &t);
}

void SerialLine::modem_line(int bit, bool on) {
    if (gone_) return;
    ioctl(in_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void SerialLine::set_dtr(bool on) {
    // The modem hangs up on a falling DTR; the device stays open.
    modem_line(TIOCM_DTR, on);
}

void SerialLine::set_rts(bool on) {
    modem_line(TIOCM_RTS, on);
}

ModemStatus SerialLine::modem_status() {
    int bits = 0;
    if (gone_ || ioctl(in_, TIOCMGET, &bits) != 0) return ModemStatus{true, false, false, false};
    return ModemStatus{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RI) != 0,
                       (bits & TIOCM_CD) != 0};
}

void SerialLine::lost() {
    // End of file on a serial device means it was unplugged; a carrier loss alone shows
    // only on the status lines.
    gone_ = true;
    FdLine::lost();
}

} // namespace pc::host
