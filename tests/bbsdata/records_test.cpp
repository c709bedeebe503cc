// The record layouts against the bytes of the independent board writer, and the little-endian
// fields against bytes spelt out by hand.
#include "kit/bbsdata/records.h"

#include "tests/support/board_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using kel::test::ByteString;
using kel::test::SampleBoard;

namespace {

// Copies record n out of the file image, counting from 1, so n must be at least 1: with 1024-byte
// records, n = 3 copies the 1024 bytes from offset 2048. The copy goes byte by byte into a local
// T, so the record's alignment in the image does not matter and the result outlives a temporary
// passed as file. A file too short for n fails the expectation and yields a zeroed record, so the
// caller's field checks still run on defined bytes.
template <class T> T record_at(const ByteString& file, int n) {
    T r;
    EXPECT_GE(file.size(), std::size_t(n) * sizeof(T));
    if (file.size() >= std::size_t(n) * sizeof(T))
        std::memcpy(&r, file.data() + std::size_t(n - 1) * sizeof(T), sizeof(T));
    else
        std::memset(&r, 0, sizeof r);
    return r;
}

// Each value goes both ways: assigned to a field whose bytes are then checked, and built from
// those bytes and converted back. The negative cases show that the sign survives: -2 is 0xFFFE,
// stored as FE FF.
TEST(LittleEndianFields, SixteenBitValuesAndTheirBytes) {
    struct Case {
        std::int16_t value;
        std::uint8_t lo, hi;
    } cases[] = {{0, 0x00, 0x00},      {1, 0x01, 0x00},     {-1, 0xFF, 0xFF}, {0x1234, 0x34, 0x12},
                 {-32768, 0x00, 0x80}, {32767, 0xFF, 0x7F}, {-2, 0xFE, 0xFF}};
    for (const Case& c : cases) {
        LE16 f;
        f = c.value;
        EXPECT_EQ(f.Bytes[0], c.lo) << c.value;
        EXPECT_EQ(f.Bytes[1], c.hi) << c.value;
        // Built from the raw bytes and not from f, so a mistake made the same way in storing and
        // in loading cannot cancel itself out.
        LE16 g{{c.lo, c.hi}};
        EXPECT_EQ(std::int16_t(g), c.value);
    }
}

// The same two-way check for four bytes, lowest first: 28800 is 0x7080, so it is stored as 80 70
// 00 00.
TEST(LittleEndianFields, ThirtyTwoBitValuesAndTheirBytes) {
    struct Case {
        std::int32_t value;
        std::uint8_t b[4];
    } cases[] = {{0, {0, 0, 0, 0}},
                 {1, {1, 0, 0, 0}},
                 {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
                 {0x12345678, {0x78, 0x56, 0x34, 0x12}},
                 {INT32_MIN, {0, 0, 0, 0x80}},
                 {INT32_MAX, {0xFF, 0xFF, 0xFF, 0x7F}},
                 {28800, {0x80, 0x70, 0, 0}}};
    for (const Case& c : cases) {
        LE32 f;
        f = c.value;
        EXPECT_EQ(0, std::memcmp(f.Bytes, c.b, 4)) << c.value;
        LE32 g;
        std::memcpy(g.Bytes, c.b, 4);
        EXPECT_EQ(std::int32_t(g), c.value);
    }
}

// The size check fixes five records of 1024 bytes. Reading records 2, 3 and 5 also tests the size
// of USERSDATA, because record_at steps by sizeof: a struct one byte too long would still read
// record 1 from the right place but record 5 four bytes late.
TEST(RecordLayouts, UsersDatFieldsAsTheBoardWroteThem) {
    SampleBoard board;
    ByteString file = board.read("TRIBBS/MWORK/USERS.DAT");
    ASSERT_EQ(file.size(), 5u * 1024);
    struct Expect {
        int record;
        const char* name;
        const char* alias;
        int security, messages, up, down, left;
    } cases[] = {{1, "Joe Sysop", "Sysop", 100, 310, 20480, 1024, 999},
                 {2, "John Smith", "Johnny", 20, 20, 1250, 900, 45},
                 {3, "Mary Jones", "MJ", 10, 12, 350, 420, 60},
                 {5, "Sam Leech", "Leech", 10, 0, 0, 9000, 20}};
    for (const Expect& e : cases) {
        USERSDATA u = record_at<USERSDATA>(file, e.record);
        EXPECT_STREQ(u.Name, e.name);
        EXPECT_STREQ(u.Alias, e.alias);
        EXPECT_EQ(u.SecurityLevel, e.security);
        EXPECT_EQ(u.NumberOfMessagesPosted, e.messages);
        EXPECT_EQ(u.NumberOfKBytesUploaded, e.up);
        EXPECT_EQ(u.NumberOfKBytesDownloaded, e.down);
        EXPECT_EQ(u.TimeLeftForToday, e.left);
        // Some expected values are computed from the row, not listed in it: record 3 has 30 calls,
        // and the upload count is a whole-number division, so 20480 gives 409 and 350 gives 7.
        EXPECT_EQ(u.NumberOfCalls, 10 * e.record);
        EXPECT_EQ(u.NumberOfFilesUploaded, e.up / 50);
        EXPECT_STREQ(u.City, "Springfield");
        EXPECT_STREQ(u.ZipCode, "62701");
        EXPECT_STREQ(u.DateOfFirstCall, "01/02/95");
        EXPECT_STREQ(u.DateAndTimeOfLastCall, "12/21/26 20:15");
        EXPECT_EQ(u.BitFields[0], 0x80); // flag 7 only
        EXPECT_EQ(u.NumberOfBytesDownloadedToday, 0);
    }
}

TEST(RecordLayouts, BoardAndNodeSettings) {
    SampleBoard board;
    SYSDAT1DATA s1 = record_at<SYSDAT1DATA>(board.read("TRIBBS/SYSDAT1.DAT"), 1);
    EXPECT_STREQ(s1.HostCode, "KT-0001-SAMPLE");
    EXPECT_STREQ(s1.BoardName, "Kelvane Test BBS");
    EXPECT_STREQ(s1.SysopName, "Joe Sysop");
    EXPECT_STREQ(s1.DefaultArchiveExtension, "ZIP");
    EXPECT_STREQ(s1.VirusCheckerCommandLine, "SCAN.EXE %F /ALL /NOMEM");
    EXPECT_STREQ(s1.RARUnCompressCommandLine, "RAR.EXE e %F");
    EXPECT_STREQ(s1.BoardStartDate, "03/15/94");
    EXPECT_EQ(s1.TotalNodes, 2);
    EXPECT_EQ(s1.CallsToday, 7);
    EXPECT_EQ(s1.MinimumSysopSecurityLevel, 100);
    EXPECT_EQ(s1.UploadTimeCompensationRatio, 1);
    EXPECT_EQ(s1.FastLogonSecurityLevel, 0);
    EXPECT_EQ(s1.TotalCalls, 1234);
    EXPECT_EQ(s1.BitFields[0], 0x99); // flags 0, 3, 4, 7

    SYSDAT2DATA s2 = record_at<SYSDAT2DATA>(board.read("TRIBBS/NODE2/SYSDAT2.DAT"), 1);
    // The file in node 2's directory names the main directory of node 1, not its own.
    EXPECT_STREQ(s2.Node1sMainDirectory, "C:\\TRIBBS\\");

    // The two node files differ in number, port and rate only, as far as the checks below go; the
    // strings and delays are expected to be the same in both.
    struct NodeCase {
        const char* file;
        int number, port;
        std::int32_t rate;
    } nodes[] = {{"TRIBBS/NODE.DAT", 1, 1, 28800}, {"TRIBBS/NODE2/NODE.DAT", 2, 2, 14400}};
    for (const NodeCase& c : nodes) {
        NODEDATA n = record_at<NODEDATA>(board.read(c.file), 1);
        // The ^M is stored as two characters, a caret and an M, and not as a carriage return.
        EXPECT_STREQ(n.InitializationString, "ATS0=0Q0E0M0V1H0S2=43X1^M");
        EXPECT_STREQ(n.ErrorCorrectingConnectionMessage, "ARQ");
        EXPECT_STREQ(n.ATH1String, "ATH1^M");
        EXPECT_STREQ(n.DateOfLastCall, "12/21/26");
        EXPECT_EQ(n.NodeNumber, c.number);
        EXPECT_EQ(n.SerialPort, c.port);
        EXPECT_EQ(n.DelayBeforeATA, 5);
        EXPECT_EQ(n.MaximumKeyboardIdleTime, 3);
        EXPECT_EQ(n.DelayAfterCONNECT, 0);
        EXPECT_EQ(n.MaximumBaudRate, c.rate);
        EXPECT_EQ(n.BitFields[0], 0x20);
    }
}

// The record numbers tie in with USERS.DAT: records 2 and 3 are John Smith and Mary Jones, whose
// time left there is also 45 and 60.
TEST(RecordLayouts, DoorsTmpOfBothNodes) {
    SampleBoard board;
    struct Case {
        const char* file;
        int left, record;
        std::int32_t baud, logon;
        std::uint8_t flags0, flags1;
    } cases[] = {{"TRIBBS/NWORK/DOORS.TMP", 45, 2, 28800, 72900, 0x01, 0x04},
                 {"TRIBBS/NODE2/NWORK/DOORS.TMP", 60, 3, 14400, 73800, 0x01, 0x00}};
    for (const Case& c : cases) {
        DOORSTMPDATA d = record_at<DOORSTMPDATA>(board.read(c.file), 1);
        EXPECT_EQ(d.TimeLeftAtLogon, c.left);
        EXPECT_EQ(d.CurrentFileArea, 1);
        EXPECT_EQ(d.CurrentMessageConference, 1);
        EXPECT_EQ(d.WhereTheDoorWasCalledFrom, 2);
        EXPECT_EQ(d.UserRecordNumber, c.record);
        EXPECT_EQ(d.BaudRate, c.baud);
        EXPECT_EQ(d.FrontEndBaudRate, c.baud);
        // Both logon values are above 65535, so they need the whole 32-bit field: 72900 cut to 16
        // bits would read as 7364.
        EXPECT_EQ(d.TimeWhenUserLoggedOn, c.logon);
        EXPECT_EQ(d.BitFields[0], c.flags0);
        EXPECT_EQ(d.BitFields[1], c.flags1);
    }
}

TEST(RecordLayouts, SharedWorkFiles) {
    SampleBoard board;
    ByteString mconf = board.read("TRIBBS/MWORK/MCONF.DAT");
    // Comparing with sizeof checks the struct's size as well as the number of conferences; a wrong
    // size would also shift the second record.
    ASSERT_EQ(mconf.size(), 2u * sizeof(MCONFDATA));
    MCONFDATA general = record_at<MCONFDATA>(mconf, 1);
    MCONFDATA sysop = record_at<MCONFDATA>(mconf, 2);
    EXPECT_STREQ(general.Name, "General");
    EXPECT_EQ(general.HighestMessageNumber, 3);
    EXPECT_EQ(general.TriPackNumberOfDaysToSave, 30);
    EXPECT_STREQ(sysop.Name, "Sysop Only");
    EXPECT_EQ(sysop.ReadSecurityLevel, 100);
    EXPECT_EQ(sysop.PostSecurityLevel, 100);

    FAREADATA area = record_at<FAREADATA>(board.read("TRIBBS/MWORK/FAREA.DAT"), 3);
    EXPECT_STREQ(area.Name, "Sysop");
    EXPECT_STREQ(area.FileAreaPath, "C:\\FILES\\SYSOP\\");
    EXPECT_STREQ(area.FileAreaIndexFile, "C:\\FILES\\SYSOP\\FILES.IDX");
    EXPECT_STREQ(area.AdditionalFileAreaPaths[9], "");
    EXPECT_EQ(area.SecurityLevel, 100);
    EXPECT_EQ(area.ViewSecurityLevel, 100);

    NETWORKDATA net = record_at<NETWORKDATA>(board.read("TRIBBS/MWORK/NETWORK.DAT"), 1);
    EXPECT_STREQ(net.Name, "FidoNet");

    ByteString who = board.read("TRIBBS/MWORK/WHOSON.DAT");
    // Mary Jones is user record 3, the same caller that node 2's DOORS.TMP points to.
    EXPECT_STREQ(record_at<WHOSONDATA>(who, 2).Name, "Mary Jones");
    EXPECT_EQ(record_at<WHOSONDATA>(who, 2).Head, 0);

    ByteString spm = board.read("TRIBBS/MWORK/USERS.SPM");
    // Ten records of 13 bytes: one for each pair of the five users and two conferences.
    ASSERT_EQ(spm.size(), 10u * 13);
    // Records are grouped by user, with the conferences in order inside each group, so the number
    // is (user - 1) * conferences + conference. John is user 2 and General is conference 1, which
    // gives record 3, at byte 26.
    USERSSUPMESSAGES john_general = record_at<USERSSUPMESSAGES>(spm, (2 - 1) * 2 + 1);
    EXPECT_EQ(john_general.LastMessageRead, 2);
    EXPECT_EQ(john_general.WaitingMessageCounter, 1);
    EXPECT_EQ(john_general.BitFields[0], 1);

    // Each offset is the previous offset plus the previous length: 0 + 23 = 23, then 23 + 26 = 49.
    // The third header carries message number 5, so a message number cannot be used as a record
    // position.
    ByteString hdr = board.read("TRIBBS/MWORK/M0001.HDR");
    struct HeaderCase {
        int record;
        const char* from;
        const char* to;
        std::int32_t number, replies, offset, length;
    } headers[] = {{1, "Joe Sysop", "All", 1, 0, 0, 23},
                   {2, "John Smith", "Joe Sysop", 2, 1, 23, 26},
                   {3, "Joe Sysop", "Mary Jones", 5, 0, 49, 22}};
    for (const HeaderCase& h : headers) {
        MHDRDATA m = record_at<MHDRDATA>(hdr, h.record);
        EXPECT_STREQ(m.From, h.from);
        EXPECT_STREQ(m.To, h.to);
        EXPECT_STREQ(m.DateAndTime, "12/21/26 19:00");
        EXPECT_EQ(m.Number, h.number);
        EXPECT_EQ(m.NumberOfMessageThisRepliesTo, h.replies);
        EXPECT_EQ(m.OffsetIntoTextFile, h.offset);
        EXPECT_EQ(m.MessageLength, h.length);
    }

    EVENTSDATA ev = record_at<EVENTSDATA>(board.read("TRIBBS/NWORK/EVENTS.DAT"), 1);
    EXPECT_STREQ(ev.Time, "03:00");
    EXPECT_STREQ(ev.File, "NIGHTLY.BAT");
    EXPECT_EQ(ev.Day, 127);
    EXPECT_EQ(ev.BitFields[0], 1);
}

// Walks every slot of the table, because a name's slot follows from its hash and not from its
// record number.
TEST(RecordLayouts, NameIndexSlotsHoldNameAndRecordNumber) {
    SampleBoard board;
    ByteString idx = board.read("TRIBBS/MWORK/USERS.IDX");
    ASSERT_EQ(idx.size(), 65521u * sizeof(USERSINDEX));
    int used = 0;
    for (int s = 1; s <= 65521; ++s) {
        USERSINDEX slot = record_at<USERSINDEX>(idx, s);
        // A slot whose name begins with a NUL is free.
        if (!slot.Name[0]) continue;
        ++used;
        if (std::string(slot.Name) == "Mary Jones") {
            EXPECT_EQ(slot.RecordNumber, 3);
        }
        if (std::string(slot.Name) == "Joe Sysop") {
            EXPECT_EQ(slot.RecordNumber, 1);
        }
    }
    // The total catches a lost entry as well as a stray one, which the two name checks above would
    // not notice.
    EXPECT_EQ(used, kel::test::sample::kCallers);
}

} // namespace
