// The display adapter: text video memory, the BIOS video services of int 10h, the colour
// adapter's status and mode-control ports, and the local console that shows the screen.
#pragma once

#include "platform/machine.h"

#include <cstdint>
#include <vector>

namespace pc {

class VideoDevice : public PortHandler {
  public:
    explicit VideoDevice(Machine& m);

    std::uint8_t read_port(int port) override;
    void write_port(int port, std::uint8_t value) override;
    void bios(REGS& r); // int 10h

    Adapter adapter() const { return adapter_; }
    std::uint16_t segment() const { return adapter_ == Adapter::mono ? 0xB000 : 0xB800; }
    // The visible page's 80 x 25 cells (character, attribute).
    const std::uint8_t* page_cells();
    // False while the mode-control port has the video signal switched off.
    bool display_enabled() const { return (mode_control_ & 0x08) != 0; }
    bool blink_enabled() const { return (mode_control_ & 0x20) != 0; }

    // What the program did at the ports, for tests of retrace-synchronised writes.
    struct PortLog {
        std::vector<std::uint8_t> mode_control_writes;
        long status_reads = 0;
        long vertical_retraces_seen = 0;
    };
    PortLog& port_log() { return log_; }

  private:
    void set_mode(std::uint8_t mode, bool clear);
    void teletype(std::uint8_t ch, std::uint8_t page);
    void scroll(int lines, int top, int left, int bottom, int right, std::uint8_t attr, bool up);
    std::uint8_t* cell(std::uint8_t page, int row, int column);

    Machine& m_;
    Adapter adapter_;
    std::uint8_t mode_control_ = 0x29;
    long phase_ = 0;
    PortLog log_;
};

// The video device of the current machine.
VideoDevice& video_device();

// True once the program has set up the local screen (its first BIOS video call): from then
// on the console's terminal shows video memory, and console output belongs in video memory.
bool local_screen_active();

} // namespace pc
