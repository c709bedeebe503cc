// The DOS console on the local screen, as the runtime does it through the BIOS: text into
// video memory through int 10h, keys from the BIOS keyboard through int 16h. It keeps no
// state of the screen: the cursor is the BIOS's, the cells are video memory. Its one piece of
// state is the scan code still to hand out after the 0 of a key without a character.
#pragma once

#include "platform/console_back_end.h"

#include <cstdint>

namespace pc {

// With `key`, waits for the next BIOS key and takes it; without, only asks whether one is
// waiting. False when there is none (for good, once the local console has no keyboard).
bool bios_key(std::uint16_t* key);

class ScreenConsole : public ConsoleBackEnd {
  public:
    void write(const char* buf, std::size_t n) override;
    void put_text(const TextWindow& w, int attr, const char* buf, std::size_t n) override;
    void new_line(const TextWindow& w, int attr) override;
    void clear(const TextWindow& w, int attr) override;
    void clear_to_line_end(const TextWindow& w, int attr) override;
    void move_cursor(int column, int row) override;
    std::pair<int, int> cursor(const TextWindow& w) const override;
    void set_attribute(int) override {} // each cell carries its own
    void mode_set() override {}         // the BIOS has homed its cursors

    bool reads_keys() const override { return true; }
    int next_byte() override;
    bool input_waiting() override;

  private:
    int scan_code_ = -1; // of the key whose 0 was handed out
};

} // namespace pc
