// The chat ring in WHOSON.DAT, written here byte by byte: record n of 4096 bytes is node n, its
// ring of 1024 characters at offset 61, Head at 1089, Tail at 1091, the reserved area from 1093.
#include "kit/bbsdata/chat_ring.h"

#include "kit/bbsdata/kit_startup.h"
#include "tests/support/scratch_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kel::test;

namespace {

constexpr std::size_t kRecord = 4096, kRing = 61, kStatus = 1085, kWith = 1087, kHead = 1089,
                      kTail = 1091, kReserved = 1093;

// Builds the file, then opens the global TBWhoson_Dat on it, so only one Whoson may live at a
// time. The destructor's body runs before board is destroyed, so the file is closed first.
struct Whoson {
    ScratchBoard board;
    // Three nodes; node 2's ring starts at `head` and `tail`.
    explicit Whoson(int head = 0, int tail = 0) {
        Bytes b(3 * kRecord, 0);
        for (std::size_t n = 0; n < 3; ++n) {
            std::size_t at = n * kRecord;
            put_text(b, at, "Node " + std::to_string(n + 1));
            // Dots mark places never written, and 0xA5 below makes it visible when the reserved
            // area is overwritten with zeros.
            for (std::size_t i = 0; i < 1024; ++i)
                b[at + kRing + i] = std::uint8_t('.');
            put16(b, at + kStatus, 1);
            put16(b, at + kWith, 3);
            for (std::size_t i = kReserved; i < kRecord; ++i)
                b[at + i] = 0xA5;
        }
        // Record index 1 is node 2; the other two nodes keep Head and Tail at 0.
        put16(b, kRecord + kHead, head);
        put16(b, kRecord + kTail, tail);
        board.write("BBS/MWORK/WHOSON.DAT", b);
        // Open takes no path, so the main directory has to be set before it.
        std::strcpy(TBNode1sMainDirectory, "C:\\BBS");
        TBWhoson_Dat.Open();
    }
    ~Whoson() { TBWhoson_Dat.Close(); }
    Bytes file() const { return board.read("BBS/MWORK/WHOSON.DAT"); }
    // Node numbers start at 1: node 2 is bytes 4096 to 8191. The file is read anew on each call,
    // so a result kept from earlier is a snapshot.
    Bytes node(int n) const {
        Bytes f = file();
        auto at = f.begin() + std::ptrdiff_t((n - 1) * kRecord);
        return Bytes(at, at + kRecord);
    }
};

// Takes characters until getch gives -1, which moves Tail up to Head. c must be an int, or 0xFF
// could pass for the end.
std::string drain(int node) {
    std::string s;
    for (int c; (c = TBWhoson_Dat.getch(node)) != -1;)
        s += char(c);
    return s;
}

} // namespace

TEST(WhosonChat, CharactersPutIntoANodesRingComeOutInOrderAndThenItIsEmpty) {
    Whoson w;
    Bytes node1 = w.node(1), node3 = w.node(3);
    EXPECT_EQ(TBWhoson_Dat.kbhit(2), 0);
    EXPECT_EQ(TBWhoson_Dat.getch(2), -1);
    TBWhoson_Dat.putch(2, 'a');
    TBWhoson_Dat.puts(2, "bc");
    // Three characters are waiting, yet the answer is 1: kbhit tells whether there is something,
    // not how much.
    EXPECT_EQ(TBWhoson_Dat.kbhit(2), 1);

    Bytes r = w.node(2);
    EXPECT_EQ(get16(r, kHead), 3);
    EXPECT_EQ(get16(r, kTail), 0);
    EXPECT_EQ(get_text(r, kRing, 3), "abc");
    EXPECT_EQ(r[kRing + 3], '.');
    // The rest of the record stays; the reserved area is written as zeros.
    EXPECT_EQ(get_text(r, 0, 61), "Node 2");
    EXPECT_EQ(get16(r, kStatus), 1);
    EXPECT_EQ(get16(r, kWith), 3);
    for (std::size_t i = kReserved; i < kRecord; ++i)
        ASSERT_EQ(r[i], 0) << i;

    EXPECT_EQ(TBWhoson_Dat.getch(2), 'a');
    EXPECT_EQ(TBWhoson_Dat.getch(2), 'b');
    EXPECT_EQ(TBWhoson_Dat.getch(2), 'c');
    EXPECT_EQ(TBWhoson_Dat.kbhit(2), 0);
    EXPECT_EQ(TBWhoson_Dat.getch(2), -1);
    // Tail has caught up with Head at 3; an emptied ring isn't set back to 0.
    EXPECT_EQ(get16(w.node(2), kTail), 3);
    // Other nodes' records are untouched.
    EXPECT_EQ(w.node(1), node1);
    EXPECT_EQ(w.node(3), node3);
}

TEST(WhosonChat, HeadAndTailWrapFrom1023To0) {
    Whoson w(1022, 1022);
    TBWhoson_Dat.puts(2, "wxyz");
    Bytes r = w.node(2);
    // 1022 + 4 = 1026, which wraps to 2.
    EXPECT_EQ(get16(r, kHead), 2);
    EXPECT_EQ(r[kRing + 1022], 'w');
    EXPECT_EQ(r[kRing + 1023], 'x');
    EXPECT_EQ(r[kRing + 0], 'y');
    EXPECT_EQ(r[kRing + 1], 'z');
    EXPECT_EQ(drain(2), "wxyz");
    EXPECT_EQ(get16(w.node(2), kTail), 2);
}

TEST(WhosonChat, The1025thCharacterNotTakenLeavesOnlyItselfInTheRing) {
    Whoson w(5, 5);
    std::string full(1024, 'm');
    TBWhoson_Dat.puts(2, full.c_str());
    // 1024 characters bring Head round to Tail: the ring looks empty.
    EXPECT_EQ(get16(w.node(2), kHead), 5);
    EXPECT_EQ(TBWhoson_Dat.kbhit(2), 0);
    // Z goes to place 5 and Head moves to 6 while Tail is still 5, so the 1024 earlier characters
    // are lost to the reader. At most 1023 can wait unread.
    TBWhoson_Dat.putch(2, 'Z');
    EXPECT_EQ(TBWhoson_Dat.kbhit(2), 1);
    EXPECT_EQ(drain(2), "Z");
}

TEST(WhosonChat, CharactersAbove127ComeOutAsUnsignedValues) {
    Whoson w;
    TBWhoson_Dat.putch(2, 0xE9);
    // As a signed char, 0xFF would be -1, the same as an empty ring.
    TBWhoson_Dat.puts(2, "\xFF\x01");
    EXPECT_EQ(TBWhoson_Dat.getch(2), 0xE9);
    EXPECT_EQ(TBWhoson_Dat.getch(2), 0xFF);
    EXPECT_EQ(TBWhoson_Dat.getch(2), 0x01);
}

TEST(WhosonChat, ANodeWithoutARecordHasNothingAndTakesNothing) {
    Whoson w;
    Bytes before = w.file();
    // The file has three records, so 4 is the first number past its end, and 0 and -1 lie before
    // its start.
    for (int node : {0, -1, 4, 100}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(TBWhoson_Dat.kbhit(node), 0);
        EXPECT_EQ(TBWhoson_Dat.getch(node), -1);
        TBWhoson_Dat.putch(node, 'x');
        TBWhoson_Dat.puts(node, "xyz");
    }
    EXPECT_EQ(w.file(), before);
}

TEST(WhosonChat, ADamagedHeadOrTailStaysInsideTheRing) {
    // Head 5000 and Tail -1 (65535) point outside the 1024 places: they are taken modulo 1024,
    // as 904 and 1023.
    Whoson w(5000, -1);
    Bytes before = w.file();
    EXPECT_EQ(TBWhoson_Dat.kbhit(2), 1);
    // Tail counts as 1023, whose place still holds the fixture's dot; the step after it wraps to
    // 0.
    EXPECT_EQ(TBWhoson_Dat.getch(2), '.');
    EXPECT_EQ(get16(w.node(2), kTail), 0);
    TBWhoson_Dat.putch(2, 'q');
    Bytes r = w.node(2);
    // Taken as it stands, 5000 would lead to byte 4096 + 61 + 5000 = 9157, inside node 3's record.
    // The write also stores Head back in range, as 905.
    EXPECT_EQ(r[kRing + 904], 'q');
    EXPECT_EQ(get16(r, kHead), 905);
    ASSERT_EQ(w.file().size(), before.size());
}
