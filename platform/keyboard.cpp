/*
 * Keeps a ring of key words in the BIOS data area, where the program can read and move the
 * pointers itself, so push, peek and pop read them afresh from memory. Keys go in at the tail and
 * come out at the head; equal pointers mean empty. bios() answers int 16h from this ring after
 * pulling in keys that wait in the local console. install_keyboard() needs the local console in
 * the device table already.
 */
#include "platform/keyboard.h"

#include "platform/bios_data_area.h"
#include "platform/devices.h"
#include "platform/local_console.h"

namespace pc {
namespace {

constexpr std::uint16_t kBda = bda::segment;
constexpr std::uint16_t kHead = bda::key_head, kTail = bda::key_tail;
constexpr std::uint16_t kStart = bda::key_buffer_start, kEnd = bda::key_buffer_limit;
constexpr std::uint16_t kBufferStart = bda::key_buffer, kBufferEnd = bda::key_buffer_end;
constexpr std::uint16_t kZeroFlag = 0x40;

} // namespace

Keyboard::Keyboard(Machine& m) : m_(m) {
    m_.write16(kBda, kHead, kBufferStart);
    m_.write16(kBda, kTail, kBufferStart);
    m_.write16(kBda, kStart, kBufferStart);
    m_.write16(kBda, kEnd, kBufferEnd);
}

bool Keyboard::push(std::uint16_t key) {
    std::uint16_t start = m_.read16(kBda, kStart), end = m_.read16(kBda, kEnd);
    std::uint16_t tail = m_.read16(kBda, kTail);
    std::uint16_t next = std::uint16_t(tail + 2);
    // The limit lies one past the last word, so a pointer that reaches it goes back to the start.
    if (next >= end) next = start;
    if (next == m_.read16(kBda, kHead)) return false; // full: one slot always stays free
    m_.write16(kBda, tail, key);
    m_.write16(kBda, kTail, next);
    return true;
}

bool Keyboard::peek(std::uint16_t& key) {
    std::uint16_t head = m_.read16(kBda, kHead);
    if (head == m_.read16(kBda, kTail)) return false;
    key = m_.read16(kBda, head);
    return true;
}

bool Keyboard::pop(std::uint16_t& key) {
    if (!peek(key)) return false;
    std::uint16_t next = std::uint16_t(m_.read16(kBda, kHead) + 2);
    if (next >= m_.read16(kBda, kEnd)) next = m_.read16(kBda, kStart);
    m_.write16(kBda, kHead, next);
    return true;
}

void Keyboard::bios(REGS& r) {
    std::uint16_t key = 0;
    if (type_ahead_) type_ahead_->top_up();
    switch (r.h.ah) {
    case 0x00:
    case 0x10:
        // The BIOS halts until the keyboard interrupt brings a key.
        while (!pop(key))
            m_.wait(55);
        r.x.ax = key;
        // The slot just freed is refilled at once, so a program that compares head and tail in
        // memory sees the next key.
        if (type_ahead_) type_ahead_->top_up();
        break;
    case 0x01:
    case 0x11:
        if (peek(key)) {
            r.x.ax = key;
            r.x.flags &= ~kZeroFlag;
        } else {
            r.x.flags |= kZeroFlag;
        }
        break;
    case 0x02:
    case 0x12:
        r.h.al = *m_.at(kBda, 0x17);
        break;
    case 0x05:
        // AL tells the program whether the key in CX was stored (0) or the ring was full (1).
        r.h.al = push(r.x.cx) ? 0 : 1;
        break;
    default:
        break;
    }
}

Keyboard& keyboard_device() {
    return *machine().devices().keyboard;
}

bool type_key(std::uint16_t key) {
    return keyboard_device().push(key);
}

void install_keyboard(Machine& m) {
    Keyboard* kb = m.devices().keyboard = &m.own<Keyboard>(m);
    m.devices().local_console->set_keyboard(kb);
    m.hook_interrupt(0x16, [kb](REGS& r, SREGS&) {
        kb->bios(r);
        // True ends the chain: links hooked to int 16h before this one are not run.
        return true;
    });
}

} // namespace pc
