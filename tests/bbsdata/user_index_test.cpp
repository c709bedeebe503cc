// Name indexes: the hash, linear probing with its wrap, Replace, short index files, and the
// search of both indexes. Index files are written byte by byte here: slot s is the 65 bytes at
// (s - 1) * 65, a 61-byte name and a little-endian 32-bit record number.
#include "kit/bbsdata/user_index.h"

#include "kit/bbsdata/kit_startup.h"
#include "tests/support/scratch_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kel::test;

namespace {

constexpr long kFull = 65521;
constexpr std::size_t kSlot = 65;

struct Entry {
    long slot;
    std::string name;
    long record;
};

Bytes index_bytes(long slots, const std::vector<Entry>& entries) {
    Bytes b(std::size_t(slots) * kSlot, 0);
    for (const Entry& e : entries) {
        put_text(b, std::size_t(e.slot - 1) * kSlot, e.name);
        put32(b, std::size_t(e.slot - 1) * kSlot + 61, e.record);
    }
    return b;
}

Bytes slot_bytes(const Bytes& file, long slot) {
    auto at = file.begin() + std::ptrdiff_t((slot - 1) * kSlot);
    return Bytes(at, at + kSlot);
}

Bytes entry_bytes(const std::string& name, long record) {
    Bytes b(kSlot, 0);
    put_text(b, 0, name);
    put32(b, 61, record);
    return b;
}

struct Board {
    ScratchBoard board;
    Board(long slots, const std::vector<Entry>& users, long alias_slots = 0,
          const std::vector<Entry>& aliases = {}) {
        board.write("BBS/MWORK/USERS.IDX", index_bytes(slots, users));
        board.write("BBS/MWORK/ALIAS.IDX", index_bytes(alias_slots, aliases));
        std::strcpy(TBNode1sMainDirectory, "C:\\BBS");
        TBUsers_Idx.Open(0);
        TBAlias_Idx.Open(1);
    }
    // The indexes are closed before the next case boots a new machine.
    ~Board() {
        TBUsers_Idx.Close();
        TBAlias_Idx.Close();
    }
    Bytes users() const { return board.read("BBS/MWORK/USERS.IDX"); }
};

} // namespace

TEST(TBHashIt, FoldsCaseWidensWithSignAndReducesModulo65521) {
    struct Case {
        const char* name;
        long hash;
    } cases[] = {
        {"", 0},
        {"A", 65},
        {"a", 65},
        {"AB", 16706},   // 65 * 256 + 66
        {"ab", 16706},   //
        {"ABC", 17938},  // (16706 * 256 + 67) mod 65521
        {"abc", 17938},  //
        {"ABA", 17936},  // these three share one home
        {"qaq", 17936},  //
        {"RAB", 17936},  //
        {"OKZO", 65520}, // the highest hash, home slot 65521
        {"\xE9", -23},   // 0xE9 widened with its sign is -23
        {"\xE9"
         "A",
         -5823},                 // -23 * 256 + 65: the remainder keeps the minus
        {"A\xE9", 16617},        // 65 * 256 - 23
        {"\xE9\xE9\xE9", -6256}, // (-5911 * 256 - 23) mod 65521, still negative
        {"z{", 23163},           // only letters fold: 'Z' is 90, '{' stays 123
    };
    for (const Case& c : cases)
        EXPECT_EQ(TBHashIt(c.name), c.hash) << '"' << c.name << '"';
}

TEST(UsersIdx, InsertTakesTheFirstFreeSlotOfTheProbeAndSearchFindsItThere) {
    struct Case {
        const char* what;
        std::vector<Entry> preset;
        const char* name;
        long slot;
    } cases[] = {
        {"free home slot", {}, "ABA", 17937},
        {"home slot taken", {{17937, "QAQ", 5}}, "ABA", 17938},
        {"home and next taken", {{17937, "QAQ", 5}, {17938, "RAB", 6}}, "ABA", 17939},
        {"after slot 65521 comes slot 1", {{65521, "ABA", 5}}, "OKZO", 1},
        {"wrap past a taken slot 1", {{65521, "ABA", 5}, {1, "QAQ", 6}}, "OKZO", 2},
        {"home 65521 free", {}, "OKZO", 65521},
        // A negative hash plus one, read as an unsigned 16-bit slot number.
        {"negative hash", {}, "\xE9", 65536 - 22},
        // Hash -1 and -15 give no slot of the table; their probe starts at slot 1.
        {"hash -1", {}, "\xFF", 1},
        {"hash -15", {{1, "QAQ", 6}}, "\xF1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b(kFull, c.preset);
        EXPECT_EQ(TBUsers_Idx.Insert(c.name, 1234), c.slot);
        Bytes file = b.users();
        ASSERT_EQ(file.size(), std::size_t(kFull) * kSlot);
        EXPECT_EQ(slot_bytes(file, c.slot), entry_bytes(c.name, 1234));
        EXPECT_EQ(TBUsers_Idx.Search(c.name), c.slot);
        EXPECT_EQ(TBUsers_Idx.Data.RecordNumber, 1234);
        for (const Entry& e : c.preset)
            EXPECT_EQ(slot_bytes(file, e.slot), entry_bytes(e.name, e.record)) << e.name;
    }
}

TEST(UsersIdx, SearchIgnoresCaseAndStopsAtTheFirstFreeSlot) {
    Board b(kFull, {{1, "X", 4}, {17937, "QAQ", 5}, {17938, "Aba", 6}, {17941, "RAB", 7}});
    EXPECT_EQ(TBUsers_Idx.Search("aBA"), 17938);
    EXPECT_EQ(TBUsers_Idx.Data.RecordNumber, 6);
    EXPECT_EQ(TBUsers_Idx.Search("qaq"), 17937);
    // RAB lies beyond the free slot 17939, where the chain of its home ends.
    EXPECT_EQ(TBUsers_Idx.Search("RAB"), 0);
    EXPECT_EQ(TBUsers_Idx.Search("ABAX"), 0);
    EXPECT_EQ(TBUsers_Idx.Search("AB"), 0);
    // The empty name starts at slot 1 and never matches a used slot.
    EXPECT_EQ(TBUsers_Idx.Search(""), 0);
}

TEST(UsersIdx, InsertKeepsTheLow16BitsOfTheRecordNumberAndRefusesNamesItCannotStore) {
    Board b(kFull, {});
    EXPECT_EQ(TBUsers_Idx.Insert("ABA", 70000), 17937);
    EXPECT_EQ(slot_bytes(b.users(), 17937), entry_bytes("ABA", 70000 - 65536));
    // The longest name the field holds is stored whole.
    std::string longest(60, 'Q');
    long slot = TBUsers_Idx.Insert(longest.c_str(), 3);
    ASSERT_NE(slot, 0);
    EXPECT_EQ(slot_bytes(b.users(), slot), entry_bytes(longest, 3));
    EXPECT_EQ(TBUsers_Idx.Search(longest.c_str()), slot);

    // An empty name would read as a free slot, a longer one could never be found again.
    Bytes before = b.users();
    EXPECT_EQ(TBUsers_Idx.Insert("", 5), 0);
    EXPECT_EQ(TBUsers_Idx.Insert(std::string(61, 'Q').c_str(), 5), 0);
    EXPECT_EQ(b.users(), before);
}

TEST(UsersIdx, ReplaceEmptiesTheOldSlotWhichEndsItsProbeChain) {
    Board b(kFull, {{17937, "QAQ", 7}, {17938, "ABA", 9}});
    // "ZED": ((90 * 256 + 69) * 256 + 68) mod 65521 = 19082.
    const long zed_home = 19083;
    EXPECT_EQ(TBUsers_Idx.Replace("qaq", "Zed"), zed_home);
    Bytes file = b.users();
    EXPECT_EQ(slot_bytes(file, 17937), Bytes(kSlot, 0));
    EXPECT_EQ(slot_bytes(file, zed_home), entry_bytes("Zed", 7));
    // ABA's entry is still in its slot, but its probe now ends at the emptied home slot.
    EXPECT_EQ(slot_bytes(file, 17938), entry_bytes("ABA", 9));
    EXPECT_EQ(TBUsers_Idx.Search("ABA"), 0);
    EXPECT_EQ(TBUsers_Idx.Search("ZED"), zed_home);
    EXPECT_EQ(TBUsers_Idx.Data.RecordNumber, 7);
}

TEST(UsersIdx, ReplaceOfAnUnknownNameOrByAnEmptyNameChangesNothing) {
    Board b(kFull, {{17937, "QAQ", 7}});
    Bytes before = b.users();
    EXPECT_EQ(TBUsers_Idx.Replace("ABA", "Zed"), 0);
    EXPECT_EQ(TBUsers_Idx.Replace("QAQ", ""), 0);
    EXPECT_EQ(TBUsers_Idx.Replace("QAQ", std::string(61, 'Z').c_str()), 0);
    EXPECT_EQ(b.users(), before);
    // The new name may take the very slot the old one left.
    EXPECT_EQ(TBUsers_Idx.Replace("QAQ", "RAB"), 17937);
    EXPECT_EQ(slot_bytes(b.users(), 17937), entry_bytes("RAB", 7));
}

TEST(UsersIdx, AShortIndexIsProbedWithinItsOwnSlotsAndNeverGrows) {
    struct Case {
        const char* what;
        long slots;
        std::vector<Entry> preset;
        const char* name;
        long slot; // 0: not stored
    } cases[] = {
        {"home inside the file", 100, {}, "A", 66},
        {"home beyond the file starts at 1", 100, {}, "ABA", 1},
        // "B" is homed at slot 67, the last one of this file.
        {"probe wraps at the file's end", 67, {{67, "QAQ", 1}, {1, "RAB", 2}}, "B", 2},
        {"no free slot", 3, {{1, "X", 1}, {2, "Y", 2}, {3, "Z", 3}}, "ABA", 0},
        {"empty file", 0, {}, "ABA", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b(c.slots, c.preset);
        Bytes before = b.users();
        EXPECT_EQ(TBUsers_Idx.Insert(c.name, 42), c.slot);
        Bytes after = b.users();
        ASSERT_EQ(after.size(), before.size());
        if (c.slot) {
            EXPECT_EQ(slot_bytes(after, c.slot), entry_bytes(c.name, 42));
        } else {
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(TBUsers_Idx.Search(c.name), c.slot);
    }
}

TEST(TBSearchIndices, AsksTheNameIndexFirstThenTheAliasIndex) {
    Board b(kFull, {{16707, "AB", 12}, {17937, "QAQ", 5}}, kFull,
            {{17937, "QAQ", 6}, {17938, "ABA", 34}, {65521, "OKZO", 65535}});
    struct Case {
        const char* name;
        long record;
    } cases[] = {
        {"ab", 12},      // name index only
        {"QAQ", 5},      // both: the name index wins
        {"aba", 34},     // alias only, second in its chain
        {"OKZO", 65535}, // the highest record number is not "not found"
        {"Nobody", -1},  // neither
    };
    for (const Case& c : cases)
        EXPECT_EQ(TBSearchIndices(c.name), c.record) << c.name;
}
