// The 8259A interrupt controllers of an AT: their ports, command words and the BIOS's set-up.
// Shared by the controller model, the door kit's serial driver and their tests.
#pragma once

#include <cstdint>

namespace pc::pic {

// Command port (A0 = 0) and data port (A0 = 1) of each controller.
inline constexpr int master_command = 0x20;
inline constexpr int master_data = 0x21;
inline constexpr int slave_command = 0xA0;
inline constexpr int slave_data = 0xA1;

// The slave's output arrives on this master line; its own lines are 8 to 15.
inline constexpr int cascade_line = 2;
inline constexpr int lines_per_controller = 8;

// First vectors as the BIOS programs them.
inline constexpr std::uint8_t master_vector_base = 0x08;
inline constexpr std::uint8_t slave_vector_base = 0x70;
// Masks as the BIOS leaves them: the timer, keyboard, cascade and disk lines open.
inline constexpr std::uint8_t master_boot_mask = 0xB8;
inline constexpr std::uint8_t slave_boot_mask = 0x9D;

namespace icw1_bits { // written to the command port: starts initialisation
inline constexpr std::uint8_t init = 0x10;
inline constexpr std::uint8_t level_triggered = 0x08;
inline constexpr std::uint8_t single = 0x02;
inline constexpr std::uint8_t need_icw4 = 0x01;
} // namespace icw1_bits

namespace ocw2_bits { // written to the command port: ends of interrupt
inline constexpr std::uint8_t command_mask = 0xE0;
inline constexpr std::uint8_t eoi = 0x20;          // non-specific: the highest in service
inline constexpr std::uint8_t specific_eoi = 0x60; // the line in the low three bits
inline constexpr std::uint8_t line_mask = 0x07;
} // namespace ocw2_bits

namespace ocw3_bits { // written to the command port: which register a command-port read gives
inline constexpr std::uint8_t select_mask = 0x18;
inline constexpr std::uint8_t select = 0x08; // the value of the masked bits that marks OCW3
inline constexpr std::uint8_t read_register = 0x02;
inline constexpr std::uint8_t read_isr = 0x01; // with read_register: in-service, else requests
inline constexpr std::uint8_t read_irr = 0x02;
inline constexpr std::uint8_t read_in_service = 0x03;
} // namespace ocw3_bits

// The mask bit of line `line` (0 to 15) at its controller's data port.
constexpr std::uint8_t mask_bit(int line) {
    return std::uint8_t(1u << (line % lines_per_controller));
}

} // namespace pc::pic
