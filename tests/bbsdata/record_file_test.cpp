/*
 * Checks DATAFILE against real files on a scratch board: records are numbered from 1, moved whole,
 * and counted from the file's size. Each test builds its ScratchBoard before opening anything,
 * then compares the object's state with the bytes on disk. Failure tests put record_report in
 * TBErrorRoutine, so a failing call returns 0 and its message lands in g_reports, which is cleared
 * before each expected report. The last test runs two machines in turn, to show that no object
 * keeps a stream across them.
 */
#include "kit/bbsdata/record_file.h"

#include "kit/bbsdata/kit_startup.h"

#include "platform/dos.h"
#include "platform/machine.h"
#include "tests/support/scratch_board.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using kel::test::Bytes;
using kel::test::ScratchBoard;

// The record types hold only unsigned char, so sizeof has no padding and record n starts at (n -
// 1) * sizeof. Record 2 of a Rec13 file is bytes 13 to 25.
struct Rec1024 {
    unsigned char Bytes[1024];
};
struct Rec13 {
    unsigned char Bytes[13];
};
struct Rec1 {
    unsigned char Bytes[1];
};

// Values repeat every 256 bytes. Neighbouring 13-byte records therefore differ (byte 0 is 1, byte
// 13 is 92), but 1024-byte records would all look alike and could not show which one was read.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(i * 7 + 1);
    return b;
}

// An error routine that returns, so the test sees what the kit does afterwards.
std::vector<std::string> g_reports;
// Keeps the formatted text, line end included, for exact comparison. Anything past 511 characters
// is cut.
void record_report(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    g_reports.push_back(buf);
}

// T alone sets the record size, so the same helper divides a file of any length by different
// records.
template <class T> std::int32_t length_of(ScratchBoard& board, std::size_t bytes) {
    board.write("BBS/L.DAT", pattern(bytes));
    DATAFILE<T> f;
    f.Open("C:\\BBS\\L.DAT");
    return f.Length();
}

TEST(DataFile, LengthCountsWholeRecordsOnly) {
    ScratchBoard board;
    // 2100 bytes hold two records of 1024, and the 52 left over do not count.
    EXPECT_EQ(length_of<Rec1024>(board, 2100), 2);
    EXPECT_EQ(length_of<Rec1024>(board, 1024), 1);
    EXPECT_EQ(length_of<Rec1024>(board, 1023), 0);
    EXPECT_EQ(length_of<Rec13>(board, 39), 3);
    EXPECT_EQ(length_of<Rec1>(board, 5), 5);
    DATAFILE<Rec13> closed;
    EXPECT_EQ(closed.Length(), 0);
}

TEST(DataFile, OpenOfAMissingFileCreatesItEmptyUnderItsUpperCaseName) {
    ScratchBoard board;
    DATAFILE<Rec13> f;
    f.Open("c:\\bbs\\mwork\\new.dat");
    EXPECT_EQ(f.OpenCloseFlag, 1);
    EXPECT_STREQ(f.FileName, "C:\\BBS\\MWORK\\NEW.DAT");
    EXPECT_EQ(f.Length(), 0);
    EXPECT_TRUE(board.exists("BBS/MWORK/NEW.DAT"));
    EXPECT_TRUE(board.read("BBS/MWORK/NEW.DAT").empty());
}

TEST(DataFile, ReadAndWriteTransferTheNumberedRecord) {
    ScratchBoard board;
    Bytes file = pattern(2 * 13);
    board.write("BBS/R.DAT", file);
    DATAFILE<Rec13> f;
    f.Open("C:\\BBS\\R.DAT");
    // Record 2 is read before record 1, so a reader that merely went on from its last position
    // would fail.
    ASSERT_EQ(f.Read(2), 1);
    EXPECT_EQ(Bytes(f.Data.Bytes, f.Data.Bytes + 13), Bytes(file.begin() + 13, file.end()));
    ASSERT_EQ(f.Read(1), 1);
    EXPECT_EQ(Bytes(f.Data.Bytes, f.Data.Bytes + 13), Bytes(file.begin(), file.begin() + 13));

    // Data still holds record 1 here, so both writes store that record with a new first byte. Byte
    // 14 of the file therefore turns from 99 into file[1], which is 8.
    f.Data.Bytes[0] = 0xEE;
    ASSERT_EQ(f.Write(2), 1); // in place
    ASSERT_EQ(f.Write(3), 1); // just past the last record: one more
    Bytes now = board.read("BBS/R.DAT");
    ASSERT_EQ(now.size(), 3u * 13);
    EXPECT_EQ(now[13], 0xEE);
    EXPECT_EQ(now[26], 0xEE);
    EXPECT_EQ(now[14], file[1]);
    EXPECT_EQ(f.Length(), 3);
}

TEST(DataFile, ReadOfTheOnlyRecordFillsData) {
    ScratchBoard board;
    board.write("BBS/ONE.DAT", pattern(1024));
    DATAFILE<Rec1024> f;
    f.Open("C:\\BBS\\ONE.DAT");
    EXPECT_EQ(f.Read(1), 1);
    // The last byte is 250 in the pattern, so a transfer that stopped short would show.
    EXPECT_EQ(f.Data.Bytes[1023], pattern(1024)[1023]);
    EXPECT_EQ(f.Length(), 1);
}

TEST(DataFile, OpenOnAnOpenObjectClosesTheFirstFile) {
    ScratchBoard board;
    board.write("BBS/A.DAT", pattern(13));
    board.write("BBS/B.DAT", pattern(26));
    DATAFILE<Rec13> f;
    f.Open("C:\\BBS\\A.DAT");
    f.Open("C:\\BBS\\B.DAT");
    // Two records means B.DAT; A.DAT holds one.
    EXPECT_EQ(f.Length(), 2);
    // Nobody holds A.DAT any more, so an exclusive open succeeds.
    pc::FILE* a = pc::_fsopen("C:\\BBS\\A.DAT", "rb", pc::SH_DENYRW);
    EXPECT_NE(a, nullptr);
    // The object still has B.DAT open, so exclusive access to it is refused.
    pc::FILE* b = pc::_fsopen("C:\\BBS\\B.DAT", "rb", pc::SH_DENYRW);
    EXPECT_EQ(b, nullptr);
}

TEST(DataFile, ClosedObjectTransfersNothing) {
    ScratchBoard board;
    DATAFILE<Rec13> f;
    EXPECT_EQ(f.Read(1), 0);
    EXPECT_EQ(f.Write(1), 0);
    f.Close();
    EXPECT_EQ(f.OpenCloseFlag, 0);
}

// Each case ends the process through the default routine, naming the file and the record.
TEST(DataFile, ARecordTheFileDoesNotHoldEndsTheProgramWithItsMessageOnALine) {
    struct Case {
        std::size_t file_bytes;
        bool write;
        std::int32_t record;
        const char* message;
    };
    // Read accepts 1 to Length, and Write one more, to append. With 13 bytes Length is 1, so
    // writing record 2 would append and record 3 is refused.
    const Case cases[] = {
        {0, false, 1, "Record 1 not found in: C:\\BBS\\X.DAT\n"},  // the empty file Open made
        {13, false, 2, "Record 2 not found in: C:\\BBS\\X.DAT\n"}, // beyond the end
        {13, false, 0, "Record 0 not found in: C:\\BBS\\X.DAT\n"},
        {20, false, 2, "Record 2 not found in: C:\\BBS\\X.DAT\n"}, // only part of it is there
        {13, true, 3, "Record 3 not found in: C:\\BBS\\X.DAT\n"},  // would leave a gap
        {13, true, -1, "Record -1 not found in: C:\\BBS\\X.DAT\n"},
    };
    // EXPECT_EXIT runs its statement in a child process, so the 99 set there does not reach later
    // cases. A call that returned would end in _Exit(0) and fail the expected code.
    for (const Case& c : cases) {
        ScratchBoard board;
        board.write("BBS/X.DAT", pattern(c.file_bytes));
        DATAFILE<Rec13> f;
        f.Open("C:\\BBS\\X.DAT");
        // The default routine prints on standard output; the exit code is what ends the door.
        EXPECT_EXIT(
            {
                if (c.write)
                    f.Write(c.record);
                else
                    f.Read(c.record);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(1), "")
            << c.message;
        // A program that reads exit codes differently sets its own.
        EXPECT_EXIT(
            {
                TBErrorExitCode = 99;
                if (c.write)
                    f.Write(c.record);
                else
                    f.Read(c.record);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(99), "")
            << c.message;
        // With a routine that returns, the call gives up at once with 0.
        g_reports.clear();
        // The message text is compared here; the exit checks above compare only the code.
        TBErrorRoutine = record_report;
        // An unchanged clock shows that a missing record is not retried, unlike a failed transfer.
        std::int64_t before = board.clock().monotonic_us();
        EXPECT_EQ(c.write ? f.Write(c.record) : f.Read(c.record), 0);
        EXPECT_EQ(board.clock().monotonic_us(), before);
        EXPECT_EQ(g_reports, std::vector<std::string>{c.message});
        // The next case's exit checks need the routine that ends the process.
        TBErrorRoutine = TBDefaultErrorRoutine;
        EXPECT_EQ(board.read("BBS/X.DAT").size(), c.file_bytes);
    }
}

TEST(DataFile, ATransferThatKeepsFailingIsReportedAfterItsAttempts) {
    ScratchBoard board;
    board.write("BBS/X.DAT", pattern(26));
    ASSERT_EQ(TBCheckForShareExe(), 1);
    // SH_DENYNO lets the object open the file too, so only the lock below stops its transfers.
    pc::FILE* holder = pc::_fsopen("C:\\BBS\\X.DAT", "r+b", pc::SH_DENYNO);
    // The lock covers bytes 13 to 25, exactly record 2.
    ASSERT_EQ(pc::lock(pc::fileno(holder), 13, 13), 0); // another node sits on record 2
    DATAFILE<Rec13> f;
    f.Open("C:\\BBS\\X.DAT");
    g_reports.clear();
    TBErrorRoutine = record_report;
    EXPECT_EQ(f.Read(2), 0);
    EXPECT_EQ(g_reports, std::vector<std::string>{"Unable to read record 2 of: C:\\BBS\\X.DAT\n"});
    // In milliseconds: 60,000 for each attempt. It is taken before the write, so it covers the
    // failed read alone.
    EXPECT_EQ(board.clock().monotonic_us() / 1000, TB_TRANSFER_ATTEMPTS * 60 * 1000);
    g_reports.clear();
    EXPECT_EQ(f.Write(2), 0);
    EXPECT_EQ(g_reports, std::vector<std::string>{"Unable to write record 2 of: C:\\BBS\\X.DAT\n"});
    EXPECT_EQ(board.read("BBS/X.DAT"), pattern(26));
    // Record 1 is free all along.
    EXPECT_EQ(f.Read(1), 1);
}

TEST(DataFile, AFileThatCannotBeOpenedIsReportedAndNeverReplaced) {
    ScratchBoard board;
    board.write("BBS/X.DAT", pattern(26));
    pc::FILE* holder = pc::_fsopen("C:\\BBS\\X.DAT", "rb", pc::SH_DENYRW);
    ASSERT_NE(holder, nullptr);
    g_reports.clear();
    TBErrorRoutine = record_report;
    DATAFILE<Rec13> f;
    // Open creates a missing file, so a refused one must not be taken for missing and emptied.
    f.Open("C:\\BBS\\X.DAT");
    EXPECT_EQ(f.OpenCloseFlag, 0);
    EXPECT_EQ(g_reports, std::vector<std::string>{"Unable to open: C:\\BBS\\X.DAT (host file: " +
                                                  board.host("BBS/X.DAT").string() + ")"});
    EXPECT_EQ(board.read("BBS/X.DAT"), pattern(26));
}

TEST(DataFile, ANameTooLongToKeepIsReportedNotCut) {
    ScratchBoard board;
    std::string name = "C:\\BBS\\MWORK\\" + std::string(70, 'N') + ".DAT"; // 87 characters
    g_reports.clear();
    TBErrorRoutine = record_report;
    DATAFILE<Rec13> f;
    f.Open(name.c_str());
    EXPECT_EQ(f.OpenCloseFlag, 0);
    // The report carries all 87 characters of the name.
    EXPECT_EQ(g_reports, std::vector<std::string>{"Unable to open: " + name});
    // Cut to 80 characters it would have named, and created, another file.
    EXPECT_TRUE(std::filesystem::is_empty(board.host("BBS/MWORK")));
}

// Shutting the PC down (a reboot, a test's next machine) frees every stream; a record object
// that still held one would later close, or read through, whatever stream takes its address.
TEST(DataFile, ShuttingThePcDownLeavesEveryRecordObjectClosed) {
    Bytes users = pattern(2 * sizeof(USERSDATA));
    Bytes flags = {0x11, 0x22, 0x33};
    // Declared outside the block so that it outlives the first machine, as the global TBUsers_Dat
    // does.
    DATAFILE<Rec13> local;
    {
        ScratchBoard first;
        first.write("BBS/MWORK/USERS.DAT", users);
        first.write("BBS/A.DAT", pattern(26));
        // Open on the users objects takes no path, so the directory must be set first.
        std::strcpy(TBNode1sMainDirectory, "C:\\BBS\\");
        TBUsers_Dat.Open();
        local.Open("C:\\BBS\\A.DAT");
        ASSERT_EQ(TBUsers_Dat.OpenCloseFlag, 1);
        ASSERT_EQ(local.OpenCloseFlag, 1);
    }
    ScratchBoard second; // boots the next machine
    EXPECT_EQ(TBUsers_Dat.OpenCloseFlag, 0);
    EXPECT_EQ(TBUsers_Dat.File, nullptr);
    EXPECT_EQ(local.OpenCloseFlag, 0);
    EXPECT_EQ(local.File, nullptr);

    // On the new machine each object reads its own file.
    second.write("BBS/MWORK/USERS.DAT", users);
    second.write("BBS/MWORK/USERS.SPF", flags);
    std::strcpy(TBNode1sMainDirectory, "C:\\BBS\\");
    // USERS.SPF is opened first this time: its stream could take the address TBUsers_Dat held
    // before, which the comparison of the two File pointers would reveal.
    TBUsers_Spf.Open();
    TBUsers_Dat.Open();
    ASSERT_EQ(TBUsers_Spf.OpenCloseFlag, 1);
    EXPECT_NE(TBUsers_Spf.File, TBUsers_Dat.File);
    EXPECT_EQ(TBUsers_Spf.Length(), 3);
    ASSERT_EQ(TBUsers_Spf.Read(2), 1);
    EXPECT_EQ(TBUsers_Spf.Data.BitFields[0], 0x22);
    EXPECT_EQ(TBUsers_Dat.Length(), 2);
    ASSERT_EQ(TBUsers_Dat.Read(2), 1);
    // Name starts the record, so its first byte in record 2 lies at offset sizeof(USERSDATA).
    EXPECT_EQ(std::uint8_t(TBUsers_Dat.Data.Name[0]), users[sizeof(USERSDATA)]);
    TBUsers_Spf.Close();
    TBUsers_Dat.Close();
}

} // namespace
