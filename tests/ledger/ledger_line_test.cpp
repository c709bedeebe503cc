#include "ledger/line/ledger_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The text a text stream gives for a line: the name field padded to 40, the number part, "\n".
std::string text_of(const char* name, const std::string& numbers) {
    char field[64];
    std::snprintf(field, sizeof field, "%-40s", name);
    return field + numbers + "\n";
}

// Every program reads the number part by one rule: four numbers as "%ld" reads them, blanks
// around them and nothing else.
TEST(LedgerLine, TheNumberPartIsReadAsFourLongNumbers) {
    struct Case {
        const char* what;
        std::string numbers; // 28 characters
        bool whole;
        long post, pts, up, down;
    } cases[] = {
        {"plain", "    12   -50     300     400", true, 12, -50, 300, 400},
        {"a plus sign", "    +5    10      +2       3", true, 5, 10, 2, 3},
        {"run together", "123456-1234       2        3", true, 123456, -1234, 2, 3},
        {"tabs", "\t    12\t   34\t     56\t    78", true, 12, 34, 56, 78},
        {"leading zeros", "000001 00002 0000003 0000004", true, 1, 2, 3, 4},
        {"the smallest", "   1   2   3     -2147483648", true, 1, 2, 3, -2147483647L - 1},
        {"beyond 32 bits", "   1   2   3      2147483648", false, 0, 0, 0, 0},
        {"a letter", "    12    x0     300     400", false, 0, 0, 0, 0},
        {"a sign alone", "    12     -     300     400", false, 0, 0, 0, 0},
        {"three numbers", "    12    10     300        ", false, 0, 0, 0, 0},
        {"five numbers", "    12    10     300   400 5", false, 0, 0, 0, 0},
        {"blanks only", "                            ", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        points p{};
        std::string text = text_of("Ann Able", c.numbers);
        bool whole = LedgerLineParse(text.c_str(), &p);
        EXPECT_EQ(whole, c.whole) << c.what;
        if (!c.whole) continue;
        EXPECT_STREQ(p.Name, ("Ann Able" + std::string(32, ' ')).c_str()) << c.what;
        EXPECT_EQ(p.LastPostNumber, c.post) << c.what;
        EXPECT_EQ(p.PtsAvailable, c.pts) << c.what;
        EXPECT_EQ(p.LastUploadNumber, c.up) << c.what;
        EXPECT_EQ(p.LastDownloadNumber, c.down) << c.what;
    }
    points p{};
    EXPECT_FALSE(LedgerLineParse(text_of("Short", "  1  2  3  4").c_str(), &p));
    EXPECT_FALSE(LedgerLineParse(
        (text_of("Unended", "    12    10     300     400").substr(0, 68)).c_str(), &p));
}

TEST(LedgerLine, FormatsTheLineAndTheNumberPartAndRefusesWhatDoesNotFit) {
    points p{};
    std::snprintf(p.Name, sizeof p.Name, "%s", "Neg Ative");
    p.LastPostNumber = -99999;
    p.PtsAvailable = -7;
    p.LastUploadNumber = 9999999;
    p.LastDownloadNumber = 0;
    char line[LEDGER_LINE_CHARS + 1];
    ASSERT_TRUE(LedgerLineFormat(line, p));
    EXPECT_EQ(std::string(line), text_of("Neg Ative", "-99999    -7 9999999       0"));
    char numbers[LEDGER_NUMBER_BYTES];
    ASSERT_TRUE(LedgerNumbersFormat(numbers, p));
    EXPECT_EQ(std::string(numbers), "-99999    -7 9999999       0\n");
    points back{};
    ASSERT_TRUE(LedgerLineParse(line, &back));
    EXPECT_EQ(back.PtsAvailable, -7);

    points wide = p;
    wide.LastUploadNumber = 100000000; // nine characters in an eight-wide column
    EXPECT_FALSE(LedgerLineFormat(line, wide));
    EXPECT_FALSE(LedgerNumbersFormat(numbers, wide));
    EXPECT_EQ(std::string(numbers), "-99999    -7 9999999       0\n"); // untouched
}

} // namespace
