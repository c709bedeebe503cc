// The BIOS keyboard: the 16-word type-ahead buffer in the BIOS data area and int 16h.
// Keys come from the local console's terminal, or from a test.
#pragma once

#include "platform/machine.h"

#include <cstdint>

namespace pc {

class Keyboard {
  public:
    explicit Keyboard(Machine& m);
    // A keystroke (scan code high, character low) into the buffer; false when it is full.
    bool push(std::uint16_t key);
    bool peek(std::uint16_t& key);
    bool pop(std::uint16_t& key);
    void bios(REGS& r); // int 16h

  private:
    Machine& m_;
};

Keyboard& keyboard_device();

// Types a key on the local keyboard of the current machine (scan code high, character low).
bool type_key(std::uint16_t key);

} // namespace pc
