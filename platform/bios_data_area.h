// The BIOS data area at segment 40h: where the BIOS keeps the machine's state and programs
// read it. Offsets of the fields that the devices, the kits and their tests use.
#pragma once

#include <cstdint>

namespace pc::bda {

inline constexpr std::uint16_t segment = 0x40;

inline constexpr std::uint16_t equipment = 0x10;  // word: installed hardware
inline constexpr std::uint16_t memory_kib = 0x13; // word: conventional memory in KiB
inline constexpr std::uint16_t key_head = 0x1A;   // word: next key to read (offset in 40h)
inline constexpr std::uint16_t key_tail = 0x1C;   // word: where the next key typed goes
inline constexpr std::uint16_t key_buffer = 0x1E; // 16 words of type-ahead
inline constexpr std::uint16_t key_buffer_end = 0x3E;
inline constexpr std::uint16_t video_mode = 0x49;        // byte
inline constexpr std::uint16_t video_columns = 0x4A;     // word
inline constexpr std::uint16_t video_page_size = 0x4C;   // word: bytes per page
inline constexpr std::uint16_t video_page_start = 0x4E;  // word: offset of the shown page
inline constexpr std::uint16_t cursor_positions = 0x50;  // 8 words, column low, row high
inline constexpr std::uint16_t cursor_end_line = 0x60;   // byte
inline constexpr std::uint16_t cursor_start_line = 0x61; // byte; bit 5 hides the cursor
inline constexpr std::uint16_t video_page = 0x62;        // byte: the shown page
inline constexpr std::uint16_t crtc_port = 0x63;         // word: 3B4h or 3D4h
inline constexpr std::uint16_t mode_control = 0x65;      // byte: last write to 3x8h
inline constexpr std::uint16_t palette = 0x66;           // byte: last write to 3D9h
inline constexpr std::uint16_t timer_ticks = 0x6C;       // dword: ticks since midnight
inline constexpr std::uint16_t key_buffer_start = 0x80;  // word: type-ahead buffer bounds
inline constexpr std::uint16_t key_buffer_limit = 0x82;
inline constexpr std::uint16_t video_rows = 0x84; // byte: rows minus one (EGA and later)

// The cursor position word of video page `page`.
constexpr std::uint16_t cursor_of(int page) {
    return std::uint16_t(cursor_positions + (page & 7) * 2);
}

} // namespace pc::bda
