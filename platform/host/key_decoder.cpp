#include "platform/host/key_decoder.h"

#include "platform/host/host_console.h"

#include <algorithm>
#include <cstring>

namespace pc::host {
namespace {

constexpr std::uint16_t kEsc = 0x011B;
constexpr std::uint16_t kEnter = 0x1C0D;
constexpr std::uint16_t kBackspace = 0x0E08;
constexpr std::uint16_t kTab = 0x0F09;
// Bounds how long an unfinished sequence can be held, so endless parameter bytes cannot grow the
// buffer.
constexpr std::size_t kLongestSequence = 32;

// Leaves the character byte 0: scan code 0x3B becomes 0x3B00.
constexpr std::uint16_t extended(int scan) {
    return std::uint16_t(scan << 8);
}

// Scan codes of the printable characters 32..126 on a US keyboard.
constexpr std::uint8_t kScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29};

// Both cases share one key: 'a' becomes 'A', index 33, scan code 0x1E. The character has to lie in
// 32..126, as the index is not checked.
int letter_scan(char c) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return kScan[c - 32];
}

// Modifier parameter of xterm-style sequences: 2 shift, 3 alt, 5 control (and combinations).
enum class Mod { none, shift, alt, ctrl };

// The parameter less one is a set of bits, and the strongest modifier wins: control, then alt,
// then shift. So 6 (control and shift) leaves 5, which has bit 4 set and gives ctrl. An absent
// parameter arrives as 0 and means none.
Mod modifier(int param) {
    if (param < 2) return Mod::none;
    int bits = param - 1;
    if (bits & 4) return Mod::ctrl;
    if (bits & 2) return Mod::alt;
    if (bits & 1) return Mod::shift;
    return Mod::none;
}

// F11 and F12 need bases of their own because their codes do not follow on from F10. Both tables
// are in the order of Mod: alt with F12 gives 0x8B + 1, so 0x8C00.
std::uint16_t function_key(int n, Mod mod) { // n = 1..12
    if (n >= 11) {
        static constexpr int base[] = {0x85, 0x87, 0x8B, 0x89}; // plain, shift, alt, ctrl
        return extended(base[int(mod)] + (n - 11));
    }
    static constexpr int base[] = {0x3B, 0x54, 0x68, 0x5E};
    return extended(base[int(mod)] + (n - 1));
}

// Cursor and editing keys by their letter in CSI/SS3 sequences or their ~ number.
enum class Pad { up, down, right, left, home, end, ins, del, pgup, pgdn };

// The three tables run in the order of Pad, so a change to one needs the same change in the
// others. Shift has no table and gives the plain code.
std::uint16_t pad_key(Pad k, Mod mod) {
    static constexpr int plain[] = {0x48, 0x50, 0x4D, 0x4B, 0x47, 0x4F, 0x52, 0x53, 0x49, 0x51};
    static constexpr int ctrl[] = {0x8D, 0x91, 0x74, 0x73, 0x77, 0x75, 0x92, 0x93, 0x84, 0x76};
    static constexpr int alt[] = {0x98, 0xA0, 0x9D, 0x9B, 0x97, 0x9F, 0xA2, 0xA3, 0x99, 0xA1};
    if (mod == Mod::ctrl) return extended(ctrl[int(k)]);
    if (mod == Mod::alt) return extended(alt[int(k)]);
    return extended(plain[int(k)]);
}

// A key that a sequence names: a cursor or editing key, a function key (1 to 12), or a key
// of its own that no modifier changes.
struct KeyName {
    enum Kind { pad, function, fixed } kind;
    int value; // the Pad, the function key's number, or the BIOS word
};

std::uint16_t named_key(KeyName k, Mod mod) {
    switch (k.kind) {
    case KeyName::pad:
        return pad_key(Pad(k.value), mod);
    case KeyName::function:
        return function_key(k.value, mod);
    default:
        return std::uint16_t(k.value);
    }
}

constexpr KeyName on_pad(Pad p) {
    return {KeyName::pad, int(p)};
}

// The final letters of CSI and SS3 sequences.
constexpr struct {
    char final;
    KeyName key;
} kLetterKeys[] = {
    {'A', on_pad(Pad::up)},
    {'B', on_pad(Pad::down)},
    {'C', on_pad(Pad::right)},
    {'D', on_pad(Pad::left)},
    {'H', on_pad(Pad::home)},
    {'F', on_pad(Pad::end)},
    {'P', {KeyName::function, 1}},
    {'Q', {KeyName::function, 2}},
    {'R', {KeyName::function, 3}},
    {'S', {KeyName::function, 4}},
    {'Z', {KeyName::fixed, extended(0x0F)}}, // shift+tab
    {'M', {KeyName::fixed, kEnter}},         // keypad enter in application mode
};

// The numbers of "CSI n ~" sequences, in runs: a function key run counts up from its first.
constexpr struct {
    int from, to;
    KeyName key;
} kTildeKeys[] = {
    {1, 1, on_pad(Pad::home)},         {7, 7, on_pad(Pad::home)},
    {2, 2, on_pad(Pad::ins)},          {3, 3, on_pad(Pad::del)},
    {4, 4, on_pad(Pad::end)},          {8, 8, on_pad(Pad::end)},
    {5, 5, on_pad(Pad::pgup)},         {6, 6, on_pad(Pad::pgdn)},
    {11, 15, {KeyName::function, 1}},  {17, 21, {KeyName::function, 6}},
    {23, 24, {KeyName::function, 11}},
};

bool letter_key(char final, Mod mod, std::uint16_t& key) {
    for (const auto& k : kLetterKeys) {
        if (k.final != final) continue;
        key = named_key(k.key, mod);
        return true;
    }
    return false;
}

bool tilde_key(int n, Mod mod, std::uint16_t& key) {
    for (const auto& k : kTildeKeys) {
        if (n < k.from || n > k.to) continue;
        KeyName name = k.key;
        if (name.kind == KeyName::function) name.value += n - k.from;
        key = named_key(name, mod);
        return true;
    }
    return false;
}

// Returns 0 for a character without an Alt code, which the decoder takes as Esc followed by that
// character. Digits 1 to 9 run from 0x78 to 0x80, and 0 comes after 9.
std::uint16_t alt_key(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return extended(letter_scan(c));
    if (c >= '1' && c <= '9') return extended(0x78 + (c - '1'));
    if (c == '0') return extended(0x81);
    if (c == '-') return extended(0x82);
    if (c == '=') return extended(0x83);
    return 0;
}

} // namespace

// The codes for backspace, tab, enter and line feed are also those of control letters, so they are
// matched before the default branch. Other codes below 27 map back to their letter: 3 becomes 'C',
// scan code 0x2E, giving 0x2E03.
std::uint16_t key_for_character(std::uint8_t c) {
    if (c >= 32 && c < 127) return std::uint16_t(kScan[c - 32] << 8 | c);
    switch (c) {
    case 8:
    case 127:
        return kBackspace;
    case 9:
        return kTab;
    case 13:
        return kEnter;
    case 10:
        return 0x1C0A;
    case 27:
        return kEsc;
    case 0:
        return 0x0300;
    case 0x1C:
        return 0x2B1C;
    case 0x1D:
        return 0x1B1D;
    case 0x1E:
        return 0x071E;
    case 0x1F:
        return 0x0C1F;
    default:
        if (c < 27) return std::uint16_t(letter_scan(char('A' + c - 1)) << 8 | c); // ctrl+letter
        return c; // a character beyond ASCII has no key of its own
    }
}

void KeyDecoder::feed(const char* data, std::size_t n, std::vector<std::uint16_t>& keys) {
    held_.append(data, n);
    while (!held_.empty()) {
        std::size_t used = decode(false, keys);
        // The bytes left are the start of a key, and the next feed() appends to them.
        if (used == 0) break;
        held_.erase(0, used);
    }
}

// Ends because a final decode consumes at least one byte each round.
void KeyDecoder::timeout(std::vector<std::uint16_t>& keys) {
    while (!held_.empty())
        held_.erase(0, decode(true, keys));
}

// Reads the first byte unchecked, so held_ has to be non-empty; both callers test that.
std::size_t KeyDecoder::decode(bool final, std::vector<std::uint16_t>& keys) {
    auto c = std::uint8_t(held_[0]);
    if (c == 27) return decode_escape(final, keys);
    if (c >= 0x80) return decode_utf8(final, keys);
    keys.push_back(key_for_character(c));
    return 1;
}

std::size_t KeyDecoder::decode_escape(bool final, std::vector<std::uint16_t>& keys) {
    if (held_.size() < 2) {
        if (!final) return 0;
        keys.push_back(kEsc);
        return 1;
    }
    char second = held_[1];
    if (second == '[' || second == 'O') {
        // Linux console function keys: ESC [ [ A..E.
        if (second == '[' && held_.size() >= 3 && held_[2] == '[') {
            if (held_.size() < 4) {
                // Only the Esc is consumed here; the two brackets stay in the buffer and are
                // decoded as ordinary characters.
                if (final) {
                    keys.push_back(kEsc);
                    return 1;
                }
                return 0;
            }
            char k = held_[3];
            // Another letter gives no key, but its four bytes are consumed all the same.
            if (k >= 'A' && k <= 'E') keys.push_back(function_key(k - 'A' + 1, Mod::none));
            return 4;
        }
        // Parameters and intermediates, then a final byte. A run longer than any key's is
        // dropped at that length, however the bytes arrived, and the bytes after it are
        // read afresh.
        std::size_t i = 2;
        while (i < held_.size() && i < kLongestSequence && std::uint8_t(held_[i]) >= 0x20 &&
               std::uint8_t(held_[i]) < 0x40)
            ++i;
        if (i == kLongestSequence) return i;
        if (i >= held_.size()) {
            if (!final) return 0;
            // Only ESC [ or ESC O came: Esc followed by the character, or Alt+O.
            if (held_.size() == 2) {
                if (second == 'O') {
                    keys.push_back(alt_key('O'));
                } else {
                    keys.push_back(kEsc);
                    keys.push_back(key_for_character('['));
                }
                return 2;
            }
            return i; // an unfinished sequence is dropped
        }
        // For ESC [ 1 ; 5 A, `i` is 5 and the parameters are "1;5". That makes `first` 1 and the
        // modifier ctrl, so the key is control+up, 0x8D00.
        char fin = held_[i];
        std::string params = held_.substr(2, i - 2);
        int first = 0, second_param = 0, which = 0;
        for (char p : params) {
            if (p >= '0' && p <= '9') {
                int& v = which == 0 ? first : second_param;
                // The cap also keeps a long run of digits from overflowing the int.
                v = std::min(v * 10 + (p - '0'), 10000); // no key's number is near it
            } else if (p == ';') {
                ++which;
            }
        }
        Mod mod = modifier(second_param);
        std::uint16_t key = 0;
        if (fin == '~' && second == '[') {
            if (tilde_key(first, mod, key)) keys.push_back(key);
        } else if (first <= 1 && std::uint8_t(fin) >= 0x40 && std::uint8_t(fin) < 0x7F) {
            // A first parameter above 1 is a report (cursor position, ...), not a key.
            if (letter_key(fin, second == 'O' ? modifier(first) : mod, key)) keys.push_back(key);
        }
        return i + 1; // sequences of no key (mouse, reports) are dropped whole
    }
    if (second == 27) { // Esc pressed twice, or Esc before a sequence
        // Only the first Esc is consumed, as the second may open a sequence: ESC ESC [ A gives
        // Esc, then up.
        keys.push_back(kEsc);
        return 1;
    }
    // ESC x gives Alt+X, 0x2D00.
    if (std::uint16_t alt = alt_key(second)) {
        keys.push_back(alt);
        return 2;
    }
    // The second byte stays for the next round: ESC ! gives 0x011B and then 0x0221.
    keys.push_back(kEsc);
    return 1;
}

std::size_t KeyDecoder::decode_utf8(bool final, std::vector<std::uint16_t>& keys) {
    auto lead = std::uint8_t(held_[0]);
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (len == 1) return 1; // a stray continuation byte
    // A character cut short waits for its remaining bytes, or is dropped without a key when no
    // more will come.
    if (held_.size() < len) return final ? held_.size() : 0;
    // Keeps the payload bits of the lead byte. For C3 A9 the length is 2 and the mask 0x1F,
    // leaving 3; the loop then makes (3 << 6) | 0x29, which is 0xE9.
    char32_t c = lead & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        auto b = std::uint8_t(held_[i]);
        // The offending byte itself is not skipped: C3 41 drops C3, and 'A' is then decoded as a
        // key.
        if ((b & 0xC0) != 0x80) return i; // broken: skip what was read
        c = (c << 6) | (b & 0x3F);
    }
    int byte = unicode_to_cp437(c);
    // A character for which the lookup gives no positive code is consumed without a key.
    if (byte > 0) keys.push_back(std::uint16_t(byte));
    return len;
}

} // namespace pc::host
