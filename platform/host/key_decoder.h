// Turns the bytes a terminal sends for its keys into BIOS keystroke words (scan code in the
// high byte, code page 437 character in the low byte, 0 there for a key without one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc::host {

class KeyDecoder {
  public:
    // Decodes what has arrived; keys complete so far are appended to `keys`. A sequence cut
    // short by the end of `data` is held for the next call.
    void feed(const char* data, std::size_t n, std::vector<std::uint16_t>& keys);
    // True while bytes are held that may still be the start of a longer key sequence.
    bool pending() const { return !held_.empty(); }
    // No more bytes came: what is held is taken as typed (a lone ESC is the Esc key).
    void timeout(std::vector<std::uint16_t>& keys);

  private:
    // Decodes one key from the front of held_; returns the bytes used, 0 when more are
    // needed (unless `final`, when something is always used).
    std::size_t decode(bool final, std::vector<std::uint16_t>& keys);
    std::size_t decode_escape(bool final, std::vector<std::uint16_t>& keys);
    std::size_t decode_utf8(bool final, std::vector<std::uint16_t>& keys);
    std::string held_;
};

// The BIOS word of a plain character typed on a US keyboard (its scan code, the character).
std::uint16_t key_for_character(std::uint8_t c);

} // namespace pc::host
