// A real serial device (a COM port, a USB modem) through termios: speed and format from the
// program's settings, DTR and RTS through the modem-control lines, carrier and clear-to-send
// read from the modem-status lines.
#pragma once

#include "platform/host/fd_line.h"

#include <memory>
#include <string>

namespace pc::host {

class SerialLine : public FdLine {
  public:
    explicit SerialLine(int fd);

    void configure(const LineFormat& format) override;
    void set_flow_control(bool rts_cts, bool xon_xoff) override;
    void set_dtr(bool on) override;
    void set_rts(bool on) override;
    ModemStatus modem_status() override;

    // The nearest speed the host driver offers, as a termios constant and in bit/s.
    static speed_t speed_code(long bps, long* actual = nullptr);

  protected:
    void lost() override;

  private:
    void modem_line(int bit, bool on);
    bool gone_ = false; // the device itself went away (unplugged)
};

// Whether `fd` is a terminal with modem-control lines (a serial device, not a pty).
bool has_modem_lines(int fd);

} // namespace pc::host
