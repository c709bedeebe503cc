// Message bookkeeping on a small board brought up with TBInitialize, and the header searches.
// Every board file is written here byte by byte from the board's layouts.
#include "kit/bbsdata/messages.h"

#include "kit/bbsdata/kit_startup.h"
#include "tests/support/board_fixture.h"
#include "tests/support/scratch_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kel::test;

namespace {

// An index slot of 65 bytes is 61 for the name and 4 for the record number. The 13 bytes of a
// waiting-message record are two 4-byte numbers, two 2-byte counters and one byte of flags, at the
// offsets given below.
constexpr std::size_t kUser = 1024, kSlot = 65, kSpm = 13, kHdr = 1024;
constexpr long kSlots = 65521;
constexpr int kConferences = 3;

// USERS.DAT fields.
constexpr std::size_t kPosted = 448, kUserBits = 458, kUserReserved = 468;
// USERS.SPM fields.
constexpr std::size_t kLastRead = 0, kLastWaiting = 4, kCounter = 8, kQueued = 10, kSpmBits = 12;

// Both slot and record count from 1, as the kit's record numbers do.
struct IndexEntry {
    long slot;
    const char* name;
    long record;
};

// Builds a whole index file of 65521 slots, about 4.2 million bytes, where slots without an entry
// stay zero. Slot 66 for "A" starts at byte 65 * 65 = 4225, with its record number 61 bytes
// further on at 4286.
Bytes index_bytes(const std::vector<IndexEntry>& entries) {
    Bytes b(std::size_t(kSlots) * kSlot, 0);
    for (const IndexEntry& e : entries) {
        put_text(b, std::size_t(e.slot - 1) * kSlot, e.name);
        put32(b, std::size_t(e.slot - 1) * kSlot + 61, e.record);
    }
    return b;
}

// Users 1 "AB", 2 "ABC" (alias "OKZO"), 3 "A", 4 "QAQ", at their home slots: the hash plus one.
const std::vector<IndexEntry> kNames = {
    {16707, "AB", 1}, {17939, "ABC", 2}, {66, "A", 3}, {17937, "QAQ", 4}};
// The slots match the name's bytes taken as one number, first byte highest, modulo 65521, plus
// one. "A" is 65 and lands in slot 66; "OKZO" is 1330338383, which leaves 65520 and so lands in
// 65521, the very last slot of the file.
const std::vector<IndexEntry> kAliases = {{65521, "OKZO", 2}};
const char* const kUserNames[] = {"AB", "ABC", "A", "QAQ"};

// Gives user 1 a post count of 40, user 2 a count of 41 and so on. The flags are all set and the
// reserved bytes filled on purpose: a record the kit writes back has them cleared, so an unwanted
// write shows even where no count changed.
Bytes users_bytes(int users) {
    Bytes b(kUser * users, 0);
    for (int u = 0; u < users; ++u) {
        std::size_t at = kUser * u;
        put_text(b, at, kUserNames[u % 4]);
        put32(b, at + kPosted, 40 + u);
        for (std::size_t i = 0; i < 10; ++i)
            b[at + kUserBits + i] = 0xFF;
        for (std::size_t i = kUserReserved; i < kUser; ++i)
            b[at + i] = 0x5A;
    }
    return b;
}

// Records lie user by user, each user with one per conference. User 2, conference 3 is at (1 * 3 +
// 2) * 13 = 65. A conference of 4 for user 1 would give 39, which is user 2's conference 1, so an
// unchecked number hits a neighbour instead of failing.
std::size_t spm_at(int user, int conference) {
    return (std::size_t(user - 1) * kConferences + std::size_t(conference - 1)) * kSpm;
}

// Every record's fields are distinct; the counters of one conference may be chosen.
Bytes spm_bytes(int users, const std::vector<int>& counters = {}, int counted_conference = 0) {
    Bytes b(std::size_t(users) * kConferences * kSpm, 0);
    for (int u = 1; u <= users; ++u)
        for (int k = 1; k <= kConferences; ++k) {
            std::size_t at = spm_at(u, k);
            // The running record number from 1, which is also the default counter: user 2,
            // conference 2 has r = 5. The offsets 1000, 2000 and 300 keep the other fields apart
            // from it and from each other.
            int r = (u - 1) * kConferences + k;
            put32(b, at + kLastRead, 1000 + r);
            put32(b, at + kLastWaiting, 2000 + r);
            put16(b, at + kCounter, r);
            put16(b, at + kQueued, 300 + r);
            b[at + kSpmBits] = 0xFF;
            // Only the one counted conference is overridden, and users past the end of the list
            // keep their default counter.
            if (k == counted_conference && std::size_t(u - 1) < counters.size())
                put16(b, at + kCounter, counters[u - 1]);
        }
    return b;
}

// Holds a complete small board for one case. The files have to be written before TBInitialize,
// which opens them and counts the conferences from the size of MCONF.DAT. USERS.SPF is not
// written, so start-up creates it empty.
struct Board {
    // As a member it is destroyed after the body of ~Board has run, so the kit closes its files
    // while the machine they belong to is still up.
    ScratchBoard board;
    // The default for spm is always four users' worth and does not follow the users argument; a
    // case with another number has to pass both.
    explicit Board(int users = 4, Bytes spm = spm_bytes(4)) {
        board.write("BBS/SYSDAT1.DAT", Bytes(4096, 0));
        board.write("BBS/MWORK/MCONF.DAT", Bytes(1024 * kConferences, 0));
        board.write("BBS/MWORK/USERS.DAT", users_bytes(users));
        board.write("BBS/MWORK/USERS.SPM", spm);
        board.write("BBS/MWORK/USERS.IDX", index_bytes(kNames));
        board.write("BBS/MWORK/ALIAS.IDX", index_bytes(kAliases));
        std::strcpy(TBNodesMainDirectory, "C:\\BBS");
        std::strcpy(TBNode1sMainDirectory, "C:\\BBS");
        TBInitialize();
    }
    // The kit's files are closed before the next case boots a new machine.
    ~Board() {
        TBUsers_Dat.Close();
        TBUsers_Spm.Close();
        TBUsers_Spf.Close();
        TBUsers_Idx.Close();
        TBAlias_Idx.Close();
    }
    // Each call reads the file anew and returns a copy, so one taken before an update stays valid
    // for comparison after it.
    Bytes users() const { return board.read("BBS/MWORK/USERS.DAT"); }
    Bytes spm() const { return board.read("BBS/MWORK/USERS.SPM"); }
};

// What the write rule leaves of a USERS.DAT record written with every flag set and a filled
// reserved area: flags 0 to 9, nothing else.
void expect_user_written(const Bytes& b, int user, long posted) {
    std::size_t at = kUser * std::size_t(user - 1);
    EXPECT_EQ(get32(b, at + kPosted), posted);
    EXPECT_EQ(b[at + kUserBits], 0xFF);
    // Flags 8 and 9 are the low two bits of the second byte, hence 0x03; the first byte holds
    // flags 0 to 7 and stays full.
    EXPECT_EQ(b[at + kUserBits + 1], 0x03);
    for (std::size_t i = 2; i < 10; ++i)
        EXPECT_EQ(b[at + kUserBits + i], 0) << "flag byte " << i;
    // A failed ASSERT leaves only this helper, not the calling test, and keeps one bad record from
    // printing hundreds of failures.
    for (std::size_t i = kUserReserved; i < kUser; ++i)
        ASSERT_EQ(b[at + i], 0) << "reserved byte " << i;
}

// A USERS.SPM record after an adjustment: only the counter and the flags above 1 change.
void expect_spm_written(const Bytes& before, const Bytes& after, int user, int conference,
                        int counter) {
    std::size_t at = spm_at(user, conference);
    EXPECT_EQ(get16(after, at + kCounter), counter);
    // The fixture sets all eight bits, so 0x03 proves that the record was written and that flags 0
    // and 1 were kept.
    EXPECT_EQ(after[at + kSpmBits], 0x03);
    EXPECT_EQ(get32(after, at + kLastRead), get32(before, at + kLastRead));
    EXPECT_EQ(get32(after, at + kLastWaiting), get32(before, at + kLastWaiting));
    EXPECT_EQ(get16(after, at + kQueued), get16(before, at + kQueued));
}

// The bytes outside one record are as they were.
void expect_rest_unchanged(const Bytes& before, const Bytes& after, std::size_t at,
                           std::size_t size) {
    // The sizes are compared first because the loop uses one index for both buffers; it also
    // catches a record appended at the end.
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        if (i < at || i >= at + size) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
}

} // namespace

// Sender and recipient are independent: either may be unknown while the other is still updated. A
// bad conference number stops only the waiting-message part, and the sender's post counts all the
// same. Names match in either case, as "ab" and "a" show.
TEST(TBUpdateFromAndTo, CountsThePostForTheSenderAndTheWaitingMessageForTheRecipient) {
    struct Case {
        const char* from;
        const char* to;
        int conference;
        int sender;    // 0: nobody's post is counted
        int recipient; // 0: no waiting-message record changes
    } cases[] = {
        {"ab", "OKZO", 2, 1, 2},    // recipient found by alias
        {"Nobody", "a", 2, 0, 3},   // unknown sender
        {"QAQ", "Nobody", 2, 4, 0}, // unknown recipient
        {"Nobody", "Somebody", 2, 0, 0},
        {"AB", "A", 0, 1, 0}, // no conference 0 ...
        {"AB", "A", 4, 1, 0}, // ... nor 4: another user's records would be hit
        {"AB", "QAQ", 3, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        // A new board for each case, since the counts would otherwise carry over from the one
        // before.
        Board b;
        Bytes users = b.users(), spm = b.spm();
        TBUpdateFromAndTo(c.from, c.to, c.conference);
        Bytes users_after = b.users(), spm_after = b.spm();
        if (c.sender) {
            // The fixture starts user 1 at 40, so one counted post gives 40 + 1 = 41.
            expect_user_written(users_after, c.sender, 40 + c.sender);
            expect_rest_unchanged(users, users_after, kUser * (c.sender - 1), kUser);
        } else {
            EXPECT_EQ(users_after, users);
        }
        if (c.recipient) {
            // Recomputes the fixture's default counter. For "OKZO", user 2, in conference 2 it is
            // 1 * 3 + 2 = 5, and one waiting message makes it 6.
            int r = (c.recipient - 1) * kConferences + c.conference;
            expect_spm_written(spm, spm_after, c.recipient, c.conference, r + 1);
            expect_rest_unchanged(spm, spm_after, spm_at(c.recipient, c.conference), kSpm);
        } else {
            EXPECT_EQ(spm_after, spm);
        }
    }
}

// The sum has to be formed in more than 16 bits and then limited to 0 to 32767. 32000 + 32767 is
// 64767, which would wrap to -769 if stored directly. A negative stored counter is also lifted to
// 0, as -2 + 1 shows.
TEST(TBAdjustWaitingMessages, AddsTheChangeClampsAtZeroAndClearsTheHigherFlags) {
    struct Case {
        int counter, change, expected;
    } cases[] = {
        {3, -5, 0},
        {3, 4, 7},
        {3, -3, 0},
        {0, -1, 0},
        {-2, 1, 0},
        {100, -32768, 0},
        // The counter is 16 bits wide: it stops at the top rather than turn negative.
        {32767, 1, 32767},
        {32000, 32767, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.counter) + " + " + std::to_string(c.change));
        // Only the second entry of the list matters: it is the conference 3 counter of user 2, the
        // "ABC" looked up below in lower case.
        Board b(4, spm_bytes(4, {0, c.counter, 0, 0}, 3));
        Bytes before = b.spm();
        TBAdjustWaitingMessages("abc", 3, std::int16_t(c.change));
        Bytes after = b.spm();
        expect_spm_written(before, after, 2, 3, c.expected);
        expect_rest_unchanged(before, after, spm_at(2, 3), kSpm);
    }
}

TEST(TBAdjustWaitingMessages, ChangesNothingForAnUnknownUserOrConference) {
    Board b;
    Bytes before = b.spm();
    TBAdjustWaitingMessages("Nobody", 1, -1);
    // For user 2, conference 0 would fall on user 1's conference 3 and conference 4 on user 3's
    // conference 1. Comparing the whole file catches a hit on either.
    TBAdjustWaitingMessages("ABC", 0, -1);
    TBAdjustWaitingMessages("ABC", 4, -1);
    EXPECT_EQ(b.spm(), before);
    // The alias index knows "OKZO" as user 2.
    TBAdjustWaitingMessages("okzo", 1, 5);
    expect_spm_written(before, b.spm(), 2, 1, 4 + 5);
}

TEST(TBAdjustAllWaitingMessages, AdjustsTheConferenceOfEveryUserAndNoOtherRecord) {
    Board b(4, spm_bytes(4, {1, 5, 0, 40}, 1));
    Bytes before = b.spm();
    TBAdjustAllWaitingMessages(1, -2);
    Bytes after = b.spm();
    // Each user is clamped separately: 1 - 2 stops at 0 and 40 - 2 is 38. User 3 stays at 0, yet
    // the flag check still expects that record to have been written.
    const int expected[] = {0, 3, 0, 38};
    for (int u = 1; u <= 4; ++u) {
        SCOPED_TRACE(u);
        expect_spm_written(before, after, u, 1, expected[u - 1]);
        for (int k = 2; k <= kConferences; ++k)
            for (std::size_t i = 0; i < kSpm; ++i)
                ASSERT_EQ(after[spm_at(u, k) + i], before[spm_at(u, k) + i]);
    }
}

TEST(TBAdjustAllWaitingMessages, LeavesUsersBeyondAShortWaitingMessageFileAlone) {
    // Four users, but USERS.SPM holds the records of two.
    Board b(4, spm_bytes(2, {7, 8}, 2));
    Bytes before = b.spm();
    TBAdjustAllWaitingMessages(2, 1);
    Bytes after = b.spm();
    ASSERT_EQ(after.size(), before.size());
    expect_spm_written(before, after, 1, 2, 8);
    expect_spm_written(before, after, 2, 2, 9);
    Bytes unchanged = b.spm();
    TBAdjustAllWaitingMessages(9, 1); // no such conference
    EXPECT_EQ(b.spm(), unchanged);
}

TEST(TBAdjustAllWaitingMessages, ARecordAnotherNodeKeepsLockedIsReportedAndTheRestAdjusted) {
    Board b(4, spm_bytes(4, {1, 5, 0, 40}, 1));
    // The case depends on record locks, so it stops here if start-up did not find sharing active.
    ASSERT_EQ(IsShare, 1);
    CollectedErrors errors;
    Bytes before = b.spm();
    // A second stream on the same file plays the other node. It denies nothing to others and locks
    // only the 13 bytes at offset 39, which are user 2's conference 1.
    pc::FILE* other = pc::_fsopen("C:\\BBS\\MWORK\\USERS.SPM", "r+b", pc::SH_DENYNO);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(pc::lock(pc::fileno(other), long(spm_at(2, 1)), long(kSpm)), 0);

    TBAdjustAllWaitingMessages(1, 1);
    pc::fclose(other);

    Bytes after = b.spm();
    // The lock is held during the whole call, so user 2 yields exactly one report and keeps even
    // the flags as they were, while users 3 and 4 after it are still adjusted.
    EXPECT_EQ(errors.count(), 1);
    for (std::size_t i = 0; i < kSpm; ++i)
        ASSERT_EQ(after[spm_at(2, 1) + i], before[spm_at(2, 1) + i]);
    expect_spm_written(before, after, 1, 1, 2);
    expect_spm_written(before, after, 3, 1, 1);
    expect_spm_written(before, after, 4, 1, 41);
}

namespace {

// Byte offsets of the two header fields the searches look at, within a record of 1024 bytes.
constexpr std::size_t kNumber = 303, kToHash = 315;

struct Header {
    long number, to_hash;
};

// Writes the given headers as the file of conference 12 and opens it through the kit; Open(12)
// leads to M0012.HDR, the number padded to four digits. The destructor closes the kit's object
// before the board goes.
struct HeaderFile {
    ScratchBoard board;
    explicit HeaderFile(const std::vector<Header>& headers) {
        Bytes b(headers.size() * kHdr, 0);
        for (std::size_t i = 0; i < headers.size(); ++i) {
            put_text(b, i * kHdr, "From");
            put32(b, i * kHdr + kNumber, headers[i].number);
            put32(b, i * kHdr + kToHash, headers[i].to_hash);
        }
        board.write("BBS/MWORK/M0012.HDR", b);
        std::strcpy(TBNode1sMainDirectory, "C:\\BBS");
        TBMnnnn_Hdr.Open(12);
    }
    ~HeaderFile() { TBMnnnn_Hdr.Close(); }
};

// Linear answers to compare the searches with: record numbers from 1, -1 for none.
long first_at_or_above(const std::vector<Header>& h, long number, const long* hash) {
    // The first match is also the lowest number because the lists are in ascending order, which
    // the kit's searches rely on too. A null hash means that any recipient will do.
    for (std::size_t i = 0; i < h.size(); ++i)
        if (h[i].number >= number && (!hash || h[i].to_hash == *hash)) return long(i) + 1;
    return -1;
}

long exactly(const std::vector<Header>& h, long number) {
    for (std::size_t i = 0; i < h.size(); ++i)
        if (h[i].number == number) return long(i) + 1;
    return -1;
}

} // namespace

TEST(MnnnnHdr, SearchesFindNumbersBetweenBelowAndAboveTheStoredOnes) {
    const std::vector<Header> all = {{3, 7},  {8, 9},  {9, 7},   {15, 9},
                                     {40, 9}, {41, 7}, {100, 9}, {1000, 9}};
    // Every length from empty to all eight, so that each shape of the search is met.
    for (std::size_t n = 0; n <= all.size(); ++n) {
        // Takes the first n headers, so the empty file, a single record and both odd and even
        // lengths all occur.
        std::vector<Header> h(all.begin(), all.begin() + std::ptrdiff_t(n));
        HeaderFile f(h);
        for (long wanted = 0; wanted <= 1002; ++wanted) {
            // Nothing is stored between 100 and 1000, so numbers deep in that gap all have the
            // same answer; a few at each edge are enough.
            if (wanted > 110 && wanted < 998) continue;
            SCOPED_TRACE("headers " + std::to_string(n) + ", number " + std::to_string(wanted));
            long s = TBMnnnn_Hdr.Search(wanted);
            ASSERT_EQ(s, exactly(h, wanted));
            // Data is compared only after a hit, because a result of -1 promises nothing about
            // what it holds.
            if (s > 0) {
                EXPECT_EQ(TBMnnnn_Hdr.Data.Number, wanted);
            }
            long next = TBMnnnn_Hdr.GetNext(wanted);
            ASSERT_EQ(next, first_at_or_above(h, wanted, nullptr));
            if (next > 0) {
                EXPECT_EQ(TBMnnnn_Hdr.Data.Number, h[std::size_t(next - 1)].number);
            }
            // Hash 8 belongs to no header, so it must give -1 for every number. With all eight
            // headers, hash 7 from number 10 has to pass 15 and 40 and stop at 41, record 6, where
            // GetNext stops at 15, record 4.
            for (long hash : {7L, 9L, 8L}) {
                long yours = TBMnnnn_Hdr.GetYourNext(hash, wanted);
                ASSERT_EQ(yours, first_at_or_above(h, wanted, &hash)) << "hash " << hash;
                if (yours > 0) {
                    EXPECT_EQ(TBMnnnn_Hdr.Data.ToHash, hash);
                }
            }
        }
    }
}

TEST(MnnnnHdr, GetNextBetweenTwoNumbersGivesTheHigherAndAboveTheHighestNone) {
    HeaderFile f({{10, 0}, {20, 0}, {30, 0}});
    // 25 lies between records 2 and 3, so GetNext gives the higher one while Search, which wants
    // an exact match, gives -1 below.
    EXPECT_EQ(TBMnnnn_Hdr.GetNext(25), 3);
    EXPECT_EQ(TBMnnnn_Hdr.GetNext(31), -1);
    EXPECT_EQ(TBMnnnn_Hdr.GetNext(-5), 1);
    EXPECT_EQ(TBMnnnn_Hdr.Search(25), -1);
}

TEST(TBOpenMnnnnTxt, CreatesAMissingTextFileAndKeepsAnExistingOne) {
    ScratchBoard board;
    std::strcpy(TBNode1sMainDirectory, "C:\\BBS\\");
    board.write("BBS/MWORK/M0003.TXT", Bytes{'H', 'e', 'l', 'l', 'o'});

    pc::FILE* f = TBOpenMnnnnTxt(3, "TXT");
    ASSERT_NE(f, nullptr);
    // The buffer starts zeroed and only five bytes are read, so the text is terminated for the
    // string comparison.
    char text[8] = {};
    EXPECT_EQ(pc::fread(text, 1, 5, f), 5u);
    EXPECT_STREQ(text, "Hello");
    pc::fclose(f);
    EXPECT_EQ(board.read("BBS/MWORK/M0003.TXT").size(), 5u);

    // A missing file is created, and the stream has to be writable as well as readable.
    pc::FILE* g = TBOpenMnnnnTxt(12, "MSG");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(pc::fwrite("abc", 1, 3, g), 3u);
    pc::fclose(g);
    EXPECT_EQ(board.read("BBS/MWORK/M0012.MSG"), (Bytes{'a', 'b', 'c'}));
}

TEST(TBOpenMnnnnTxt, RefusesAnExtensionThatLeadsOutOfTheWorkDirectory) {
    // OTHER really exists, so a path that climbed out of MWORK could succeed in creating a file
    // and would be noticed at the end.
    ScratchBoard board({"BBS/MWORK", "BBS/OTHER"});
    std::strcpy(TBNode1sMainDirectory, "C:\\BBS");
    CollectedErrors errors;
    // One extension each for a backslash path, a forward slash, a colon and a second dot; any of
    // them would change which file the name means.
    for (const char* ext : {"TXT\\..\\..\\OTHER\\X", "T/X", "C:X", "TXT.BAK"}) {
        SCOPED_TRACE(ext);
        errors.clear();
        EXPECT_EQ(TBOpenMnnnnTxt(1, ext), nullptr);
        EXPECT_EQ(errors.count(), 1);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with the path.
        EXPECT_EQ(errors.text().rfind("Unable to open: C:\\BBS\\MWORK\\M0001.", 0), 0u)
            << errors.text();
    }
    EXPECT_TRUE(std::filesystem::is_empty(board.host("BBS/MWORK")));
    EXPECT_TRUE(std::filesystem::is_empty(board.host("BBS/OTHER")));
}
