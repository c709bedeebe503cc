// The record classes on the sample board: paths, reads and writes against the independent
// writer's bytes, the write rule, accessors and bit functions, and records the files lack.
#include "kit/bbsdata/board_files.h"

#include "kit/bbsdata/kit_startup.h"
#include "tests/support/board_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <unistd.h>

using kel::test::ByteString;
using kel::test::SampleBoard;
using kel::test::use_node;

namespace {

// Copies the raw memory of a record so it can be compared with bytes from a file. Such a
// comparison holds only while the record's layout in memory is the file's layout, with no padding
// between fields.
ByteString bytes_of(const void* p, std::size_t n) {
    auto b = static_cast<const std::uint8_t*>(p);
    return ByteString(b, b + n);
}

// EXPECT_LE notes a failure but does not leave the function, so the range is tested again before
// the iterators are formed. A short file then gives a failed check and an empty result instead of
// a read past the end.
ByteString slice(const ByteString& b, std::size_t at, std::size_t n) {
    EXPECT_LE(at + n, b.size());
    if (at + n > b.size()) return {};
    return ByteString(b.begin() + long(at), b.begin() + long(at + n));
}

// Puts the value together from single bytes, so the result does not depend on the host's byte
// order. The cast to 16 bits brings the sign back: F9 FF becomes 0xFFF9 and is returned as -7. A
// file that is too short makes at() throw.
int le16_at(const ByteString& b, std::size_t at) {
    return std::int16_t(std::uint16_t(b.at(at) | (b.at(at + 1) << 8)));
}

// Each byte is widened to 32 unsigned bits before its shift, since a high byte of 0x80 or more
// would otherwise be shifted into the sign bit of an int. The bytes 60 79 FE FF give 0xFFFE7960,
// which comes back as -100000.
long le32_at(const ByteString& b, std::size_t at) {
    std::uint32_t v = std::uint32_t(b.at(at)) | std::uint32_t(b.at(at + 1)) << 8 |
                      std::uint32_t(b.at(at + 2)) << 16 | std::uint32_t(b.at(at + 3)) << 24;
    return std::int32_t(v);
}

TEST(RecordClasses, OpenBuildsEachPathBelowItsDirectory) {
    SampleBoard board;
    // The node's directory comes without its closing backslash and both directories hold
    // lower-case letters. The expected names below are in capitals with the backslash in place, so
    // the test covers that tidying as well as the choice of directory.
    use_node("C:\\tribbs\\node2", "c:\\tribbs\\");
    // The record objects have different classes, so a row reaches its object through a lambda and
    // a pointer to its flag. The flag is read through that pointer after the open, not when the
    // table is built.
    struct Case {
        std::function<void()> open;
        const char* file_name;
        const std::int16_t* flag;
    } cases[] = {
        {[] { TBSysDat1_Dat.Open(); }, "C:\\TRIBBS\\SYSDAT1.DAT", &TBSysDat1_Dat.OpenCloseFlag},
        {[] { TBSysDat2_Dat.Open(); }, "C:\\TRIBBS\\NODE2\\SYSDAT2.DAT",
         &TBSysDat2_Dat.OpenCloseFlag},
        {[] { TBNode_Dat.Open(); }, "C:\\TRIBBS\\NODE2\\NODE.DAT", &TBNode_Dat.OpenCloseFlag},
        {[] { TBUsers_Dat.Open(); }, "C:\\TRIBBS\\MWORK\\USERS.DAT", &TBUsers_Dat.OpenCloseFlag},
        {[] { TBUsers_Idx.Open(0); }, "C:\\TRIBBS\\MWORK\\USERS.IDX", &TBUsers_Idx.OpenCloseFlag},
        {[] { TBAlias_Idx.Open(1); }, "C:\\TRIBBS\\MWORK\\ALIAS.IDX", &TBAlias_Idx.OpenCloseFlag},
        {[] { TBUsers_Spm.Open(); }, "C:\\TRIBBS\\MWORK\\USERS.SPM", &TBUsers_Spm.OpenCloseFlag},
        {[] { TBUsers_Spf.Open(); }, "C:\\TRIBBS\\MWORK\\USERS.SPF", &TBUsers_Spf.OpenCloseFlag},
        {[] { TBMconf_Dat.Open(); }, "C:\\TRIBBS\\MWORK\\MCONF.DAT", &TBMconf_Dat.OpenCloseFlag},
        {[] { TBNetwork_Dat.Open(); }, "C:\\TRIBBS\\MWORK\\NETWORK.DAT",
         &TBNetwork_Dat.OpenCloseFlag},
        {[] { TBMnnnn_Hdr.Open(1); }, "C:\\TRIBBS\\MWORK\\M0001.HDR", &TBMnnnn_Hdr.OpenCloseFlag},
        {[] { TBFarea_Dat.Open(); }, "C:\\TRIBBS\\MWORK\\FAREA.DAT", &TBFarea_Dat.OpenCloseFlag},
        {[] { TBDoors_Tmp.Open(); }, "C:\\TRIBBS\\NODE2\\NWORK\\DOORS.TMP",
         &TBDoors_Tmp.OpenCloseFlag},
        {[] { TBWhoson_Dat.Open(); }, "C:\\TRIBBS\\MWORK\\WHOSON.DAT", &TBWhoson_Dat.OpenCloseFlag},
        {[] { TBEvents_Dat.Open("events.dat"); }, "C:\\TRIBBS\\NODE2\\NWORK\\EVENTS.DAT",
         &TBEvents_Dat.OpenCloseFlag},
    };
    // The files are left open here, because the record counts at the end of the test are taken
    // from the same objects.
    for (const Case& c : cases) {
        c.open();
        EXPECT_EQ(*c.flag, 1) << c.file_name;
    }
    // The numbers are positions in the table above. A row added or moved anywhere but at the end
    // shifts them, and these lines must follow.
    EXPECT_STREQ(TBSysDat1_Dat.FileName, cases[0].file_name);
    EXPECT_STREQ(TBSysDat2_Dat.FileName, cases[1].file_name);
    EXPECT_STREQ(TBNode_Dat.FileName, cases[2].file_name);
    EXPECT_STREQ(TBUsers_Dat.FileName, cases[3].file_name);
    EXPECT_STREQ(TBUsers_Idx.FileName, cases[4].file_name);
    EXPECT_STREQ(TBAlias_Idx.FileName, cases[5].file_name);
    EXPECT_STREQ(TBUsers_Spm.FileName, cases[6].file_name);
    EXPECT_STREQ(TBUsers_Spf.FileName, cases[7].file_name);
    EXPECT_STREQ(TBMconf_Dat.FileName, cases[8].file_name);
    EXPECT_STREQ(TBNetwork_Dat.FileName, cases[9].file_name);
    EXPECT_STREQ(TBMnnnn_Hdr.FileName, cases[10].file_name);
    EXPECT_STREQ(TBFarea_Dat.FileName, cases[11].file_name);
    EXPECT_STREQ(TBDoors_Tmp.FileName, cases[12].file_name);
    EXPECT_STREQ(TBWhoson_Dat.FileName, cases[13].file_name);
    EXPECT_STREQ(TBEvents_Dat.FileName, cases[14].file_name);
    // They reached the writer's files, not new empty ones.
    EXPECT_EQ(TBUsers_Dat.Length(), kel::test::sample::kCallers);
    EXPECT_EQ(TBMconf_Dat.Length(), kel::test::sample::kConferences);
    EXPECT_EQ(TBFarea_Dat.Length(), kel::test::sample::kFileAreas);
    EXPECT_EQ(TBUsers_Spf.Length(), kel::test::sample::kCallers);
    EXPECT_EQ(TBMnnnn_Hdr.Length(), 3);
    EXPECT_EQ(TBDoors_Tmp.Length(), 1);
    EXPECT_EQ(TBWhoson_Dat.Length(), 2);
}

TEST(RecordClasses, UsersIdxOpensOnlyTheTwoIndexes) {
    SampleBoard board;
    use_node(kel::test::sample::kNode1);
    // The number picks the index, 0 for USERS.IDX and 1 for ALIAS.IDX, so these values lie just
    // above, just below and well outside that range. A new object for each value means that no
    // flag or name from an earlier open can hide a wrong result.
    for (int which : {2, -1, 7}) {
        USERS_IDX idx;
        idx.Open(which);
        EXPECT_EQ(idx.OpenCloseFlag, 0) << which;
        EXPECT_STREQ(idx.FileName, "") << which;
    }
}

TEST(RecordClasses, MainRoadReadsMatchTheWritersBytes) {
    SampleBoard board;
    use_node("C:\\TRIBBS\\NODE2\\");
    // OpenReadClose closes the file but leaves the record in Data, which is why the flag is 0
    // while the accessors below still have values to return.
    ASSERT_EQ(TBSysDat2_Dat.OpenReadClose(), 1);
    EXPECT_EQ(TBSysDat2_Dat.OpenCloseFlag, 0);
    EXPECT_STREQ(TBSysDat2_Dat.Node1sMainDirectory(), "C:\\TRIBBS\\");
    // The right side is the whole file, so equality also shows that the file is one record of 256
    // bytes long.
    EXPECT_EQ(bytes_of(&TBSysDat2_Dat.Data, 256), board.read("TRIBBS/NODE2/SYSDAT2.DAT"));

    // OpenRead, unlike OpenReadClose, leaves the file open after the read, hence the flag of 1.
    ASSERT_EQ(TBDoors_Tmp.OpenRead(), 1);
    EXPECT_EQ(TBDoors_Tmp.OpenCloseFlag, 1);
    EXPECT_EQ(TBDoors_Tmp.UserRecordNumber(), kel::test::sample::kNew);
    EXPECT_EQ(TBDoors_Tmp.TimeLeftAtLogon(), 60);
    EXPECT_EQ(TBDoors_Tmp.BaudRate(), 14400);
    EXPECT_EQ(bytes_of(&TBDoors_Tmp.Data, 42), board.read("TRIBBS/NODE2/NWORK/DOORS.TMP"));

    // Record 3 is bytes 2048 to 3071.
    ByteString users = board.read("TRIBBS/MWORK/USERS.DAT");
    // Records are numbered from 1, so record 3 starts at (3 - 1) * 1024 = 2048.
    ASSERT_EQ(TBUsers_Dat.OpenReadClose(3), 1);
    EXPECT_EQ(bytes_of(&TBUsers_Dat.Data, 1024), slice(users, 2048, 1024));
    EXPECT_STREQ(TBUsers_Dat.Name(), "Mary Jones");
    EXPECT_EQ(TBUsers_Dat.NumberOfMessagesPosted(), 12);
    EXPECT_EQ(TBUsers_Dat.NumberOfKBytesUploaded(), 350);
    EXPECT_EQ(TBUsers_Dat.NumberOfKBytesDownloaded(), 420);
    EXPECT_EQ(TBUsers_Dat.SecurityLevel(), 10);
    EXPECT_EQ(TBUsers_Dat.TimeLeftForToday(), 60);
    EXPECT_EQ(TBUsers_Dat.CheckWaitingMessages(), 1);
    EXPECT_EQ(TBUsers_Dat.LockedOut(), 0);
}

// Every record of every board file read and written back through the kit leaves the file as
// the writer made it: the writer's records are clean, so the write rule changes nothing.
TEST(RecordClasses, WritingBackEveryRecordKeepsTheWritersBytes) {
    SampleBoard board;
    use_node(kel::test::sample::kNode1);
    struct Case {
        const char* rel;
        std::function<void()> open;
        std::function<std::int32_t()> length;
        std::function<void(std::int32_t)> rewrite;
    };
    // Builds the read, rule and write step for one object. The closure keeps a reference, so it
    // may be given only objects that outlive the table, as the kit's global ones do. A failed
    // ASSERT leaves just the closure, and the loop below goes on with the next record.
    auto rewrite_of = [](auto& obj) {
        return [&obj](std::int32_t n) {
            // Viewing the object as its DATAFILE base selects the Read and Write that take a
            // record number, even where the class declares functions of the same names with other
            // parameters. The write rule is therefore applied by hand between them.
            DATAFILE<std::remove_reference_t<decltype(obj.Data)>>& records = obj;
            ASSERT_EQ(records.Read(n), 1) << obj.FileName << " " << n;
            TBApplyWriteRule(obj.Data);
            ASSERT_EQ(records.Write(n), 1) << obj.FileName << " " << n;
        };
    };
    // Gives back a function rather than a number, because the length can be asked for only once
    // the row's file has been opened.
    auto length_of = [](auto& obj) { return [&obj] { return obj.Length(); }; };
    Case cases[] = {
        {"TRIBBS/SYSDAT1.DAT", [] { TBSysDat1_Dat.Open(); }, length_of(TBSysDat1_Dat),
         rewrite_of(TBSysDat1_Dat)},
        {"TRIBBS/SYSDAT2.DAT", [] { TBSysDat2_Dat.Open(); }, length_of(TBSysDat2_Dat),
         rewrite_of(TBSysDat2_Dat)},
        {"TRIBBS/NODE.DAT", [] { TBNode_Dat.Open(); }, length_of(TBNode_Dat),
         rewrite_of(TBNode_Dat)},
        {"TRIBBS/MWORK/USERS.DAT", [] { TBUsers_Dat.Open(); }, length_of(TBUsers_Dat),
         [](std::int32_t n) {
             // This row uses the class's own Read and Write, which take the record number as 16
             // bits, and does not call the write rule itself.
             ASSERT_EQ(TBUsers_Dat.Read(std::uint16_t(n)), 1);
             ASSERT_EQ(TBUsers_Dat.Write(std::uint16_t(n)), 1);
         }},
        {"TRIBBS/MWORK/USERS.SPM", [] { TBUsers_Spm.Open(); }, length_of(TBUsers_Spm),
         rewrite_of(TBUsers_Spm)},
        {"TRIBBS/MWORK/MCONF.DAT", [] { TBMconf_Dat.Open(); }, length_of(TBMconf_Dat),
         rewrite_of(TBMconf_Dat)},
        {"TRIBBS/MWORK/NETWORK.DAT", [] { TBNetwork_Dat.Open(); }, length_of(TBNetwork_Dat),
         rewrite_of(TBNetwork_Dat)},
        {"TRIBBS/MWORK/M0001.HDR", [] { TBMnnnn_Hdr.Open(1); }, length_of(TBMnnnn_Hdr),
         rewrite_of(TBMnnnn_Hdr)},
        {"TRIBBS/MWORK/FAREA.DAT", [] { TBFarea_Dat.Open(); }, length_of(TBFarea_Dat),
         rewrite_of(TBFarea_Dat)},
        {"TRIBBS/MWORK/WHOSON.DAT", [] { TBWhoson_Dat.Open(); }, length_of(TBWhoson_Dat),
         rewrite_of(TBWhoson_Dat)},
        {"TRIBBS/NWORK/DOORS.TMP", [] { TBDoors_Tmp.Open(); }, length_of(TBDoors_Tmp),
         [](std::int32_t) {
             // DOORS.TMP is read and written without a record number, so the loop's number is
             // ignored.
             ASSERT_EQ(TBDoors_Tmp.Read(), 1);
             ASSERT_EQ(TBDoors_Tmp.Write(), 1);
         }},
        {"TRIBBS/NWORK/EVENTS.DAT", [] { TBEvents_Dat.Open("EVENTS.DAT"); },
         length_of(TBEvents_Dat), rewrite_of(TBEvents_Dat)},
    };
    for (Case& c : cases) {
        // The copy has to be taken before the loop, as the records are rewritten in place.
        ByteString before = board.read(c.rel);
        c.open();
        std::int32_t n = c.length();
        // An empty file would make the loop below run zero times and the comparison pass without
        // testing anything, so at least one record is required.
        EXPECT_GT(n, 0) << c.rel;
        for (std::int32_t r = 1; r <= n; ++r)
            c.rewrite(r);
        // The object still has the file open at this point, so the comparison also needs the
        // written bytes to have reached the host's file without a close.
        EXPECT_EQ(board.read(c.rel), before) << c.rel;
    }
}

TEST(WriteRule, UsersWriteClearsFlagsTenUpAndTheReservedArea) {
    SampleBoard board;
    use_node(kel::test::sample::kNode1);
    ByteString users = board.read("TRIBBS/MWORK/USERS.DAT");
    ByteString dirty = board.read("SPECIMENS/USERS.DIRTY");
    // The specimen is copied over record 2, bytes 1024 to 2047. Any other size would spill into
    // record 3 or leave part of the old record, so the test stops here.
    ASSERT_EQ(dirty.size(), 1024u);
    std::copy(dirty.begin(), dirty.end(), users.begin() + 1024);
    board.write("TRIBBS/MWORK/USERS.DAT", users);

    ASSERT_EQ(TBUsers_Dat.OpenRead(2), 1);
    EXPECT_EQ(TBUsers_Dat.AttachedFilesInQWK(), 1);
    ASSERT_EQ(TBUsers_Dat.WriteClose(2), 1);
    EXPECT_EQ(TBUsers_Dat.OpenCloseFlag, 0);

    ByteString after = board.read("TRIBBS/MWORK/USERS.DAT");
    ByteString clean = board.read("SPECIMENS/USERS.CLEAN");
    // The expected record is a separate specimen, so the result is not checked against the kit's
    // own idea of the rule. The single bytes below repeat the parts that matter most, to make a
    // failure easier to read.
    EXPECT_EQ(slice(after, 1024, 1024), clean);
    // Flags 0 to 9 stay, 10 to 79 go; the network flags are not BitFields and stay.
    EXPECT_EQ(after.at(1024 + 458), 0xFF);
    // This byte holds flags 8 to 15, of which 8 and 9 stay: bits 0 and 1, or 0x03.
    EXPECT_EQ(after.at(1024 + 459), 0x03);
    EXPECT_EQ(after.at(1024 + 456), 0x05);
    EXPECT_EQ(after.at(1024 + 457), 0x80);
    // The other records are untouched.
    EXPECT_EQ(slice(after, 0, 1024), slice(users, 0, 1024));
    // The 3072 bytes from 2048 on are records 3 to 5.
    EXPECT_EQ(slice(after, 2048, 3072), slice(users, 2048, 3072));
}

TEST(WriteRule, DoorsTmpWriteKeepsFlagsZeroToTen) {
    SampleBoard board;
    use_node(kel::test::sample::kNode1);
    board.write("TRIBBS/NWORK/DOORS.TMP", board.read("SPECIMENS/DOORS.DIRTY"));
    ASSERT_EQ(TBDoors_Tmp.OpenRead(), 1);
    ASSERT_EQ(TBDoors_Tmp.WriteClose(), 1);
    ByteString after = board.read("TRIBBS/NWORK/DOORS.TMP");
    EXPECT_EQ(after, board.read("SPECIMENS/DOORS.CLEAN"));
    EXPECT_EQ(after.at(32), 0xFF);
    // The flags start at byte 32, so this byte holds flags 8 to 15. Flags 8, 9 and 10 stay, which
    // is 0x07, one bit more than in the users' record.
    EXPECT_EQ(after.at(33), 0x07);
    for (int i = 34; i < 42; ++i)
        EXPECT_EQ(after.at(i), 0) << i;
}

// Fills each record type with 0xFF, applies the rule and works out the expected value of each byte
// from the table. A bit cleared by mistake shows up wherever it lies, since no byte starts as
// zero.
TEST(WriteRule, EachRecordTypeClearsOnlyWhatItMust) {
    struct Case {
        const char* type;
        std::function<ByteString()> apply;
        // The flags run from flags_at up to the reserved area, or to the end of the record when
        // reserved_size is 0. In USERSDATA they are bytes 458 to 467, and the reserved area is the
        // 556 bytes from 468 to the record's end at 1024.
        std::size_t flags_at;
        int first_cleared; // -1: no flags cleared
        std::size_t reserved_at, reserved_size;
    };
    // The closure holds its own copy of the record and is mutable so that it can fill it. The
    // kit's global records are not touched.
    auto dirty_apply = [](auto record) {
        return [record]() mutable {
            std::memset(&record, 0xFF, sizeof record);
            TBApplyWriteRule(record);
            return bytes_of(&record, sizeof record);
        };
    };
    Case cases[] = {
        {"DOORSTMPDATA", dirty_apply(DOORSTMPDATA{}), 32, 11, 0, 0},
        {"USERSDATA", dirty_apply(USERSDATA{}), 458, 10, 468, 556},
        {"SYSDAT1DATA", dirty_apply(SYSDAT1DATA{}), 1461, 19, 1471, 2625},
        {"SYSDAT2DATA", dirty_apply(SYSDAT2DATA{}), 0, -1, 81, 175},
        {"NODEDATA", dirty_apply(NODEDATA{}), 179, 11, 189, 3907},
        {"USERSSUPMESSAGES", dirty_apply(USERSSUPMESSAGES{}), 12, 2, 0, 0},
        {"MCONFDATA", dirty_apply(MCONFDATA{}), 53, -1, 63, 961},
        {"NETWORKDATA", dirty_apply(NETWORKDATA{}), 0, -1, 41, 215},
        {"MHDRDATA", dirty_apply(MHDRDATA{}), 319, -1, 329, 695},
        {"FAREADATA", dirty_apply(FAREADATA{}), 1262, -1, 1272, 2824},
        {"WHOSONDATA", dirty_apply(WHOSONDATA{}), 0, -1, 1093, 3003},
        {"EVENTSDATA", dirty_apply(EVENTSDATA{}), 21, -1, 22, 234},
    };
    for (Case& c : cases) {
        ByteString r = c.apply();
        for (std::size_t i = 0; i < r.size(); ++i) {
            bool reserved =
                c.reserved_size && i >= c.reserved_at && i < c.reserved_at + c.reserved_size;
            std::uint8_t want = reserved ? 0 : 0xFF;
            if (c.first_cleared >= 0 && i >= c.flags_at && !reserved) {
                std::size_t bit0 = (i - c.flags_at) * 8;
                // Keeps the flag calculation inside the flag field. Its length is the distance to
                // the reserved area if there is one, otherwise the distance to the end of the
                // record.
                if (i - c.flags_at <
                    (c.reserved_size ? c.reserved_at - c.flags_at : r.size() - c.flags_at)) {
                    // Collects the bits whose flag number is below the first cleared one. For
                    // SYSDAT1DATA, with 19, byte 1463 starts at flag 16, so flags 16 to 18 stay
                    // and the byte must be 0x07. Byte 1464 starts at flag 24 and must be 0.
                    std::uint8_t keep = 0;
                    for (int b = 0; b < 8; ++b)
                        if (int(bit0) + b < c.first_cleared) keep |= std::uint8_t(1 << b);
                    want = keep;
                }
            }
            // An ASSERT rather than an EXPECT, so that a wrong offset ends the test at the first
            // bad byte instead of printing a line for each of thousands.
            ASSERT_EQ(r[i], want) << c.type << " byte " << i;
        }
    }
}

TEST(Accessors, SettersReachTheRightBytesOfTheFile) {
    SampleBoard board;
    use_node(kel::test::sample::kNode1);
    ASSERT_EQ(TBUsers_Dat.OpenRead(2), 1);
    // The setters change the record in memory, and WriteClose brings it to the file. The values
    // are chosen to show a wrong width or sign: negative numbers, the largest 16-bit value and a
    // number whose four bytes all differ.
    TBUsers_Dat.TimeLeftForToday(-7);
    TBUsers_Dat.SecurityLevel(32767);
    TBUsers_Dat.NumberOfKBytesDownloaded(-100000);
    TBUsers_Dat.NumberOfMessagesPosted(0x01020304);
    TBUsers_Dat.City("A city whose name is far too long for thirty bytes");
    TBUsers_Dat.Network(9, 1);
    TBUsers_Dat.LockedOut(1);
    TBUsers_Dat.CheckWaitingMessages(0);
    ASSERT_EQ(TBUsers_Dat.WriteClose(2), 1);
    ByteString u = slice(board.read("TRIBBS/MWORK/USERS.DAT"), 1024, 1024);
    ASSERT_EQ(u.size(), 1024u);
    EXPECT_EQ(le16_at(u, 412), -7);
    EXPECT_EQ(le16_at(u, 408), 32767);
    EXPECT_EQ(le32_at(u, 444), -100000);
    EXPECT_EQ(le32_at(u, 448), 0x01020304);
    // Checks the byte order without the helper: the lowest byte of 0x01020304 comes first.
    EXPECT_EQ(u.at(448), 0x04);
    EXPECT_EQ(le32_at(u, 440), 1250); // neighbours unchanged
    EXPECT_EQ(le16_at(u, 410), 20);
    // The City field is 31 bytes, from 220 to 250, so 30 characters of the long name remain.
    // Building the string from a pointer relies on the terminator, which the next check finds in
    // the field's last byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&u[220])),
              "A city whose name is far too l");
    EXPECT_EQ(u.at(250), 0);
    // The network flags start at byte 456. Number 9 lies in the second byte, 9 / 8 = 1, at bit 9 %
    // 8 = 1, which gives 0x02.
    EXPECT_EQ(u.at(457), 0x02); // network 9
    EXPECT_EQ(u.at(458), 0x01); // LockedOut set, CheckWaitingMessages cleared

    ASSERT_EQ(TBDoors_Tmp.OpenRead(), 1);
    TBDoors_Tmp.TimeLeftAtLogon(12);
    TBDoors_Tmp.UserRecordNumber(70000);
    ASSERT_EQ(TBDoors_Tmp.WriteClose(), 1);
    ByteString d = board.read("TRIBBS/NWORK/DOORS.TMP");
    EXPECT_EQ(le16_at(d, 0), 12);
    // 70000 does not fit in 16 bits, so a setter or field of the wrong width would lose its upper
    // part. The value at byte 20 is not set in this test and shows that the neighbouring field was
    // left alone.
    EXPECT_EQ(le32_at(d, 16), 70000);
    EXPECT_EQ(le32_at(d, 20), 28800);
}

TEST(Accessors, EachNamedFlagHasItsOwnBit) {
    // These objects are local and are never opened. The flag functions work on Data alone, so the
    // test needs no sample board.
    DOORS_TMP doors;
    std::vector<std::pair<std::function<void(int)>, std::function<int()>>> door_flags = {
        {[&](int v) { doors.ANSI(v); }, [&] { return doors.ANSI(); }},
        {[&](int v) { doors.FrontEnd(v); }, [&] { return doors.FrontEnd(); }},
        {[&](int v) { doors.FrontEndHangUp(v); }, [&] { return doors.FrontEndHangUp(); }},
        {[&](int v) { doors.UserWindow(v); }, [&] { return doors.UserWindow(); }},
        {[&](int v) { doors.ChatRequested(v); }, [&] { return doors.ChatRequested(); }},
        {[&](int v) { doors.EventPending(v); }, [&] { return doors.EventPending(); }},
        {[&](int v) { doors.GoodbyeFromDoor(v); }, [&] { return doors.GoodbyeFromDoor(); }},
        {[&](int v) { doors.ForceBoardDownAfterCall(v); },
         [&] { return doors.ForceBoardDownAfterCall(); }},
        {[&](int v) { doors.RIPscrip(v); }, [&] { return doors.RIPscrip(); }},
        {[&](int v) { doors.DOORSYS(v); }, [&] { return doors.DOORSYS(); }},
        {[&](int v) { doors.ErrorCorrectingConnection(v); },
         [&] { return doors.ErrorCorrectingConnection(); }},
    };
    USERS_DAT users;
    std::vector<std::pair<std::function<void(int)>, std::function<int()>>> user_flags = {
        {[&](int v) { users.LockedOut(v); }, [&] { return users.LockedOut(); }},
        {[&](int v) { users.MarkedForDeletion(v); }, [&] { return users.MarkedForDeletion(); }},
        {[&](int v) { users.IncludeLOGON1InQWK(v); }, [&] { return users.IncludeLOGON1InQWK(); }},
        {[&](int v) { users.IncludeGOODBYEInQWK(v); }, [&] { return users.IncludeGOODBYEInQWK(); }},
        {[&](int v) { users.IncludeBulletinsInQWK(v); },
         [&] { return users.IncludeBulletinsInQWK(); }},
        {[&](int v) { users.IncludeNewFilesInQWK(v); },
         [&] { return users.IncludeNewFilesInQWK(); }},
        {[&](int v) { users.IncludeNewsletterInQWK(v); },
         [&] { return users.IncludeNewsletterInQWK(); }},
        {[&](int v) { users.CheckWaitingMessages(v); },
         [&] { return users.CheckWaitingMessages(); }},
        {[&](int v) { users.GoodbyeAfterUpload(v); }, [&] { return users.GoodbyeAfterUpload(); }},
        {[&](int v) { users.AttachedFilesInQWK(v); }, [&] { return users.AttachedFilesInQWK(); }},
    };
    // Sets one flag at a time in cleared bits and asks all the getters, so two flags that share a
    // bit are found in the inner loop. It proves that the bits are distinct, not which number each
    // flag has.
    auto check = [](auto& flags, std::uint8_t* bits, std::size_t size) {
        for (std::size_t i = 0; i < flags.size(); ++i) {
            std::memset(bits, 0, size);
            flags[i].first(1);
            for (std::size_t j = 0; j < flags.size(); ++j)
                EXPECT_EQ(flags[j].second(), i == j ? 1 : 0) << i << " " << j;
            // Counts the set bits over the whole field. The getters see named flags only, so a
            // setter that also touched an unnamed bit would otherwise go unnoticed.
            int set = 0;
            for (std::size_t b = 0; b < size * 8; ++b)
                set += GetBit(bits, int(b));
            EXPECT_EQ(set, 1) << i;
            flags[i].first(0);
            for (std::size_t b = 0; b < size; ++b)
                EXPECT_EQ(bits[b], 0) << i;
        }
    };
    check(door_flags, doors.Data.BitFields, sizeof doors.Data.BitFields);
    check(user_flags, users.Data.BitFields, sizeof users.Data.BitFields);
}

TEST(BitFunctions, FlagNumbersCountFromTheLowBitOfTheFirstByte) {
    // The byte is flag / 8 and the mask is 1 shifted left by flag % 8: flag 10 is byte 1, mask
    // 0x04. The rows take both ends of a byte, the step into the next byte and the last flag of a
    // ten-byte field.
    struct Case {
        int flag;
        int byte;
        std::uint8_t mask;
    } cases[] = {{0, 0, 0x01}, {7, 0, 0x80}, {8, 1, 0x01}, {10, 1, 0x04}, {79, 9, 0x80}};
    for (const Case& c : cases) {
        std::uint8_t bits[10] = {};
        SetBit(bits, c.flag);
        EXPECT_EQ(bits[c.byte], c.mask) << c.flag;
        EXPECT_EQ(GetBit(bits, c.flag), 1);
        ModifyBit(bits, c.flag, 0);
        EXPECT_EQ(bits[c.byte], 0);
        // Any value but 0 sets the flag, and GetBit still answers 1, not the 5 that was passed.
        ModifyBit(bits, c.flag, 5);
        EXPECT_EQ(GetBit(bits, c.flag), 1);
        // Starting from all ones shows that ResetBit clears its own bit and leaves the other seven
        // of that byte. The cast in the check is needed because ~ widens the mask to an int.
        std::memset(bits, 0xFF, sizeof bits);
        ResetBit(bits, c.flag);
        EXPECT_EQ(bits[c.byte], std::uint8_t(~c.mask));
        EXPECT_EQ(GetBit(bits, c.flag), 0);
    }
}

TEST(BitFunctions, ZeroBitsClearsFromTheFirstFlagToTheEnd) {
    // The size is in bytes and the first flag in bits. With first 19, byte 2 keeps flags 16 to 18,
    // or 0x07. Size 1 leaves the three bytes after it alone, and first 32 lies past the 32 flags
    // of four bytes, so nothing changes.
    struct Case {
        int first;
        int size;
        std::uint8_t want[4];
    } cases[] = {{0, 4, {0, 0, 0, 0}},
                 {11, 4, {0xFF, 0x07, 0, 0}},
                 {10, 4, {0xFF, 0x03, 0, 0}},
                 {19, 4, {0xFF, 0xFF, 0x07, 0}},
                 {2, 1, {0x03, 0xFF, 0xFF, 0xFF}},
                 {32, 4, {0xFF, 0xFF, 0xFF, 0xFF}}};
    for (const Case& c : cases) {
        std::uint8_t bits[4];
        std::memset(bits, 0xFF, sizeof bits);
        ZeroBits(bits, c.first, c.size);
        EXPECT_EQ(0, std::memcmp(bits, c.want, 4)) << c.first << "/" << c.size;
    }
    std::uint8_t area[5] = {1, 2, 3, 4, 5};
    // The field starts one byte into the array, so the 1 before it and the 5 after it reveal a
    // clear that begins too early or runs too far.
    ZeroField(area + 1, 3);
    const std::uint8_t want[5] = {1, 0, 0, 0, 5};
    EXPECT_EQ(0, std::memcmp(area, want, 5));
}

// A record the file does not hold is a clear error, never an endless retry.
TEST(MissingRecords, AreReportedOnceAndReadReturnsZero) {
    SampleBoard board;
    use_node(kel::test::sample::kNode1);
    // The file exists but is empty, so the failure comes from the missing record and not from a
    // missing file.
    board.write("TRIBBS/NWORK/DOORS.TMP", {});
    // Must exist before the failing reads: while it does, errors are gathered here and the calls
    // return. Without it the default routine ends the process, as the next test shows.
    kel::test::CollectedErrors errors;
    EXPECT_EQ(TBDoors_Tmp.OpenRead(), 0);
    EXPECT_NE(errors.text().find("DOORS.TMP"), std::string::npos) << errors.text();
    EXPECT_EQ(errors.count(), 1) << errors.text();

    // Starts the count again, so that the check for one error concerns the users' read alone.
    errors.clear();
    EXPECT_EQ(TBUsers_Dat.OpenRead(kel::test::sample::kCallers + 1), 0);
    EXPECT_NE(errors.text().find("C:\\TRIBBS\\MWORK\\USERS.DAT"), std::string::npos)
        << errors.text();
    EXPECT_EQ(errors.count(), 1) << errors.text();

    // Record numbers are widened without sign: 65535 is a record far beyond the file, not -1.
    errors.clear();
    EXPECT_EQ(TBUsers_Dat.OpenRead(65535), 0);
    EXPECT_NE(errors.text().find("65535"), std::string::npos) << errors.text();
}

TEST(MissingRecords, EndTheProcessThroughTheDefaultErrorRoutine) {
    SampleBoard board;
    use_node(kel::test::sample::kNode1);
    board.write("TRIBBS/NWORK/DOORS.TMP", {});
    // No CollectedErrors object exists in this test, so the default routine runs. EXPECT_EXIT runs
    // the block in a child process and matches only its standard error, so dup2 first sends
    // standard output there. Without that, a message printed to the console would not be seen.
    EXPECT_EXIT(
        {
            ::dup2(2, 1);
            TBDoors_Tmp.OpenRead();
        },
        testing::ExitedWithCode(1), "DOORS\\.TMP");
    EXPECT_EXIT(
        {
            ::dup2(2, 1);
            TBUsers_Dat.OpenReadClose(kel::test::sample::kCallers + 1);
        },
        testing::ExitedWithCode(1), "USERS\\.DAT");
}

} // namespace

namespace {

// A cut path would name another file; the kit refuses it as a file it cannot open.
TEST(RecordClasses, APathTooLongIsRefusedNotCut) {
    SampleBoard board;
    // The prefix is 10 characters, the N's are 66 and the closing backslash is 1. The directory is
    // nearly a full path by itself, and the names appended below make it too long.
    std::string node = "C:\\TRIBBS\\" + std::string(66, 'N') + "\\"; // 77 characters
    use_node(node.c_str());
    kel::test::CollectedErrors errors;
    TBDoors_Tmp.Open(); // 77 + 15 characters
    EXPECT_EQ(TBDoors_Tmp.OpenCloseFlag, 0);
    EXPECT_EQ(errors.count(), 1) << errors.text();
    EXPECT_NE(errors.text().find("Unable to open: "), std::string::npos) << errors.text();
    TBSysDat2_Dat.Open(); // 77 + 11 characters
    EXPECT_EQ(TBSysDat2_Dat.OpenCloseFlag, 0);
    // The count is not cleared between the two opens, so 2 means that the second refusal was also
    // reported exactly once.
    EXPECT_EQ(errors.count(), 2) << errors.text();
}

} // namespace

namespace {

// Records written outside the kit may fill a text field to its last byte. What a program takes
// from an accessor is still a text that fits a buffer of the field's size, and the record's
// bytes stay as they were read.
TEST(Accessors, TextsOfFieldsWithoutATerminatorAreCutToFitTheirField) {
    // The width is the size of the whole field, including the byte meant for the terminator. The
    // getter is held as a member pointer, so that one loop can serve all the fields.
    struct Field {
        const char* name;
        char* (USERS_DAT::*get)();
        std::size_t width;
    };
    using Get = char* (USERS_DAT::*)();
    // The order of the rows is the order of the fields in the record, because the loop below finds
    // each offset by adding up the widths. The first five come to 220, where City starts. A row
    // left out or moved would shift all the later comparisons. The casts choose the getter where a
    // setter of the same name exists.
    const Field fields[] = {
        {"Name", static_cast<Get>(&USERS_DAT::Name), 61},
        {"Alias", static_cast<Get>(&USERS_DAT::Alias), 61},
        {"Password", static_cast<Get>(&USERS_DAT::Password), 16},
        {"StreetAddress1", static_cast<Get>(&USERS_DAT::StreetAddress1), 41},
        {"StreetAddress2", static_cast<Get>(&USERS_DAT::StreetAddress2), 41},
        {"City", static_cast<Get>(&USERS_DAT::City), 31},
        {"State", static_cast<Get>(&USERS_DAT::State), 31},
        {"Country", static_cast<Get>(&USERS_DAT::Country), 31},
        {"ZipCode", static_cast<Get>(&USERS_DAT::ZipCode), 11},
        {"PhoneNumber", static_cast<Get>(&USERS_DAT::PhoneNumber), 31},
        {"Birthday", static_cast<Get>(&USERS_DAT::Birthday), 9},
        {"DateOfFirstCall", static_cast<Get>(&USERS_DAT::DateOfFirstCall), 9},
        {"DateOfLastFileCheck", static_cast<Get>(&USERS_DAT::DateOfLastFileCheck), 9},
        {"SubscriptionExpirationDate", static_cast<Get>(&USERS_DAT::SubscriptionExpirationDate), 9},
        {"DateAndTimeOfLastCall", static_cast<Get>(&USERS_DAT::DateAndTimeOfLastCall), 15},
    };
    struct Fill {
        const char* what;
        ByteString record;
    };
    ByteString mixed(1024, 0);
    // The values run from 0x80 to 0xE0 and then start again. As neighbouring bytes differ, a text
    // taken from the wrong offset would not match, which the record of equal letters cannot show.
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = std::uint8_t(0x80 + i % 97); // code page 437 bytes, never a NUL
    const Fill fills[] = {{"all 'A'", ByteString(1024, 'A')}, {"high bytes", mixed}};

    for (const Fill& fill : fills) {
        SampleBoard board;
        use_node(kel::test::sample::kNode1);
        // All 256 bytes are the same non-zero value, so the directory field has no terminator and
        // neither do the bytes after it.
        ByteString sysdat2(256, fill.record[0]);
        board.write("TRIBBS/SYSDAT2.DAT", sysdat2);
        board.write("TRIBBS/MWORK/USERS.DAT", fill.record);

        ASSERT_EQ(TBSysDat2_Dat.OpenReadClose(), 1) << fill.what;
        // What the controller does with it first: a copy into the kit's 81-byte directory.
        std::strcpy(TBNode1sMainDirectory, TBSysDat2_Dat.Node1sMainDirectory());
        // Of the field's 81 bytes, 80 are text, which leaves room for the terminator in a buffer
        // of the same size.
        EXPECT_EQ(std::string(TBNode1sMainDirectory), std::string(80, char(fill.record[0])))
            << fill.what;
        EXPECT_EQ(bytes_of(&TBSysDat2_Dat.Data, 256), sysdat2) << fill.what;
        // The copy above put a meaningless text into the main directory. The real one has to be
        // set again before USERS.DAT can be opened below it.
        use_node(kel::test::sample::kNode1);

        ASSERT_EQ(TBUsers_Dat.OpenReadClose(1), 1) << fill.what;
        std::size_t at = 0;
        for (const Field& f : fields) {
            std::vector<char> copy(f.width);
            const char* text = (TBUsers_Dat.*f.get)();
            // Has to come before the strcpy: the copy is exactly as wide as the field, so a longer
            // text would be written past its end.
            ASSERT_LT(std::strlen(text), f.width) << fill.what << " " << f.name;
            std::strcpy(copy.data(), text);
            // The expected text is the field's first width - 1 bytes, taken from the bytes that
            // were written and not from the kit. For Birthday, 9 bytes wide, that is 8 characters.
            EXPECT_EQ(std::string(copy.data()),
                      std::string(fill.record.begin() + long(at),
                                  fill.record.begin() + long(at + f.width - 1)))
                << fill.what << " " << f.name;
            at += f.width;
        }
        // Checked after all the getters have run, so it shows that cutting a text for the caller
        // does not put a terminator into the record itself.
        EXPECT_EQ(bytes_of(&TBUsers_Dat.Data, 1024), fill.record) << fill.what;
    }

    // A field that holds its terminator is the record's own text, as before.
    SampleBoard board;
    ASSERT_EQ(TBUsers_Dat.OpenReadClose(3), 1);
    // Compares two addresses, not two texts: when the terminator is present, the accessor returns
    // the field itself and no copy.
    EXPECT_EQ(TBUsers_Dat.Name(), TBUsers_Dat.Data.Name);
    EXPECT_STREQ(TBUsers_Dat.Name(), "Mary Jones");
}

} // namespace
