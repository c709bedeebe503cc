/*
 * Writes small files into a scratch board and reads them back through the buffered reader, by byte
 * with bgetc or by line with bgets. The expected values pin down how CR, LF and Ctrl-Z are
 * handled, where blocks join, and how the end is reported. Readers come from a limited pool, so a
 * test that opens them must also close them, one by one or with bcloseall.
 */
#include "kit/bbsdata/buffered_reader.h"

#include "platform/files.h"
#include "tests/support/scratch_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kel::test::Bytes;
using kel::test::ScratchBoard;

// Collects what bgetc returns, up to and including the first negative value, then one more call. A
// failed open gives -2, which can't be confused with the -1 of the end. The cap of 100000 stops a
// reader that never ends, and must stay above the longest file used here, about 70700 bytes.
std::vector<int> all_bytes(const char* name) {
    std::vector<int> got;
    BFILE* b = bopen(name);
    if (!b) return {-2};
    for (int i = 0; i < 100000; ++i) {
        int c = bgetc(b);
        got.push_back(c);
        if (c < 0) break;
    }
    got.push_back(bgetc(b)); // the end stays the end
    bclose(b);
    return got;
}

TEST(BufferedReader, CarriageReturnAndCtrlZRules) {
    struct Case {
        // A std::string, not a char pointer, so that the case with a zero byte keeps all 3 bytes.
        std::string file;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"a\r\nb", {'a', '\n', 'b', -1, -1}},
        {"a\rb", {'a', '\r', 'b', -1, -1}},     // a lone CR stays
        {"a\r", {'a', '\r', -1, -1}},           // also at the end
        {"a\r\r\n", {'a', '\r', '\n', -1, -1}}, // only the CR before the LF goes
        {"a\nb", {'a', '\n', 'b', -1, -1}},
        {"ab\x1a"
         "cd",
         {'a', 'b', -1, -1}}, // Ctrl-Z ends the file for good
        {"\r\x1a"
         "x",
         {'\r', -1, -1}},
        {"", {-1, -1}},
        {std::string("a\0b", 3), {'a', 0, 'b', -1, -1}},
        {"\xfe\xff", {0xFE, 0xFF, -1, -1}}, // bytes come back unsigned
    };
    for (const Case& c : cases) {
        ScratchBoard board;
        board.write("BBS/T.TXT", Bytes(c.file.begin(), c.file.end()));
        EXPECT_EQ(all_bytes("C:\\BBS\\T.TXT"), c.want) << c.file;
    }
}

TEST(BufferedReader, ReadsPastItsBlockSizeAndJoinsCrLfAcrossBlocks) {
    ScratchBoard board;
    // The CR is the last byte of the first 30720-byte block, its LF the first of the next.
    std::string file(30719, 'x');
    file += "\r\n";
    file += std::string(40000, 'y');
    file += "\r\nend";
    board.write("BBS/BIG.TXT", Bytes(file.begin(), file.end()));
    std::vector<int> got = all_bytes("C:\\BBS\\BIG.TXT");
    std::string expect(30719, 'x');
    expect += '\n';
    expect += std::string(40000, 'y');
    expect += "\nend";
    // Dropping the negative values leaves only the text; a failed open would leave it empty and
    // fail the comparison.
    std::string text;
    for (int c : got)
        if (c >= 0) text += char(c);
    EXPECT_EQ(text, expect);
}

TEST(BufferedReader, GetsReadsLinesWithinTheCount) {
    ScratchBoard board;
    std::string file = "first\r\nsecond line\r\n\r\nlast";
    board.write("BBS/L.TXT", Bytes(file.begin(), file.end()));
    BFILE* b = bopen("C:\\BBS\\L.TXT");
    ASSERT_NE(b, nullptr);
    // Room for 7 characters and the terminator: "second line" is cut after "second " and the next
    // call goes on with "line\n".
    char buf[8];
    const char* want[] = {"first\n", "second ", "line\n", "\n", "last"};
    for (const char* w : want) {
        ASSERT_EQ(bgets(buf, sizeof buf, b), buf);
        EXPECT_STREQ(buf, w);
    }
    EXPECT_EQ(bgets(buf, sizeof buf, b), nullptr);
    bclose(b);
}

TEST(BufferedReader, TwentyReadersAtMostAndCloseFreesThem) {
    ScratchBoard board;
    board.write("BBS/R.TXT", {'r'});
    std::vector<BFILE*> open;
    for (int i = 0; i < TB_MAX_READERS; ++i) {
        open.push_back(bopen("C:\\BBS\\R.TXT"));
        ASSERT_NE(open.back(), nullptr) << i;
    }
    EXPECT_EQ(bopen("C:\\BBS\\R.TXT"), nullptr);
    // Closing one reader from the middle must free a place, whatever the order of opening.
    bclose(open[5]);
    BFILE* again = bopen("C:\\BBS\\R.TXT");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(bgetc(again), 'r');
    bcloseall();
    for (int i = 0; i < TB_MAX_READERS; ++i) {
        BFILE* b = bopen("C:\\BBS\\R.TXT");
        ASSERT_NE(b, nullptr) << i;
    }
    bcloseall();
    // Every file is closed: an exclusive open goes through.
    EXPECT_NE(pc::_fsopen("C:\\BBS\\R.TXT", "rb", pc::SH_DENYRW), nullptr);
}

TEST(BufferedReader, MissingFileGivesNull) {
    ScratchBoard board;
    EXPECT_EQ(bopen("C:\\BBS\\NONE.TXT"), nullptr);
    // The clock still stands at 0, so the failed open spent no time waiting.
    EXPECT_EQ(board.clock().monotonic_us(), 0);
}

} // namespace
