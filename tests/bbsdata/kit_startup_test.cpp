// Data kit start-up on the sample board: what TBInitialize opens, creates and learns, the
// default records of a new board and a new node, and the closing at the end of the process.
#include "kit/bbsdata/kit_startup.h"

#include "tests/support/board_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using kel::test::ByteString;
using kel::test::SampleBoard;
using kel::test::use_node;

namespace {

// Joins two bytes low byte first and goes through a 16-bit signed type, so 03 00 gives 3 and FF FF
// gives -1 rather than 65535. An offset past the end throws from at(), which fails the test
// instead of reading stray memory.
int le16_at(const ByteString& b, std::size_t at) {
    return std::int16_t(std::uint16_t(b.at(at) | (b.at(at + 1) << 8)));
}

TEST(TBInitialize, OpensTheSharedUserFilesAndLearnsTheBoard) {
    SampleBoard board;
    // The node is NODE2, yet each path expected below lies in the board's own MWORK directory: the
    // user files are shared by the nodes.
    use_node("C:\\TRIBBS\\NODE2\\");
    TBInitialize();

    EXPECT_STREQ(TBSysDat1_Dat.Data.BoardName, "Kelvane Test BBS");
    EXPECT_EQ(TBSysDat1_Dat.Data.TotalNodes, 2);
    // The settings stay in Data after their file is closed. The same holds for the two area lists,
    // of which the kit keeps the counts.
    EXPECT_EQ(TBSysDat1_Dat.OpenCloseFlag, 0);
    EXPECT_EQ(TBNumberOfMessageAreas, kel::test::sample::kConferences);
    EXPECT_EQ(TBNumberOfFileAreas, kel::test::sample::kFileAreas);
    EXPECT_EQ(TBMconf_Dat.OpenCloseFlag, 0);
    EXPECT_EQ(TBFarea_Dat.OpenCloseFlag, 0);

    // Keeps pointers to the live flag and name of each file object, in the same order as the paths
    // in want; the loop below pairs the two by index.
    struct Open {
        const std::int16_t* flag;
        const char* file_name;
    } open[] = {{&TBUsers_Dat.OpenCloseFlag, TBUsers_Dat.FileName},
                {&TBUsers_Spm.OpenCloseFlag, TBUsers_Spm.FileName},
                {&TBUsers_Spf.OpenCloseFlag, TBUsers_Spf.FileName},
                {&TBUsers_Idx.OpenCloseFlag, TBUsers_Idx.FileName},
                {&TBAlias_Idx.OpenCloseFlag, TBAlias_Idx.FileName}};
    const char* want[] = {"C:\\TRIBBS\\MWORK\\USERS.DAT", "C:\\TRIBBS\\MWORK\\USERS.SPM",
                          "C:\\TRIBBS\\MWORK\\USERS.SPF", "C:\\TRIBBS\\MWORK\\USERS.IDX",
                          "C:\\TRIBBS\\MWORK\\ALIAS.IDX"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(*open[i].flag, 1) << want[i];
        EXPECT_STREQ(open[i].file_name, want[i]);
    }
    EXPECT_EQ(TBUsers_Dat.Length(), kel::test::sample::kCallers);
    // The index has one record for each hash slot, filled or not, so its length is the table size
    // and not the number of callers.
    EXPECT_EQ(TBUsers_Idx.Length(), 65521);
    // Nothing of the node's own files is touched.
    EXPECT_EQ(TBSysDat2_Dat.OpenCloseFlag, 0);
    EXPECT_EQ(TBDoors_Tmp.OpenCloseFlag, 0);
    EXPECT_EQ(TBNode_Dat.OpenCloseFlag, 0);
}

TEST(TBInitialize, CreatesMissingWorkFilesEmpty) {
    SampleBoard board;
    use_node(kel::test::sample::kNode1);
    // USERS.DAT and USERS.IDX are left in place, which is why the caller count at the end must be
    // unaffected.
    const char* missing[] = {"TRIBBS/MWORK/MCONF.DAT", "TRIBBS/MWORK/FAREA.DAT",
                             "TRIBBS/MWORK/USERS.SPM", "TRIBBS/MWORK/USERS.SPF",
                             "TRIBBS/MWORK/ALIAS.IDX"};
    for (const char* rel : missing)
        std::filesystem::remove(board.host(rel));
    TBInitialize();
    for (const char* rel : missing) {
        EXPECT_TRUE(board.exists(rel)) << rel;
        EXPECT_EQ(board.read(rel).size(), 0u) << rel;
    }
    EXPECT_EQ(TBNumberOfMessageAreas, 0);
    EXPECT_EQ(TBNumberOfFileAreas, 0);
    EXPECT_EQ(TBAlias_Idx.OpenCloseFlag, 1);
    EXPECT_EQ(TBUsers_Dat.Length(), kel::test::sample::kCallers);
}

TEST(TBInitialize, IsShareFollowsTheShareCheck) {
    for (bool share : {true, false}) {
        pc::Wiring w = pc::Wiring::detached();
        w.share = share;
        SampleBoard board(w);
        use_node(kel::test::sample::kNode1);
        // Preset to the opposite of the expected answer, so a start-up that left IsShare alone
        // would fail in both passes.
        IsShare = share ? 0 : 1;
        TBInitialize();
        EXPECT_EQ(IsShare, share ? 1 : 0);
        // Closes this pass's files while its board still exists; the next pass builds another one.
        TBCloseAllFiles();
    }
}

TEST(TBInitialize, ShortBoardSettingsEndInTheErrorExit) {
    SampleBoard board;
    use_node(kel::test::sample::kNode1);
    ByteString s1 = board.read("TRIBBS/SYSDAT1.DAT");
    // One byte less than the 4096 of a full settings record, so the file is there and opens but
    // holds no whole record.
    s1.resize(4095);
    board.write("TRIBBS/SYSDAT1.DAT", s1);
    // The death test runs its statement in a child process and matches only standard error, so the
    // child first sends standard output there to make the kit's message visible. The four
    // backslashes in the pattern become two for the regular expression, which match a single one
    // in the path.
    EXPECT_EXIT(
        {
            ::dup2(2, 1);
            TBInitialize();
        },
        testing::ExitedWithCode(1), "C:\\\\TRIBBS\\\\SYSDAT1\\.DAT");

    // The same start-up now runs in the test's own process with the errors collected. TBInitialize
    // has to return, and the count of one shows that a failed read of the settings sets off no
    // further reports.
    kel::test::CollectedErrors errors;
    TBInitialize();
    EXPECT_EQ(errors.count(), 1) << errors.text();
    EXPECT_NE(errors.text().find("SYSDAT1.DAT"), std::string::npos) << errors.text();
}

TEST(TBInitialize, ABoardDirectoryThatDoesNotExistEndsInTheErrorExit) {
    SampleBoard board;
    // The node directory exists and only the second argument, the board directory, is wrong; the
    // reported path shows that SYSDAT1.DAT is looked for there.
    use_node("C:\\TRIBBS\\", "C:\\NOSUCH\\");
    EXPECT_EXIT(
        {
            ::dup2(2, 1);
            TBInitialize();
        },
        testing::ExitedWithCode(1), "Unable to open: C:\\\\NOSUCH\\\\SYSDAT1\\.DAT");
}

TEST(TBInitialize, EveryStreamIsClosedOnceAtTheEndOfTheProcess) {
    SampleBoard board;
    use_node(kel::test::sample::kNode1);
    // std::exit runs the exit handlers and the destructors of static objects, so a stream closed
    // twice could crash the child there. Only an undisturbed closing lets status 7 through.
    // TBDoors_Tmp is opened as well because start-up leaves it closed.
    EXPECT_EXIT(
        {
            TBInitialize();
            TBDoors_Tmp.OpenRead();
            std::exit(7);
        },
        testing::ExitedWithCode(7), "");

    // The child's opens did not reach this process, so the files are opened again here to look at
    // their flags after an explicit closing.
    TBInitialize();
    TBDoors_Tmp.OpenRead();
    TBCloseAllFiles();
    const std::int16_t* flags[] = {&TBUsers_Dat.OpenCloseFlag, &TBUsers_Spm.OpenCloseFlag,
                                   &TBUsers_Spf.OpenCloseFlag, &TBUsers_Idx.OpenCloseFlag,
                                   &TBAlias_Idx.OpenCloseFlag, &TBDoors_Tmp.OpenCloseFlag};
    for (const std::int16_t* f : flags)
        EXPECT_EQ(*f, 0);
    EXPECT_EQ(TBUsers_Dat.File, nullptr);
    // Closed objects open again as usual.
    EXPECT_EQ(TBUsers_Dat.OpenReadClose(2), 1);
    EXPECT_STREQ(TBUsers_Dat.Name(), "John Smith");
}

TEST(Initialize, NewBoardSettingsAreTheDefaultRecord) {
    SampleBoard board;
    // The new directory has no SYSDAT1.DAT, and that absence is what makes Initialize write the
    // default record.
    std::filesystem::create_directories(board.host("NEWBBS"));
    use_node("C:\\NEWBBS\\", "C:\\NEWBBS\\");
    TBSysDat1_Dat.Initialize();
    EXPECT_EQ(board.read("NEWBBS/SYSDAT1.DAT"), board.read("SPECIMENS/SYSDAT1.DEF"));
    EXPECT_EQ(TBSysDat1_Dat.OpenCloseFlag, 0);
}

TEST(Initialize, ANewNodeNamesItselfItsOwnNodeOne) {
    SampleBoard board;
    std::filesystem::create_directories(board.host("TRIBBS/NODE3"));
    use_node("C:\\TRIBBS\\NODE3\\", "");
    TBSysDat2_Dat.Initialize();
    ByteString made = board.read("TRIBBS/NODE3/SYSDAT2.DAT");
    EXPECT_EQ(made, board.read("SPECIMENS/SYSDAT2.DEF"));
    // The record begins with the node directory as zero-terminated text, so the string stops at
    // the first zero byte. The literal spells a path ending in two backslashes, one more than
    // use_node was given, just as in the specimen.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(made.data())), "C:\\TRIBBS\\NODE3\\\\");
}

TEST(Initialize, ANewNodeIsCountedOnTheBoard) {
    SampleBoard board;
    std::filesystem::create_directories(board.host("TRIBBS/NODE3"));
    use_node("C:\\TRIBBS\\NODE3\\");
    ByteString s1_before = board.read("TRIBBS/SYSDAT1.DAT");
    TBNode_Dat.Initialize();
    EXPECT_EQ(board.read("TRIBBS/NODE3/NODE.DAT"), board.read("SPECIMENS/NODE3.DEF"));
    ByteString s1_after = board.read("TRIBBS/SYSDAT1.DAT");
    // The count is two bytes at offset 1427 and rises from the sample board's 2 to 3. Both bytes
    // are then put back from the earlier copy so that one comparison covers the rest of the file.
    EXPECT_EQ(le16_at(s1_after, 1427), 3);
    // Only the node count changed; the board's flags 0 to 18 survive the write rule.
    s1_after[1427] = s1_before[1427];
    s1_after[1428] = s1_before[1428];
    EXPECT_EQ(s1_after, s1_before);
    EXPECT_EQ(TBNode_Dat.OpenCloseFlag, 0);
    EXPECT_EQ(TBSysDat1_Dat.OpenCloseFlag, 0);
}

TEST(Initialize, ExistingFilesAreNeverOverwritten) {
    SampleBoard board;
    const char* files[] = {"TRIBBS/SYSDAT1.DAT", "TRIBBS/NODE2/SYSDAT2.DAT",
                           "TRIBBS/NODE2/NODE.DAT"};
    ByteString before[3];
    // Copies are taken before any Initialize call, because each of the three could touch its own
    // file or, as with a new node's count, the board's settings.
    for (int i = 0; i < 3; ++i)
        before[i] = board.read(files[i]);
    use_node("C:\\TRIBBS\\NODE2\\");
    TBSysDat1_Dat.Initialize();
    TBSysDat2_Dat.Initialize();
    TBNode_Dat.Initialize();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(board.read(files[i]), before[i]) << files[i];
}

} // namespace
