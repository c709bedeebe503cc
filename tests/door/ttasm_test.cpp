/*
 * Checks three small text helpers against tables of expected values: one writes an ANSI colour
 * sequence for an attribute byte, one applies a rendition code to an attribute, and one recognises
 * decimal digits.
 */
#include "kit/door/ttasm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Ttasm, AttributeToAnsi) {
    const struct {
        int attr;
        const char* ansi;
    } cases[] = {
        {0x07, "\x1b[0;37;40m"},     {0x0E, "\x1b[0;1;33;40m"},   {0xC7, "\x1b[0;5;37;41m"},
        {0x00, "\x1b[0;30;40m"},     {0x1F, "\x1b[0;1;37;44m"},   {0x70, "\x1b[0;30;47m"},
        {0x8F, "\x1b[0;5;1;37;40m"}, {0xFF, "\x1b[0;5;1;37;47m"}, {0x2C, "\x1b[0;1;31;42m"},
        {0x36, "\x1b[0;33;46m"},     {0x51, "\x1b[0;34;45m"},     {0x63, "\x1b[0;36;43m"},
    };
    for (const auto& c : cases) {
        char buffer[16];
        // The fill leaves no null behind, so the comparison relies on ibmtoansi ending its text
        // itself. The longest sequence has 14 characters and fits with its null.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(ibmtoansi(c.attr, buffer), buffer);
        EXPECT_EQ(std::string(buffer), c.ansi) << c.attr;
    }
}

TEST(Ttasm, RenditionCodeToAttribute) {
    // A colour code replaces three bits and keeps the rest: 31 turns 0x98 into 0x9C, because red
    // is 1 in ANSI but 4 here. Unhandled codes such as 38 change nothing.
    const struct {
        int attr, code, result;
    } cases[] = {
        {0xFF, 0, 0x07},  {0x00, 0, 0x07},  {0x17, 1, 0x1F},  {0x1F, 1, 0x1F},  {0x17, 5, 0x97},
        {0x9F, 30, 0x98}, {0x98, 31, 0x9C}, {0x98, 32, 0x9A}, {0x98, 33, 0x9E}, {0x98, 34, 0x99},
        {0x98, 35, 0x9D}, {0x98, 36, 0x9B}, {0x98, 37, 0x9F}, {0xFF, 40, 0x8F}, {0x8F, 41, 0xCF},
        {0x8F, 42, 0xAF}, {0x8F, 43, 0xEF}, {0x8F, 44, 0x9F}, {0x8F, 45, 0xDF}, {0x8F, 46, 0xBF},
        {0x8F, 47, 0xFF}, {0x5A, 2, 0x5A},  {0x5A, 38, 0x5A}, {0x5A, 48, 0x5A}, {0x5A, 29, 0x5A},
        {0x5A, -1, 0x5A},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetTextAttribute(c.attr, c.code), c.result) << c.attr << " " << c.code;
}

TEST(Ttasm, DigitsAreTheTenDecimalOnes) {
    for (int ch = -1; ch < 300; ++ch)
        EXPECT_EQ(bindigit(ch), ch >= '0' && ch <= '9' ? 1 : 0) << ch;
}

} // namespace
