// The BIOS keyboard: the 16-word type-ahead buffer in the BIOS data area and int 16h.
// Keys come from the local console's terminal, or from a test.
#pragma once

#include "platform/machine.h"

#include <cstdint>

namespace pc {

class LocalConsole;

class Keyboard {
  public:
    explicit Keyboard(Machine& m);
    // A keystroke (scan code high, character low) into the buffer; false when it is full.
    bool push(std::uint16_t key);
    bool peek(std::uint16_t& key);
    bool pop(std::uint16_t& key);
    void bios(REGS& r); // int 16h
    // Where keys typed ahead beyond the buffer wait; they move in as the program takes keys.
    void set_type_ahead(LocalConsole* console) { type_ahead_ = console; }

  private:
    Machine& m_;
    LocalConsole* type_ahead_ = nullptr;
};

Keyboard& keyboard_device();

// Types a key on the local keyboard of the current machine (scan code high, character low).
bool type_key(std::uint16_t key);

} // namespace pc
