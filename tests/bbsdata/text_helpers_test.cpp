/*
 * Checks the small string and file helpers, the string ones with tables of input and expected
 * text. Those helpers work in the caller's buffer, so each input literal is first copied into a
 * writable array, and where the returned pointer is compared it must be that same buffer. The last
 * test uses a scratch directory to look at file lookup, length and stream position together.
 */
#include "kit/bbsdata/text_helpers.h"

#include "tests/support/scratch_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using kel::test::ScratchBoard;

TEST(TextHelpers, MakePathNameAddsOneBackslashWhereMissing) {
    struct Case {
        const char* directory;
        const char* name;
        const char* want;
    };
    // A backslash is added unless the directory already ends in one. An empty directory therefore
    // gives a path from the root, and "C:" becomes "C:\".
    const Case cases[] = {
        {"C:\\BBS", "MWORK\\USERS.DAT", "C:\\BBS\\MWORK\\USERS.DAT"},
        {"C:\\BBS\\", "MWORK\\USERS.DAT", "C:\\BBS\\MWORK\\USERS.DAT"},
        {"", "MWORK\\USERS.DAT", "\\MWORK\\USERS.DAT"},
        {"C:\\", "SYSDAT2.DAT", "C:\\SYSDAT2.DAT"},
        {"C:", "X.DAT", "C:\\X.DAT"},
    };
    for (const Case& c : cases) {
        char buf[128];
        EXPECT_EQ(TBMakePathName(buf, c.directory, c.name), buf);
        EXPECT_STREQ(buf, c.want) << c.directory;
    }
    char same[128] = "C:\\BBS"; // the directory may be the buffer itself
    EXPECT_STREQ(TBMakePathName(same, same, "NODE.DAT"), "C:\\BBS\\NODE.DAT");
}

TEST(TextHelpers, StripSpacesRemovesBlanksAtBothEndsOnly) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"   John Smith ", "John Smith"},
        {"     ", ""},
        {"", ""},
        {"John  Smith", "John  Smith"},
        {"\tJohn\t", "\tJohn\t"}, // blanks only, not tabs
        {"x", "x"},
    };
    for (const Case& c : cases) {
        char buf[64];
        std::strcpy(buf, c.in);
        EXPECT_EQ(TBStripSpaces(buf), buf);
        EXPECT_STREQ(buf, c.want) << '"' << c.in << '"';
    }
}

TEST(TextHelpers, InitialCapsCapitalisesEachWordAndLowersTheRest) {
    struct Case {
        const char* in;
        const char* want;
    };
    // Only a blank starts a new word, so the b after the apostrophe stays small, and a first
    // character that is not a letter uses up the capital: "1st" keeps its s. The split literals
    // stop the hex escape \x81 from taking in the b and e that follow it.
    const Case cases[] = {
        {"jOHN sMITH", "John Smith"},
        {"  mARY   ann  ", "  Mary   Ann  "},
        {"o'BRIEN mcDONALD", "O'brien Mcdonald"},
        {"1st \x81"
         "ber \x9A"
         "X",
         "1st \x81"
         "ber \x9A"
         "x"}, // only A-Z and a-z change
        {"", ""},
    };
    for (const Case& c : cases) {
        char buf[64];
        std::strcpy(buf, c.in);
        EXPECT_EQ(TBInitialCaps(buf), buf);
        EXPECT_STREQ(buf, c.want) << c.in;
    }
}

TEST(TextHelpers, StripNewlineRemovesOneFinalLineFeed) {
    struct Case {
        const char* in;
        const char* want;
    };
    // The empty string has no last character to look at, and of two line feeds only one goes.
    const Case cases[] = {
        {"", ""}, {"abc\n", "abc"}, {"abc\n\n", "abc\n"}, {"abc", "abc"}, {"\n", ""}};
    for (const Case& c : cases) {
        char buf[16];
        std::strcpy(buf, c.in);
        EXPECT_STREQ(TBStripNewline(buf), c.want);
    }
}

TEST(TextHelpers, FileExistAndFileLength) {
    ScratchBoard board;
    board.write("BBS/F.TXT", {'a', '\r', '\n', 'b', '\r', '\n', 26});
    EXPECT_EQ(TBFileExist("C:\\BBS\\F.TXT"), 1);
    EXPECT_EQ(TBFileExist("c:\\bbs\\f.txt"), 1);
    EXPECT_EQ(TBFileExist("C:\\BBS\\NONE.TXT"), 0);
    pc::FILE* f = pc::_fsopen("C:\\BBS\\F.TXT", "r", pc::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    char line[16];
    ASSERT_NE(pc::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "a\n");
    // Text-mode positions count file bytes: CR and LF are one byte each.
    EXPECT_EQ(pc::ftell(f), 3);
    // All seven bytes count, including both CRs and the final byte 26. The position must be 3
    // again afterwards, or the next fgets would not return the second line.
    EXPECT_EQ(TBFileLength(f), 7);
    EXPECT_EQ(pc::ftell(f), 3);
    ASSERT_NE(pc::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "b\n");
    // The second line ended at byte 6, so three back is byte 3, the b.
    EXPECT_EQ(pc::fseek(f, -3, SEEK_CUR), 0);
    EXPECT_EQ(pc::fgetc(f), 'b');
}

} // namespace
