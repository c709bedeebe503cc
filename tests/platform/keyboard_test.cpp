/*
 * Follows a keystroke through the two halves of the keyboard: terminal bytes turned into BIOS key
 * words, and key words stored in a ring that interrupt 16h reads. A key word has the scan code in
 * its high byte and the character in its low byte, with a zero character for keys such as F1. The
 * buffer tests type words straight into the ring, while the decoder tests need no machine and look
 * only at the words produced.
 */
#include "platform/keyboard.h"

#include "platform/dos.h"
#include "platform/host/key_decoder.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kel::test::boot_test_machine;
using Keys = std::vector<std::uint16_t>;

// AH 00h takes a key and waits for one if there is none, 01h looks without taking, and 05h stores
// the word in CX. The other functions are called with CX zero.
pc::REGS int16(std::uint8_t ah, std::uint16_t cx = 0) {
    pc::REGS r{};
    r.h.ah = ah;
    r.x.cx = cx;
    pc::int86(0x16, &r, &r);
    return r;
}

// Bit 6 of the flags is the zero flag, which function 01h sets when no key is waiting.
bool zero_flag(const pc::REGS& r) {
    return (r.x.flags & 0x40) != 0;
}

TEST(KeyboardBuffer, HoldsFifteenKeysInOrderAndDropsTheSixteenth) {
    boot_test_machine();
    // Equal head and tail mean empty, so one of the 16 words has to stay unused and 15 keys fill
    // the ring. Each round has its own numbers, such as 200Fh for the last key of the third, so a
    // key left from an earlier round would be noticed.
    for (int round = 0; round < 3; ++round) { // the ring wraps around its 16 words
        for (std::uint16_t k = 1; k <= 15; ++k)
            ASSERT_TRUE(pc::type_key(std::uint16_t(0x1000 * round + k)));
        // The reads that follow also show that the refused key overwrote nothing.
        EXPECT_FALSE(pc::type_key(0x7777));
        for (std::uint16_t k = 1; k <= 15; ++k) {
            pc::REGS r = int16(0x00);
            EXPECT_EQ(r.x.ax, 0x1000 * round + k);
        }
        EXPECT_TRUE(zero_flag(int16(0x01)));
        ASSERT_TRUE(pc::type_key(0x0101)); // leaves head and tail one word further on
        int16(0x00);
    }
}

TEST(KeyboardBuffer, CheckLeavesTheKeyAndReadTakesIt) {
    boot_test_machine();
    pc::REGS r = int16(0x01);
    EXPECT_TRUE(zero_flag(r));
    // F1 has no character, so its word is 3B00h; 'a' is scan code 1Eh with character 61h.
    pc::type_key(0x3B00);
    pc::type_key(0x1E61);
    r = int16(0x01);
    EXPECT_FALSE(zero_flag(r));
    EXPECT_EQ(r.x.ax, 0x3B00);
    EXPECT_EQ(int16(0x01).x.ax, 0x3B00);
    EXPECT_EQ(int16(0x00).x.ax, 0x3B00);
    EXPECT_EQ(int16(0x00).x.ax, 0x1E61);
    EXPECT_TRUE(zero_flag(int16(0x01)));
    // AL 0 reports that the key was stored.
    EXPECT_EQ(int16(0x05, 0x2E63).h.al, 0); // a program may store a keystroke itself
    EXPECT_EQ(int16(0x00).x.ax, 0x2E63);
    // The buffer lives where the BIOS keeps it: head and tail at 0040:001A and 001C.
    EXPECT_EQ(pc::peek(0x40, 0x1A), pc::peek(0x40, 0x1C));
}

// Types a key at its third look for host input: the BIOS read has to wait for it.
class LateKey : public pc::HostAttachment {
  public:
    void gather() override {
        // Tested for equality, so later looks type nothing more.
        if (++calls == 3) pc::type_key(0x4400);
    }
    int calls = 0;
};

TEST(KeyboardBuffer, ReadWaitsUntilAKeyArrives) {
    boot_test_machine();
    LateKey late;
    pc::machine().attach(&late);
    std::int64_t before = pc::machine().clock().now_us();
    EXPECT_EQ(int16(0x00).x.ax, 0x4400);
    EXPECT_GE(late.calls, 3);
    EXPECT_GT(pc::machine().clock().now_us(), before) << "the wait idles, it does not spin";
    // The machine was given a pointer to a local object, so it has to be detached before the test
    // returns.
    pc::machine().detach(&late);
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    Keys keys;
};

class Decoder : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoder, TurnsTerminalBytesIntoBiosKeys) {
    const DecodeCase& c = GetParam();
    pc::host::KeyDecoder d;
    Keys keys;
    d.feed(c.bytes.data(), c.bytes.size(), keys);
    // Stands for the silence after the last byte. A lone escape is still held after feed and
    // becomes 011Bh only here.
    d.timeout(keys);
    EXPECT_EQ(keys, c.keys);
    // The same bytes one at a time give the same keys.
    pc::host::KeyDecoder slow;
    Keys one_by_one;
    // Sequences and UTF-8 characters are cut at every possible place, so the decoder has to carry
    // its state from one call to the next.
    for (char b : c.bytes)
        slow.feed(&b, 1, one_by_one);
    slow.timeout(one_by_one);
    EXPECT_EQ(one_by_one, c.keys);
}

// A second number in a sequence is the modifier, 2 for Shift and 5 for Ctrl: ESC [1;5D is Ctrl
// with the left arrow, 7300h. Some literals are split because \x takes every hex digit after it,
// so \x1bd would be one escape and not ESC and 'd'. A UTF-8 character becomes its code page 437
// byte with scan code 0, as C3h A9h gives 0082h. A dropped sequence must not swallow what follows,
// hence the letter after several of them.
INSTANTIATE_TEST_SUITE_P(
    Keys, Decoder,
    ::testing::Values(
        DecodeCase{"XtermF1ToF4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
        DecodeCase{"F5ToF10",
                   "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
                   {0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
        DecodeCase{"VtF1ToF4", "\x1b[11~\x1b[14~", {0x3B00, 0x3E00}},
        DecodeCase{"LinuxConsoleF1F5", "\x1b[[A\x1b[[E", {0x3B00, 0x3F00}},
        DecodeCase{"HomeForms", "\x1b[H\x1b[1~\x1bOH\x1b[7~", {0x4700, 0x4700, 0x4700, 0x4700}},
        DecodeCase{"EndForms", "\x1b[F\x1b[4~\x1bOF\x1b[8~", {0x4F00, 0x4F00, 0x4F00, 0x4F00}},
        DecodeCase{"Arrows",
                   "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD",
                   {0x4800, 0x5000, 0x4D00, 0x4B00, 0x4800, 0x4B00}},
        DecodeCase{"Editing", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
        DecodeCase{"Modified", "\x1b[1;2P\x1b[15;5~\x1b[1;5D", {0x5400, 0x6200, 0x7300}},
        DecodeCase{"AltLetters",
                   "\x1b"
                   "d\x1b"
                   "D\x1bx",
                   {0x2000, 0x2000, 0x2D00}},
        DecodeCase{"AltDigit",
                   "\x1b"
                   "1",
                   {0x7800}},
        DecodeCase{"LoneEscape", "\x1b", {0x011B}},
        DecodeCase{"EscapeTwice", "\x1b\x1b", {0x011B, 0x011B}},
        DecodeCase{"EscapeBeforeAKey", "\x1b\x1bOP", {0x011B, 0x3B00}},
        DecodeCase{"EnterBackspaceTab", "\r\x7f\b\t", {0x1C0D, 0x0E08, 0x0E08, 0x0F09}},
        DecodeCase{
            "Printable", "aA1 ~z?", {0x1E61, 0x1E41, 0x0231, 0x3920, 0x297E, 0x2C7A, 0x353F}},
        DecodeCase{"ControlLetters", "\x01\x1a\x03", {0x1E01, 0x2C1A, 0x2E03}},
        DecodeCase{"Utf8ToCodePage437", "\xc3\xa9\xe2\x96\x91\xc3\x87", {0x0082, 0x00B0, 0x0080}},
        DecodeCase{"UnmappableUtf8IsDropped",
                   "\xe4\xb8\xad"
                   "a",
                   {0x1E61}},
        DecodeCase{"ReportsAndMouseAreDropped",
                   "\x1b[?1;2c\x1b[12;40R"
                   "b",
                   {0x3062}},
        DecodeCase{"ShiftTab", "\x1b[Z", {0x0F00}},
        DecodeCase{"HugeNumbersAreNoKey",
                   "\x1b[99999999999~"
                   "b",
                   {0x3062}},
        // Longer than any key: dropped at that length, the rest read as typed.
        DecodeCase{
            "OverlongSequenceIsCut", "\x1b[" + std::string(30, '9') + "~a", {0x297E, 0x1E61}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderTiming, AnEscapeIsHeldUntilTheRestCanNoLongerCome) {
    pc::host::KeyDecoder d;
    Keys keys;
    // On its own this could be the Escape key or the start of a longer sequence, so no key comes
    // out and pending tells the caller that something is held.
    d.feed("\x1b", 1, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(d.pending());
    d.feed("[2", 2, keys);
    EXPECT_TRUE(d.pending());
    // The final byte completes F10 without a timeout, and nothing may stay pending, or a later
    // timeout could add a key that was never pressed.
    d.feed("1~", 2, keys);
    EXPECT_EQ(keys, Keys{0x4400});
    EXPECT_FALSE(d.pending());
}

} // namespace
