/*
 * Exercises the pc:: stream functions on files in a scratch directory and compares three views of
 * the same data: the characters a program sees, the offsets ftell reports and the bytes left on
 * disk. Text mode is the recurring theme, since there a line end is one character to the program
 * but two bytes in the file. The fixture boots the directory before a test opens a stream; tests
 * then place input with dir.write, work through pc:: calls and mostly close or flush before they
 * read the disk, because output can stay buffered until then.
 */
#include "platform/files.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using kel::test::ScratchDir;

class Streams : public ::testing::Test {
  protected:
    void SetUp() override { dir.boot(); }
    // Everything a stream reads with fgetc until EOF.
    static std::string drain(pc::FILE* f) {
        std::string s;
        // c stays an int until it has been compared, so that EOF is not confused with a byte
        // value. A read error would end the loop as well as the end of the file, so callers that
        // need to know the difference check feof afterwards.
        for (int c; (c = pc::fgetc(f)) != EOF;)
            s += char(c);
        return s;
    }
    ScratchDir dir;
};

TEST_F(Streams, WritesTranslateLineEndsOnlyInTextMode) {
    struct Case {
        const char* mode;
        const char* text;
        std::string on_disk;
    };
    // The last case shows that an LF gains a CR whatever stands before it: the three characters x
    // CR LF become the four bytes x CR CR LF.
    const Case cases[] = {
        {"w", "a\nb\n", "a\r\nb\r\n"},
        {"wt", "\n\n", "\r\n\r\n"},
        {"wb", "a\nb\n", "a\nb\n"},
        {"w+", "x\r\n", "x\r\r\n"},
    };
    for (const Case& c : cases) {
        pc::FILE* f = pc::fopen("OUT.TXT", c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        EXPECT_GE(pc::fputs(c.text, f), 0);
        EXPECT_EQ(pc::fclose(f), 0);
        // The disk is read only after fclose, which writes out what the stream still holds.
        EXPECT_EQ(dir.read("OUT.TXT"), c.on_disk) << c.mode;
    }
    // Line ends that straddle the write buffer.
    pc::FILE* f = pc::fopen("OUT.TXT", "w");
    ASSERT_NE(f, nullptr);
    // The temporary string lives until the end of the statement, so the pointer holds for the
    // whole call. 5000 characters grow to 10000 bytes on the way to the disk.
    pc::fputs(std::string(5000, '\n').c_str(), f);
    pc::fclose(f);
    std::string want;
    for (int i = 0; i < 5000; ++i)
        want += "\r\n";
    EXPECT_EQ(dir.read("OUT.TXT"), want);
}

TEST_F(Streams, ReadsTranslateCrLfAndStopAtCtrlZInTextMode) {
    struct Case {
        std::string on_disk;
        const char* mode;
        std::string read;
    };
    // Only a CR directly before an LF is dropped, so CR CR LF reads as CR and one line end. The
    // literals are split after \x1a because c and d are hex digits and would otherwise become part
    // of the escape.
    const Case cases[] = {
        {"a\r\nb\r\n", "r", "a\nb\n"},
        {"a\r\nb\r\n", "rb", "a\r\nb\r\n"},
        {"a\rb\r", "r", "a\rb\r"}, // a CR without LF stays
        {"ab\x1a"
         "cd",
         "r", "ab"}, // Ctrl-Z ends a text file
        {"ab\x1a"
         "cd",
         "rb",
         "ab\x1a"
         "cd"},
        {"\r\r\n", "rt", "\r\n"},
    };
    for (const Case& c : cases) {
        dir.write("IN.TXT", c.on_disk);
        pc::FILE* f = pc::fopen("IN.TXT", c.mode);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(drain(f), c.read) << c.mode << " " << c.on_disk;
        EXPECT_TRUE(pc::feof(f));
        // In the Ctrl-Z case the bytes "cd" still lie behind the mark, and a further read must not
        // step over it to reach them.
        EXPECT_EQ(pc::fgetc(f), EOF) << "the end stays the end";
        pc::fclose(f);
    }
}

TEST_F(Streams, CrLfSplitAcrossTheReadBufferIsStillOneLineEnd) {
    // With a lead of 4095 the CR is byte 4095 and the LF byte 4096, on the two sides of a
    // 4096-byte boundary. 8191 does the same at 8192, and 4096 puts the pair just behind the first
    // boundary.
    for (std::size_t lead : {4095u, 4096u, 8191u}) {
        dir.write("IN.TXT", std::string(lead, 'x') + "\r\nz");
        pc::FILE* f = pc::fopen("IN.TXT", "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(drain(f), std::string(lead, 'x') + "\nz") << lead;
        pc::fclose(f);
    }
}

// Lines of every length from 1 to 200 behind a 256-byte first line, read from each of 256
// starting points, so that every line end falls at every place of a read buffer, split CR LF
// pairs included. After each line, ftell counts the file bytes read so far; a character given
// back, the same line end or another character, stands where the line end began; and fseek
// to that position resumes with the line end itself.
TEST_F(Streams, FtellIsExactInTextModeAfterUngetcAndAtEveryBufferAlignment) {
    std::string text = std::string(254, 'z') + "\r\n";
    std::vector<long> ends; // where each line's CR LF ends
    for (int len = 1; len <= 200; ++len) {
        for (int i = 0; i < len; ++i)
            text += char('a' + (len + i) % 26);
        text += "\r\n";
        // Each entry counts the two bytes of the line end: the one-letter line ends at 256 + 1 + 2
        // = 259, the two-letter line at 259 + 2 + 2 = 263.
        ends.push_back(long(text.size()));
    }
    dir.write("LINES.TXT", text);
    pc::FILE* f = pc::fopen("LINES.TXT", "r");
    ASSERT_NE(f, nullptr);
    for (long start = 0; start < 256; ++start) {
        SCOPED_TRACE(start);
        // Starts 254 and 255 fall on the first line's CR and on its LF. From either one fgets
        // finds just a line end and still stops at offset 256.
        ASSERT_EQ(pc::fseek(f, start, SEEK_SET), 0);
        char buf[256];
        ASSERT_NE(pc::fgets(buf, sizeof buf, f), nullptr);
        ASSERT_EQ(pc::ftell(f), 256);
        std::vector<long> given_back;
        long begin = 256;
        for (long end : ends) {
            ASSERT_NE(pc::fgets(buf, sizeof buf, f), nullptr);
            // The 2 takes off CR LF. For the second line begin is 259 and end is 263, which leaves
            // its two letters.
            std::string want = text.substr(std::size_t(begin), std::size_t(end - begin - 2));
            ASSERT_EQ(buf, want + "\n");
            ASSERT_EQ(pc::ftell(f), end);
            ASSERT_EQ(pc::ungetc('\n', f), '\n');
            ASSERT_EQ(pc::ftell(f), end - 2) << "the same line end given back";
            ASSERT_EQ(pc::fgetc(f), '\n');
            ASSERT_EQ(pc::ftell(f), end);
            ASSERT_EQ(pc::ungetc('#', f), '#');
            ASSERT_EQ(pc::ftell(f), end - 2) << "another character given back";
            given_back.push_back(pc::ftell(f));
            // Reading the '#' moves over both bytes of the line end it stands for, so the position
            // returns to end and the next fgets starts on a fresh line.
            ASSERT_EQ(pc::fgetc(f), '#');
            ASSERT_EQ(pc::ftell(f), end);
            begin = end;
        }
        EXPECT_EQ(pc::fgetc(f), EOF);
        // Every seventh position is enough for each start: 29 of the 200. The seek must bring back
        // the '\n' from the file, not the '#' that was given back there, and it must work although
        // the end of the file has just been met.
        for (std::size_t i = 0; i < given_back.size(); i += 7) {
            ASSERT_EQ(pc::fseek(f, given_back[i], SEEK_SET), 0);
            ASSERT_EQ(pc::fgetc(f), '\n');
            ASSERT_EQ(pc::ftell(f), ends[i]);
        }
    }
    pc::fclose(f);
}

// A ledger-style file: lines of 70 bytes, 40 of name and 30 of numbers with the line end.
TEST_F(Streams, PositionsCountFileBytesSoANumberRewriteLandsOnColumn41) {
    pc::FILE* f = pc::fopen("callers.pts", "w+");
    ASSERT_NE(f, nullptr);
    pc::fprintf(f, "%-40s%6ld%6ld%8ld%8ld\n", "John Smith", 12L, 340L, 5600L, 78L);
    // 40 + 6 + 6 + 8 + 8 makes 68 characters, and the line end adds two bytes.
    EXPECT_EQ(pc::ftell(f), 70);
    pc::fprintf(f, "%-40s%6ld%6ld%8ld%8ld\n", "Mary Jones", 1L, -7L, 2L, 3L);
    EXPECT_EQ(pc::ftell(f), 140);

    pc::rewind(f);
    char name[41];
    // A size of 41 lets fgets take 40 characters and a NUL. It therefore stops in the middle of
    // the line, right before the numbers, and stores no line end.
    ASSERT_NE(pc::fgets(name, sizeof name, f), nullptr);
    EXPECT_EQ(std::strlen(name), 40u);
    long posts, pts, up, down;
    EXPECT_EQ(pc::fscanf(f, "%ld %ld %ld %ld", &posts, &pts, &up, &down), 4);
    // The last %ld can tell that 78 is complete only by reading the line end behind it. Giving
    // that back must undo two bytes, which leaves 40 + 28 = 68.
    EXPECT_EQ(pc::ftell(f), 68) << "the scan's look-ahead at CR LF is given back whole";
    EXPECT_EQ(pc::fgetc(f), '\n');
    EXPECT_EQ(pc::ftell(f), 70);
    // From 70 back by 30 is offset 40, the first byte of the number columns. The seek also stands
    // between the reads before it and the write after it.
    EXPECT_EQ(pc::fseek(f, -30, SEEK_CUR), 0);
    EXPECT_EQ(pc::ftell(f), 40);
    // The new numbers fill 28 columns plus CR LF, exactly the 30 bytes they replace. A longer text
    // would run into the second line.
    pc::fprintf(f, "%6ld%6ld%8ld%8ld\n", 13L, 99999L, 5601L, 79L);
    EXPECT_EQ(pc::ftell(f), 70);
    pc::fclose(f);

    std::string disk = dir.read("callers.pts");
    ASSERT_EQ(disk.size(), 140u);
    EXPECT_EQ(disk.substr(0, 70), std::string("John Smith") + std::string(30, ' ') +
                                      "    13 99999    5601      79\r\n");
    // Offset 110 is 70 + 40, the numbers of the second line, which the rewrite of the first must
    // leave as they were.
    EXPECT_EQ(disk.substr(110, 30), "     1    -7       2       3\r\n");
}

TEST_F(Streams, EndOfFileIsSetOnlyByAReadThatFindsNothing) {
    dir.write("L.TXT", "x\r\n");
    // r+ keeps the bytes already in the file and allows the write further down.
    pc::FILE* f = pc::fopen("L.TXT", "r+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pc::fgetc(f), 'x');
    EXPECT_EQ(pc::fgetc(f), '\n');
    EXPECT_FALSE(pc::feof(f)) << "the last byte was read, but nothing found missing yet";
    char buf[10];
    EXPECT_EQ(pc::fgets(buf, sizeof buf, f), nullptr);
    EXPECT_TRUE(pc::feof(f));

    // Written at once after reading to the end (no seek between), as a ledger append does.
    EXPECT_EQ(pc::fputs("y\n", f), '\n');
    // The four characters x, line end, y, line end take six bytes in the file.
    EXPECT_EQ(pc::ftell(f), 6);
    EXPECT_EQ(pc::fseek(f, 0, SEEK_SET), 0);
    EXPECT_FALSE(pc::feof(f)) << "a seek clears it";
    EXPECT_EQ(drain(f), "x\ny\n");
    EXPECT_TRUE(pc::feof(f));
    pc::clearerr(f);
    EXPECT_FALSE(pc::feof(f));
    pc::fclose(f);
    EXPECT_EQ(dir.read("L.TXT"), "x\r\ny\r\n");
}

TEST_F(Streams, ReadingAfterWritingAndWritingAfterReadingStayInPlace) {
    dir.write("M.DAT", "0123456789");
    pc::FILE* f = pc::fopen("M.DAT", "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pc::fgetc(f), '0');
    EXPECT_EQ(pc::fgetc(f), '1');
    pc::fputc('X', f); // overwrites '2', although the buffer had read ahead
    // The write took the place of one read, so reading goes on at offset 3 with no seek between.
    EXPECT_EQ(pc::fgetc(f), '3');
    EXPECT_EQ(pc::ftell(f), 4);
    // One byte before the end of ten is offset 9, so the 'Y' replaces the '9' and the file does
    // not grow.
    EXPECT_EQ(pc::fseek(f, -1, SEEK_END), 0);
    pc::fputc('Y', f);
    pc::fclose(f);
    EXPECT_EQ(dir.read("M.DAT"), "01X345678Y");
}

// A forked child holds its parent's descriptors, whose host position the two share: what the
// child reads or writes through them must not move where the parent's handles stand.
TEST_F(Streams, AForkedChildsReadsAndWritesLeaveTheParentsPositionsAlone) {
    std::string data;
    for (int i = 0; i < 10000; ++i)
        data += char('a' + i % 26);
    // 10000 bytes leave the child room to read 500 at offset 9000, far from where the parent
    // stands.
    dir.write("BIG.DAT", data);
    pc::FILE* f = pc::fopen("BIG.DAT", "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pc::fgetc(f), 'a'); // the buffer now holds the file's first part
    pid_t child = ::fork();
    if (child == 0) {
        pc::fseek(f, 9000, SEEK_SET);
        char buf[500];
        bool ok = pc::fread(buf, 1, sizeof buf, f) == sizeof buf;
        // fflush has to send the '#' to the file itself, since _exit does no flushing. ok comes
        // last in the chain so that the seek, the write and the flush run even after a failed
        // fread.
        ok = pc::fseek(f, 2, SEEK_SET) == 0 && pc::fputc('#', f) == '#' && pc::fflush(f) == 0 && ok;
        ::_exit(ok ? 0 : 1);
    }
    int status = -1;
    // Waiting first makes sure that the child has moved the shared host position before the parent
    // reads again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    // The parent reads on from where it stood: its read-ahead, then the file beyond it.
    std::string rest = drain(f);
    pc::fclose(f);
    // The parent still expects the 'c' at offset 2, although the child has put '#' there on disk:
    // its own buffer was filled before the fork.
    EXPECT_EQ(rest, data.substr(1));
}

TEST_F(Streams, FlushingAReadStreamForgetsTheReadAheadButNotThePosition) {
    dir.write("N.DAT", "abcdef");
    // SH_DENYNO asks for an open that denies other users of the file neither reading nor writing.
    pc::FILE* f = pc::_fsopen("N.DAT", "rb", pc::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pc::fgetc(f), 'a');
    dir.write("N.DAT", "aBCDEF"); // another node rewrites the file meanwhile
    EXPECT_EQ(pc::fflush(f), 0);
    EXPECT_EQ(pc::ftell(f), 1);
    // A small 'b' here would come from the read-ahead taken before the rewrite.
    EXPECT_EQ(pc::fgetc(f), 'B');
    pc::fclose(f);
}

TEST_F(Streams, ScanfConvertsAsTheStandardSays) {
    dir.write("S.TXT", "  12   -34\r\n  +5\t678\r\nabc def9 xyz|rest 7");
    pc::FILE* f = pc::fopen("S.TXT", "r");
    ASSERT_NE(f, nullptr);
    long a, b, c, d;
    // Each %ld skips white space before its number, line ends and tabs included, so one call
    // gathers values from two lines.
    EXPECT_EQ(pc::fscanf(f, "%ld %ld %ld %ld", &a, &b, &c, &d), 4);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, -34);
    EXPECT_EQ(c, 5);
    EXPECT_EQ(d, 678);
    // Each array has room for its width and a NUL: %2s needs three characters, %7s and %7[ need
    // eight.
    char w1[3], w2[8], set[8];
    int n;
    short h;
    // Widths bound every store: "abc" arrives as "ab" and "c".
    EXPECT_EQ(pc::fscanf(f, "%2s", w1), 1);
    EXPECT_STREQ(w1, "ab");
    EXPECT_EQ(pc::fscanf(f, "%7s", w2), 1);
    EXPECT_STREQ(w2, "c");
    // The blank in the format skips the blank in the input, "def" has to match letter for letter,
    // and %d takes the 9. Only conversions that store something count in the result.
    EXPECT_EQ(pc::fscanf(f, " def%d", &n), 1);
    EXPECT_EQ(n, 9);
    // The set stops at '|', and the literal '|' in the format then consumes it; that is why the
    // next character is the 'r' of "rest".
    EXPECT_EQ(pc::fscanf(f, " %7[a-z]|", set), 1);
    EXPECT_STREQ(set, "xyz");
    EXPECT_EQ(pc::fscanf(f, "%d", &n), 0) << "a matching failure leaves the input";
    EXPECT_EQ(pc::fgetc(f), 'r');
    char ch[2];
    // Of the remaining "est 7", %2c takes "es" without adding a NUL, %*s takes "t" and stores
    // nothing, and %hd takes 7. The suppressed conversion is not counted, so the result is 2.
    EXPECT_EQ(pc::fscanf(f, "%2c%*s%hd", ch, &h), 2);
    EXPECT_EQ(std::string(ch, 2), "es");
    EXPECT_EQ(h, 7);
    EXPECT_EQ(pc::fscanf(f, "%d", &n), EOF) << "end of input before any conversion";
    EXPECT_TRUE(pc::feof(f));
    pc::fclose(f);
}

TEST_F(Streams, FgetsStopsAtTheLineEndOrTheBufferLimit) {
    dir.write("G.TXT", "abcdef\r\ngh\r\n");
    pc::FILE* f = pc::fopen("G.TXT", "r");
    ASSERT_NE(f, nullptr);
    char buf[8];
    struct Step {
        int n;
        const char* want;
    };
    // The limit includes the NUL, so 4 gives three characters. A limit of 1 gives an empty string
    // and consumes nothing, and the next step goes on with "def". The second line is cut after
    // "gh", so its line end comes alone in the last step.
    const Step steps[] = {{4, "abc"}, {1, ""}, {8, "def\n"}, {3, "gh"}, {3, "\n"}};
    for (const Step& s : steps) {
        ASSERT_NE(pc::fgets(buf, s.n, f), nullptr) << s.want;
        EXPECT_STREQ(buf, s.want);
    }
    EXPECT_EQ(pc::fgets(buf, 8, f), nullptr);
    pc::fclose(f);
}

// fgets must see exactly what fgetc sees, byte rules of text mode included, wherever the
// line ends, CRs and Ctrl-Zs fall against the read buffer and the caller's limit.
TEST_F(Streams, FgetsReadsWhatFgetcReadsAndStandsWhereItWould) {
    std::string bytes;
    unsigned seed = 7;
    while (bytes.size() < 9000) {
        // A fixed seed gives the same bytes on every run, and the unsigned overflow wraps as the
        // language defines. Of 40 picks, three give a CR, an LF or the pair, so lone ones and
        // chance neighbours both turn up.
        seed = seed * 1103515245 + 12345;
        unsigned pick = (seed >> 16) % 40;
        bytes += pick == 0   ? "\r"
                 : pick == 1 ? "\n"
                 : pick == 2 ? "\r\n"
                             : std::string(1, char('a' + pick % 26));
    }
    // In text mode both readers must stop after the first 6000 bytes and never show the text
    // behind the mark.
    std::string with_ctrl_z = bytes.substr(0, 6000) + '\x1a' + "after the mark";
    struct Case {
        const char* mode;
        const std::string* content;
    };
    for (const Case& c : {Case{"rb", &bytes}, Case{"r", &bytes}, Case{"r", &with_ctrl_z}}) {
        // 2 is the smallest limit the loop can take. With 1, fgets would store only the NUL and
        // consume nothing, and the loop would not end. 300 is the size of buf.
        for (int n : {2, 3, 7, 41, 300}) {
            SCOPED_TRACE(std::string(c.mode) + " n=" + std::to_string(n));
            dir.write("MIX.TXT", *c.content);
            pc::FILE* by_line = pc::fopen("MIX.TXT", c.mode);
            pc::FILE* by_char = pc::fopen("MIX.TXT", c.mode);
            ASSERT_NE(by_line, nullptr);
            ASSERT_NE(by_char, nullptr);
            char buf[300];
            while (pc::fgets(buf, n, by_line)) {
                std::string want;
                // strlen gives the true length because the generated bytes contain no NUL.
                for (std::size_t i = 0; i < std::strlen(buf); ++i)
                    want += char(pc::fgetc(by_char));
                ASSERT_EQ(buf, want);
                ASSERT_EQ(pc::ftell(by_line), pc::ftell(by_char));
                // The last character given back stands where it began.
                char last = buf[std::strlen(buf) - 1];
                ASSERT_EQ(pc::ungetc(last, by_line), static_cast<unsigned char>(last));
                ASSERT_EQ(pc::ungetc(last, by_char), static_cast<unsigned char>(last));
                // A '\n' may have come from a lone LF or from CR LF, so giving it back moves the
                // position by one byte or by two. Both streams must have remembered which it was.
                ASSERT_EQ(pc::ftell(by_line), pc::ftell(by_char));
                // Takes the character again from both streams, so that the next round starts
                // behind it.
                ASSERT_EQ(pc::fgetc(by_line), pc::fgetc(by_char));
            }
            // The loop ends when by_line has nothing more. If by_char still had a character, fgets
            // would have stopped too early.
            EXPECT_EQ(pc::fgetc(by_char), EOF);
            EXPECT_TRUE(pc::feof(by_line));
            pc::fclose(by_line);
            pc::fclose(by_char);
        }
    }
}

TEST_F(Streams, UngetcGivesTheCharacterBackAndClearsEndOfFile) {
    dir.write("U.TXT", "q");
    pc::FILE* f = pc::fopen("U.TXT", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pc::fgetc(f), 'q');
    EXPECT_EQ(pc::fgetc(f), EOF);
    // The file holds only a 'q', so a 'z' read next can come only from ungetc. Once it is taken
    // the stream is at its end again, and the 'q' does not return.
    EXPECT_EQ(pc::ungetc('z', f), 'z');
    EXPECT_FALSE(pc::feof(f));
    EXPECT_EQ(pc::fgetc(f), 'z');
    EXPECT_EQ(pc::fgetc(f), EOF);
    pc::fclose(f);
}

TEST_F(Streams, OutputIsBufferedUntilFlushedAndLongFormatsAreWhole) {
    pc::FILE* f = pc::fopen("B.DAT", "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 100; ++i)
        pc::fputc('a' + i % 26, f);
    EXPECT_EQ(dir.read("B.DAT").size(), 0u) << "a byte loop makes no host write per byte";
    EXPECT_EQ(pc::fflush(f), 0);
    EXPECT_EQ(dir.read("B.DAT").size(), 100u);
    std::string big(20000, 'k');
    // The result counts characters written: 20000 and the two brackets. With the 100 bytes flushed
    // before, the file comes to 20102.
    EXPECT_EQ(pc::fprintf(f, "<%s>", big.c_str()), 20002);
    pc::fclose(f);
    std::string disk = dir.read("B.DAT");
    ASSERT_EQ(disk.size(), 20102u);
    EXPECT_EQ(disk.substr(100), "<" + big + ">");
}

TEST_F(Streams, FreadAndFwriteMoveWholeRecords) {
    // 7 is odd, so i * 7 runs through all 256 byte values every 256 steps. The record thus holds
    // NUL, CR, LF and Ctrl-Z, which binary mode must pass unchanged.
    std::string rec(1024, '\0');
    for (std::size_t i = 0; i < rec.size(); ++i)
        rec[i] = char(i * 7);
    pc::FILE* f = pc::fopen("R.DAT", "w+b");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(pc::fwrite(rec.data(), rec.size(), 1, f), 1u);
    // Skips records 0 to 2. The first fread takes 3 to 7, which leaves record 8 alone for the
    // second.
    EXPECT_EQ(pc::fseek(f, 1024L * 3, SEEK_SET), 0);
    std::string back(1024 * 5, 'x');
    EXPECT_EQ(pc::fread(back.data(), 1024, 5, f), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(back.substr(std::size_t(i) * 1024, 1024), rec);
    EXPECT_EQ(pc::fread(back.data(), 1024, 5, f), 1u) << "only one record is left";
    EXPECT_TRUE(pc::feof(f));
    EXPECT_EQ(pc::filelength(pc::fileno(f)), 9 * 1024);
    pc::fclose(f);
}

TEST_F(Streams, TheAccessModeGovernsWhatTheStreamMayDo) {
    dir.write("A.TXT", "abc");
    pc::FILE* f = pc::fopen("A.TXT", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pc::fputc('x', f), EOF);
    EXPECT_TRUE(pc::ferror(f));
    pc::fclose(f);
    f = pc::fopen("A.TXT", "w");
    ASSERT_NE(f, nullptr);
    // EOF by itself could mean an empty file, which this now is. ferror tells the forbidden read
    // apart from the end.
    EXPECT_EQ(pc::fgetc(f), EOF);
    EXPECT_TRUE(pc::ferror(f));
    pc::fclose(f);
    EXPECT_EQ(dir.read("A.TXT"), "") << "w empties the file";
}

TEST_F(Streams, OpenFailuresReportTheDosError) {
    dir.mkdirs("SUB");
    struct Case {
        const char* path;
        const char* mode;
        int error;
    };
    // In DOS terms 2 is file not found, 3 path not found, 5 access denied and 12 an invalid access
    // code. A missing directory gives 3 whether the mode reads or writes.
    const Case cases[] = {
        {"MISSING.TXT", "r", 2}, {"NODIR\\X.TXT", "r", 3}, {"NODIR\\X.TXT", "w", 3},
        {"SUB", "r", 5},         {"X.TXT", "q", 12},
    };
    for (const Case& c : cases) {
        // Cleared first, so that a code left by the previous case cannot pass for this one.
        pc::_doserrno = 0;
        EXPECT_EQ(pc::fopen(c.path, c.mode), nullptr) << c.path;
        EXPECT_EQ(pc::_doserrno, c.error) << c.path;
    }
    // The failed open with "w" must not create the missing directory.
    EXPECT_FALSE(dir.exists("NODIR"));
}

// A sysop's mistake must not hang a node: a named pipe left where the ledger belongs, a
// socket, a directory or a device in the place of a board file is refused at once with
// access denied, in every mode, and left as it was.
TEST_F(Streams, HostFilesThatAreNotRegularFilesAreRefusedWithoutBlocking) {
    // A plain host open of a pipe can block until someone opens the other end. The name is in
    // small letters here but is opened below in capitals.
    ASSERT_EQ(::mkfifo(dir.host("callers.pts").c_str(), 0666), 0);
    dir.mkdirs("USERS.DAT");
    // Reads from /dev/zero never come to an end. The link has to be judged by what it points to.
    std::filesystem::create_symlink("/dev/zero", dir.host("ZERO.DAT"));
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock_path = dir.host("SOCKET.DAT").string();
    // sun_path is a short fixed array; being strictly smaller leaves room for the NUL that is
    // copied along.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
    // bind is what creates the socket's entry in the directory.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (const char* name : {"CALLERS.PTS", "USERS.DAT", "ZERO.DAT", "SOCKET.DAT"}) {
        for (const char* mode : {"r", "rb", "r+", "w", "a+"}) {
            for (int share : {pc::SH_COMPAT, pc::SH_DENYNO}) {
                pc::_doserrno = 0;
                pc::FILE* f = pc::_fsopen(name, mode, share);
                EXPECT_EQ(f, nullptr) << name << " " << mode;
                // If an open does succeed, its handle is given back, so that it cannot disturb the
                // attempts that follow.
                if (f) pc::fclose(f);
                EXPECT_EQ(pc::_doserrno, 5) << name << " " << mode;
            }
        }
    }
    EXPECT_EQ(std::filesystem::status(dir.host("callers.pts")).type(),
              std::filesystem::file_type::fifo);
    ::close(sock);
}

TEST_F(Streams, HandlesStartAtFiveAndRunOutWithError4) {
    dir.write("H.TXT", "");
    std::vector<pc::FILE*> open;
    for (;;) {
        pc::FILE* f = pc::_fsopen("H.TXT", "r", pc::SH_DENYNO);
        if (!f) break;
        open.push_back(f);
        // Stops the loop if the handles never run out.
        ASSERT_LT(open.size(), 100u);
    }
    // DOS error 4 means too many open files. It is checked before another call can change it.
    EXPECT_EQ(pc::_doserrno, 4);
    ASSERT_FALSE(open.empty());
    // DOS programs start with handles 0 to 4 already in use, for the standard input, output,
    // error, auxiliary and printer devices.
    EXPECT_EQ(pc::fileno(open.front()), 5);
    EXPECT_EQ(pc::fcloseall(), int(open.size()));
    pc::FILE* f = pc::fopen("H.TXT", "r");
    ASSERT_NE(f, nullptr) << "fcloseall gave every handle back";
    EXPECT_EQ(pc::fileno(f), 5);
    pc::fclose(f);
}

TEST_F(Streams, AppendWritesLandAtTheTrueEndAndFtellSaysWhere) {
    dir.write("LOG.TXT", "one\r\n");
    pc::FILE* f = pc::fopen("LOG.TXT", "a+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pc::fgetc(f), 'o') << "a+ reads from the start";
    // Another program appends meanwhile.
    {
        // The inner block closes this stream, so its bytes are on the disk before the append
        // below.
        std::ofstream other(dir.host("LOG.TXT"), std::ios::binary | std::ios::app);
        other << "two\r\n";
    }
    pc::fputs("three\n", f);
    EXPECT_EQ(pc::fflush(f), 0);
    // 5 bytes from the start, 5 from the other program and 7 for "three" with CR LF make 17. A
    // position counted from the file's length at opening would miss the middle five.
    EXPECT_EQ(pc::ftell(f), 17);
    pc::fclose(f);
    EXPECT_EQ(dir.read("LOG.TXT"), "one\r\ntwo\r\nthree\r\n");
}

} // namespace
