/*
 * Emulates an 80 x 25 text screen for a DOS-style machine: the BIOS video services of interrupt
 * 0x10 and the adapter's mode control and status ports. install_video builds the device, then the
 * console that is constructed with it, and routes the interrupt to bios(), which picks a service
 * by AH. Mode, active page and cursors live in the BIOS data area and are read afresh on each
 * call, so a value a program pokes there counts at once. Characters and attributes go straight
 * into video memory, found through cell().
 */
#include "platform/video.h"

#include "platform/bios_data_area.h"
#include "platform/devices.h"
#include "platform/keyboard.h"
#include "platform/local_console.h"

#include <cstring>

namespace pc {
namespace {

constexpr int kColumns = 80, kRows = 25;
// A page's cells fill 80 x 25 x 2 = 4000 bytes; pages start 4096 apart, so 96 bytes after each
// stay unused.
constexpr std::uint16_t kPageSize = 4096;
constexpr std::uint16_t kBda = bda::segment;

// The mode-control byte the BIOS programs for each text and graphics mode 0..7.
constexpr std::uint8_t kModeControl[8] = {0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x1E, 0x29};

} // namespace

VideoDevice::VideoDevice(Machine& m) : m_(m), adapter_(m.wiring().adapter) {
    int base = adapter_ == Adapter::mono ? 0x3B0 : 0x3D0;
    m_.map_ports(base + 8, 1, this);  // mode control
    m_.map_ports(base + 10, 1, this); // status
    // Equipment word: initial video mode 80 x 25 colour, or monochrome.
    std::uint16_t equipment = m_.read16(kBda, bda::equipment) & ~0x30;
    m_.write16(kBda, bda::equipment, equipment | (adapter_ == Adapter::mono ? 0x30 : 0x20));
    set_mode(adapter_ == Adapter::mono ? 7 : 3, true);
}

// Each cell is a character byte, then an attribute byte. Page 1, row 2, column 3 lies at 4096 + (2
// * 80 + 3) * 2 = 4422. Nothing is range-checked here: callers mask the page to 0..7 and keep row
// and column on the screen.
std::uint8_t* VideoDevice::cell(std::uint8_t page, int row, int column) {
    auto off = std::uint16_t(page * kPageSize + (row * kColumns + column) * 2);
    return m_.at(segment(), off);
}

const std::uint8_t* VideoDevice::page_cells() {
    return m_.at(segment(), m_.read16(kBda, bda::video_page_start));
}

// Resets the BIOS data area to page 0 with all eight cursors at the top left. With `clear` false
// the cells keep their contents.
void VideoDevice::set_mode(std::uint8_t mode, bool clear) {
    if (adapter_ == Adapter::mono) mode = 7; // a monochrome adapter has only its own mode
    *m_.at(kBda, bda::video_mode) = mode;
    m_.write16(kBda, bda::video_columns, kColumns);
    m_.write16(kBda, bda::video_page_size, kPageSize);
    m_.write16(kBda, bda::video_page_start, 0);
    for (int p = 0; p < 8; ++p)
        m_.write16(kBda, bda::cursor_of(p), 0);
    bool mono = mode == 7;
    *m_.at(kBda, bda::cursor_end_line) = mono ? 0x0C : 0x07;   // cursor end line
    *m_.at(kBda, bda::cursor_start_line) = mono ? 0x0B : 0x06; // cursor start line
    *m_.at(kBda, bda::video_page) = 0;
    m_.write16(kBda, bda::crtc_port, adapter_ == Adapter::mono ? 0x3B4 : 0x3D4);
    // Modes above 7 share an entry through their low three bits: 0x13 takes that of mode 3.
    mode_control_ = kModeControl[mode & 7];
    *m_.at(kBda, bda::mode_control) = mode_control_;
    *m_.at(kBda, bda::palette) = 0x30;
    if (adapter_ == Adapter::vga) *m_.at(kBda, bda::video_rows) = kRows - 1;
    if (clear) {
        // Counted in words: 0x4000 is 32 KiB, all eight pages; 0x2000 is 16 KiB, the first four.
        std::uint16_t words = adapter_ == Adapter::vga ? 0x4000 : 0x2000;
        for (std::uint16_t i = 0; i < words; ++i)
            m_.write16(segment(), std::uint16_t(i * 2), 0x0720);
    }
}

std::uint8_t VideoDevice::read_port(int port) {
    if ((port & 0xF) == 0x8) return mode_control_;
    // Status: the beam runs through 16 reads of a frame's lines, alternating display and
    // horizontal retrace (bit 0), then 4 reads of vertical retrace (bits 3 and 0).
    ++log_.status_reads;
    // The phase advances per read, not with time, so a loop waiting for either edge of the
    // vertical retrace ends within 20 reads.
    long p = phase_++ % 20;
    if (p >= 16) {
        ++log_.vertical_retraces_seen;
        return 0x09;
    }
    return std::uint8_t(p & 1);
}

// Writes to the status port are dropped. The log holds only what programs write here, as set_mode
// changes the byte without logging it.
void VideoDevice::write_port(int port, std::uint8_t value) {
    if ((port & 0xF) != 0x8) return;
    mode_control_ = value;
    log_.mode_control_writes.push_back(value);
}

// Works on the active page; the corners are inclusive, and bottom and right are cut to the screen.
void VideoDevice::scroll(int lines, int top, int left, int bottom, int right, std::uint8_t attr,
                         bool up) {
    if (bottom >= kRows) bottom = kRows - 1;
    if (right >= kColumns) right = kColumns - 1;
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    // Zero lines, or more than the window holds, blanks the whole window.
    if (lines <= 0 || lines > height) lines = height;
    std::uint8_t page = *m_.at(kBda, bda::video_page) & 7;
    int width = (right - left + 1) * 2;
    // Copying starts at the edge the text moves towards, so no row is overwritten before it is
    // read. Rows 5 to 9 up by 2: 7, 8, 9 go to 5, 6, 7, then 9 and 8 are blanked.
    for (int i = 0; i < height - lines; ++i) {
        int dst = up ? top + i : bottom - i;
        int src = up ? dst + lines : dst - lines;
        std::memmove(cell(page, dst, left), cell(page, src, left), std::size_t(width));
    }
    for (int i = 0; i < lines; ++i) {
        int row = up ? bottom - i : top + i;
        for (int c = left; c <= right; ++c) {
            cell(page, row, c)[0] = ' ';
            cell(page, row, c)[1] = attr;
        }
    }
}

void VideoDevice::teletype(std::uint8_t ch, std::uint8_t page) {
    page &= 7;
    auto pos = bda::cursor_of(page);
    // The cursor word holds the column in its low byte and the row in its high byte.
    int column = *m_.at(kBda, pos), row = *m_.at(kBda, std::uint16_t(pos + 1));
    switch (ch) {
    case 7:
        if (LocalConsole* console = m_.devices().local_console) console->ring_bell();
        return;
    case 8:
        // Backspace only moves the cursor: it erases nothing and stops at column 0.
        if (column > 0) --column;
        break;
    case 10:
        ++row;
        break;
    case 13:
        column = 0;
        break;
    default:
        // Only the character changes; the cell keeps its attribute.
        cell(page, row, column)[0] = ch;
        if (++column >= kColumns) {
            column = 0;
            ++row;
        }
    }
    if (row >= kRows) { // scroll with the attribute of the cell the cursor is on
        row = kRows - 1;
        scroll(1, 0, 0, kRows - 1, kColumns - 1, cell(page, row, column)[1], true);
    }
    *m_.at(kBda, pos) = std::uint8_t(column);
    *m_.at(kBda, std::uint16_t(pos + 1)) = std::uint8_t(row);
}

void VideoDevice::bios(REGS& r) {
    if (LocalConsole* console = m_.devices().local_console) console->start();
    auto cursor_of = [](std::uint8_t page) { return bda::cursor_of(page); };
    switch (r.h.ah) {
    case 0x00:
        // Bit 7 of AL asks to keep the screen: 0x83 sets mode 3 without clearing.
        set_mode(r.h.al & 0x7F, (r.h.al & 0x80) == 0);
        break;
    case 0x01:
        *m_.at(kBda, bda::cursor_start_line) = r.h.ch;
        *m_.at(kBda, bda::cursor_end_line) = r.h.cl;
        break;
    case 0x02:
        m_.write16(kBda, cursor_of(r.h.bh), std::uint16_t(r.h.dh << 8 | r.h.dl));
        break;
    case 0x03:
        r.x.dx = m_.read16(kBda, cursor_of(r.h.bh));
        r.h.ch = *m_.at(kBda, bda::cursor_start_line);
        r.h.cl = *m_.at(kBda, bda::cursor_end_line);
        break;
    case 0x05:
        *m_.at(kBda, bda::video_page) = r.h.al & 7;
        m_.write16(kBda, bda::video_page_start, std::uint16_t((r.h.al & 7) * kPageSize));
        break;
    case 0x06:
    case 0x07:
        scroll(r.h.al, r.h.ch, r.h.cl, r.h.dh, r.h.dl, r.h.bh, r.h.ah == 0x06);
        break;
    case 0x08: {
        std::uint16_t pos = m_.read16(kBda, cursor_of(r.h.bh));
        std::uint8_t* c = cell(r.h.bh & 7, pos >> 8, pos & 0xFF);
        r.h.al = c[0];
        r.h.ah = c[1];
        break;
    }
    case 0x09:
    case 0x0A: {
        std::uint16_t pos = m_.read16(kBda, cursor_of(r.h.bh));
        int index = (pos >> 8) * kColumns + (pos & 0xFF);
        // The run passes over row ends, since cell() takes a column beyond 79 as a cell further
        // on, and stops at the page's last cell: from row 24, column 70, a count of 20 writes 10.
        // The cursor stays put.
        for (int i = 0; i < r.x.cx && index + i < kRows * kColumns; ++i) {
            std::uint8_t* c = cell(r.h.bh & 7, 0, index + i);
            c[0] = r.h.al;
            if (r.h.ah == 0x09) c[1] = r.h.bl;
        }
        break;
    }
    case 0x0E:
        teletype(r.h.al, *m_.at(kBda, bda::video_page));
        break;
    case 0x0F:
        r.h.al = *m_.at(kBda, bda::video_mode);
        r.h.ah = kColumns;
        r.h.bh = *m_.at(kBda, bda::video_page);
        break;
    case 0x12:
        if (r.h.bl == 0x10 && adapter_ == Adapter::vga) { // EGA information: colour, 256 KiB
            r.h.bh = 0;
            r.h.bl = 3;
            r.h.ch = 0;
            r.h.cl = 9;
        }
        break;
    case 0x1A:
        if (r.h.al == 0 && adapter_ == Adapter::vga) { // display combination: VGA colour
            // AL returning 0x1A is how a caller learns that the service exists; other adapters
            // leave the registers untouched.
            r.h.al = 0x1A;
            r.h.bl = 8;
            r.h.bh = 0;
        }
        break;
    default:
        break;
    }
}

// Needs install_video to have run, as the pointer is not checked.
VideoDevice& video_device() {
    return *machine().devices().video;
}

LocalConsole& local_console() {
    return *machine().devices().local_console;
}

bool local_screen_active() {
    if (!machine_booted()) return false;
    LocalConsole* console = machine().devices().local_console;
    return console && console->started();
}

void install_video(Machine& m) {
    VideoDevice* video = m.devices().video = &m.own<VideoDevice>(m);
    m.devices().local_console = &m.own<LocalConsole>(m, *video);
    m.hook_interrupt(0x10, [video](REGS& r, SREGS&) {
        video->bios(r);
        return true;
    });
}

} // namespace pc
