// File copy: whole content, the source's date and time, the block boundaries, and the copies
// that cannot start. The block boundaries show through the record locks that each transfer
// takes: a byte of the destination held locked by another handle stops the copy at the block
// that would write it.
#include "kit/bbsdata/file_copy.h"

#include "kit/bbsdata/share_io.h"
#include "tests/support/scratch_board.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>

using namespace kel::test;

namespace {

Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(i * 7 + i / 251);
    return b;
}

// 15 June 2001 10:20:30 UTC: even seconds, as DOS stamps keep them, and far from any change
// of summer time.
constexpr std::time_t kStamp = 992600430;

void set_mtime(const std::filesystem::path& p, std::time_t t) {
    timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

std::time_t mtime(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return -1;
    return st.st_mtime;
}

} // namespace

TEST(TBCopyFile, CopiesEveryByteAndCarriesTheSourcesDateAndTime) {
    for (std::size_t size : {std::size_t(130000), std::size_t(61440), std::size_t(1),
                             std::size_t(0), std::size_t(122881)}) {
        SCOPED_TRACE(size);
        ScratchBoard board({"SRC", "DST"});
        board.write("SRC/DATA.BIN", pattern(size));
        set_mtime(board.host("SRC/DATA.BIN"), kStamp);
        // An older, longer destination is emptied first.
        board.write("DST/DATA.BIN", Bytes(200000, 0xEE));
        TBCopyFile("C:\\SRC\\DATA.BIN", "C:\\DST\\DATA.BIN");
        Bytes copy = board.read("DST/DATA.BIN");
        EXPECT_EQ(copy.size(), size);
        EXPECT_TRUE(copy == pattern(size)) << "the copied bytes differ from the source's";
        EXPECT_EQ(mtime(board.host("DST/DATA.BIN")), kStamp);
        EXPECT_EQ(board.read("SRC/DATA.BIN"), pattern(size));
    }
}

TEST(TBCopyFile, Copies130000BytesAsTwoBlocksOf61440AndOneOf7120) {
    struct Case {
        long locked_byte;   // of the destination, held by another handle
        std::size_t copied; // what the copy leaves behind
    } cases[] = {
        {0, 0},           {61439, 0},       // in the first block
        {61440, 61440},   {122879, 61440},  // in the second
        {122880, 122880}, {129999, 122880}, // in the last one, of 7120 bytes
        {130000, 130000},                   // past the end: no transfer meets it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locked_byte);
        ScratchBoard board({"SRC", "DST"});
        ASSERT_EQ(TBCheckForShareExe(), 1);
        board.write("SRC/BIG.DAT", pattern(130000));
        set_mtime(board.host("SRC/BIG.DAT"), kStamp);
        board.write("DST/BIG.DAT", Bytes());
        pc::FILE* other = pc::_fsopen("C:\\DST\\BIG.DAT", "rb", pc::SH_DENYNO);
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(pc::lock(pc::fileno(other), c.locked_byte, 1), 0);

        TBCopyFile("C:\\SRC\\BIG.DAT", "C:\\DST\\BIG.DAT");
        pc::fclose(other);

        Bytes copied = board.read("DST/BIG.DAT");
        Bytes expected = pattern(130000);
        expected.resize(c.copied);
        EXPECT_EQ(copied.size(), c.copied);
        EXPECT_TRUE(copied == expected) << "the copied bytes differ from the source's";
        // Only a finished copy takes the source's stamp.
        EXPECT_EQ(mtime(board.host("DST/BIG.DAT")) == kStamp, c.copied == 130000);
    }
}

TEST(TBCopyFile, CopiesNothingWhenTheSourceOrTheDestinationCannotBeOpened) {
    ScratchBoard board({"SRC", "DST"});
    TBCopyFile("C:\\SRC\\MISSING.DAT", "C:\\DST\\COPY.DAT");
    EXPECT_FALSE(board.exists("DST/COPY.DAT"));

    board.write("SRC/DATA.BIN", pattern(1000));
    TBCopyFile("C:\\SRC\\DATA.BIN", "C:\\NODIR\\COPY.DAT");
    EXPECT_EQ(board.read("SRC/DATA.BIN"), pattern(1000));
    EXPECT_FALSE(board.exists("NODIR"));
}

// Every way of naming the source again: its own path in other letters, a symbolic link to it,
// a hard link, a linked directory, and a second drive letter mapped onto the same directory.
TEST(TBCopyFile, ACopyOntoItselfLeavesTheFileAlone) {
    const char* destinations[] = {"c:\\src\\data.bin", "C:\\SRC\\LINK.BIN", "C:\\SRC\\HARD.BIN",
                                  "C:\\ALIAS\\DATA.BIN", "D:\\SRC\\DATA.BIN"};
    for (bool share : {false, true}) {
        for (const char* destination : destinations) {
            SCOPED_TRACE(std::string(destination) + (share ? " with SHARE" : " without SHARE"));
            ScratchBoard board({"SRC"}, share);
            board.write("SRC/DATA.BIN", pattern(5000));
            std::filesystem::create_symlink("DATA.BIN", board.host("SRC/LINK.BIN"));
            std::filesystem::create_hard_link(board.host("SRC/DATA.BIN"),
                                              board.host("SRC/HARD.BIN"));
            std::filesystem::create_directory_symlink("SRC", board.host("ALIAS"));
            pc::Wiring w = pc::Wiring::detached();
            w.drives['C' - 'A'] = w.drives['D' - 'A'] = board.host("").string();
            w.share = share;
            boot_test_machine(w);
            TBCheckForShareExe();
            TBCopyFile("C:\\SRC\\DATA.BIN", destination);
            EXPECT_EQ(board.read("SRC/DATA.BIN"), pattern(5000));
        }
    }
}

// A destination that is another file of the same content is still written.
TEST(TBCopyFile, ACopyOfALinkedFileOntoAnotherFileIsMade) {
    ScratchBoard board({"SRC", "DST"});
    board.write("SRC/DATA.BIN", pattern(3000));
    std::filesystem::create_symlink("DATA.BIN", board.host("SRC/LINK.BIN"));
    board.write("DST/DATA.BIN", pattern(3000));
    set_mtime(board.host("SRC/DATA.BIN"), kStamp);
    TBCopyFile("C:\\SRC\\LINK.BIN", "C:\\DST\\DATA.BIN");
    EXPECT_EQ(board.read("DST/DATA.BIN"), pattern(3000));
    EXPECT_EQ(mtime(board.host("DST/DATA.BIN")), kStamp);
}
