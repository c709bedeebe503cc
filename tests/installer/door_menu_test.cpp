/*
 * Checks how the installer reads, rewrites, extends and restores the board's door menu. A rewrite
 * copies the header, then reads each entry into the globals doortype, doorname, batchfile and
 * security, lets the caller change them, and writes them to a work file; a finish step then backs
 * up the menu and puts the work file in its place. The streams doormenu and temp are globals too,
 * so whoever opens them must close them or hand them to a finish step. Further tests stop the
 * replacement part of the way, fill the disk or take a file away, and look at what is left of the
 * menu.
 */
#include "installer/door_menu.h"
#include "installer/installer_state.h"
#include "platform/files.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using kel::test::ScratchDir;
using namespace kelinst;

// The menus below are spelt out byte for byte as the board writes them (CR LF line ends).
const std::string kHeader = "TriBBS Door Menu\r\n";

// One menu line, with its fields in the order of the file. The defaulted comparison lets whole
// lists of entries be compared at once.
struct Entry {
    char type;
    std::string name, batch, level;
    bool operator==(const Entry&) const = default;
};

// GoogleTest finds this function by its name and the type's namespace, and uses it to show entries
// when a comparison fails.
void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{" << e.type << "," << e.name << "," << e.batch << "," << e.level << "}";
}

class DoorMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.mkdirs("nwork");
        dir_.boot();
        pc::setdisk(2);
        pc::chdir("C:\\");
        // Any choice but kEditDoors would do here: it keeps the list of door names out of the
        // tests that do not edit.
        mainchoice = 0;
        doorcount = 0;
        doormenu = temp = nullptr;
    }
    void TearDown() override {
        if (doormenu) pc::fclose(doormenu);
        if (temp) pc::fclose(temp);
        doormenu = temp = nullptr;
    }

    // Every entry of a menu whose bytes after the header are `body`, and whether the reader
    // stopped at the end of the file.
    std::vector<Entry> entries_of(const std::string& body) {
        // The helper returns a value, so it can use EXPECT but not ASSERT, which needs a void
        // function. It leaves doormenu open, and a caller that runs it again closes the stream
        // first.
        dir_.write("nwork/doors.mnu", kHeader + body);
        doormenu = pc::fopen(kDoorMenu, "r");
        EXPECT_NE(doormenu, nullptr);
        char header[81];
        // The header has to be read away first, or it would come back as the first entry.
        pc::fgets(header, sizeof header, doormenu);
        std::vector<Entry> got;
        // The bound ends the test if the reader never reports the end of the menu.
        for (int guard = 0; guard < 1000; ++guard) {
            if (!read_dmenu_line()) break;
            // This holds even for a last line without a line end; a caller that looks at feof()
            // after reading would otherwise drop that entry.
            EXPECT_FALSE(pc::feof(doormenu)) << "an entry read is not the end of the menu";
            // Copied at once, because the next read overwrites these globals.
            got.push_back({doortype, doorname, batchfile, security});
            // Counting is left to the caller; while editing, the count picks the slot for the next
            // name.
            ++doorcount;
        }
        EXPECT_TRUE(pc::feof(doormenu));
        return got;
    }

    // Runs an operation's rewrite: every entry copied, `change` applied to each first.
    void rewrite(void (*change)(int index)) {
        // Both streams stay open on return, for the caller to close or for
        // finish_new_installation() or finish_edit() to use.
        doormenu = pc::fopen(kDoorMenu, "r");
        temp = pc::fopen(kWorkMenu, "w");
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(doormenu && temp);
        ASSERT_EQ(copy_menu_header(), 1);
        for (int i = 0; read_dmenu_line(); ++i) {
            if (change) change(i);
            write_dmenu_line();
        }
    }

    ScratchDir dir_;
};

TEST_F(DoorMenuTest, ReadsEntriesCanonicalAndMalformed) {
    // The limits are 40 characters for a name, 12 for a batch file and 4 for a level. What is too
    // long is dropped up to the next comma or line end, so the following field and line are still
    // read rightly. Only the first three commas divide a line: "7,extra" is all level and is cut
    // to "7,ex". Missing fields come back empty, and the type is the first letter, in upper case.
    const std::string name40(40, 'N'), name45(45, 'M');
    struct Case {
        const char* what;
        std::string body;
        std::vector<Entry> want;
    } cases[] = {
        {"canonical",
         "D,Doom,DOOM.BAT,10\r\nT,Trade Wars,TW.BAT,1000\r\n",
         {{'D', "Doom", "DOOM.BAT", "10"}, {'T', "Trade Wars", "TW.BAT", "1000"}}},
        {"lower-case type", "r,LORD,lord.bat,5\r\n", {{'R', "LORD", "lord.bat", "5"}}},
        {"widest fields",
         "D," + name40 + ",ABCDEFGH.BAT,9999\r\n",
         {{'D', name40, "ABCDEFGH.BAT", "9999"}}},
        {"last line without line end",
         "D,A,A.BAT,1\r\nP,B,B.BAT,2",
         {{'D', "A", "A.BAT", "1"}, {'P', "B", "B.BAT", "2"}}},
        {"blank lines",
         "\r\nD,A,A.BAT,1\r\n\r\n\r\nP,B,B.BAT,2\r\n\r\n",
         {{'D', "A", "A.BAT", "1"}, {'P', "B", "B.BAT", "2"}}},
        {"over-long name and batch file",
         "D," + name45 + ",TOOLONGNAME.BAT,1\r\nS,Next,N.BAT,3\r\n",
         {{'D', std::string(40, 'M'), "TOOLONGNAME.", "1"}, {'S', "Next", "N.BAT", "3"}}},
        {"over-long level and a fifth field",
         "D,A,A.BAT,123456\r\nP,B,B.BAT,7,extra\r\nT,C,C,8\r\n",
         {{'D', "A", "A.BAT", "1234"}, {'P', "B", "B.BAT", "7,ex"}, {'T', "C", "C", "8"}}},
        {"line short of commas",
         "Garbage\r\nD,Name Only\r\nP,B,B.BAT,2\r\n",
         {{'G', "", "", ""}, {'D', "Name Only", "", ""}, {'P', "B", "B.BAT", "2"}}},
        {"type field of several letters", "DX,A,A.BAT,1\r\n", {{'D', "A", "A.BAT", "1"}}},
        {"no entries", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doorcount = 0;
        EXPECT_EQ(entries_of(c.body), c.want);
        // The next round opens the menu again, and the null keeps TearDown from closing this
        // stream twice.
        pc::fclose(doormenu);
        doormenu = nullptr;
    }
}

TEST_F(DoorMenuTest, EditingCollectsNamesInTheDoorList) {
    // Only with this choice does the test expect the reader to note names in dname.
    mainchoice = kEditDoors;
    std::string body;
    // 120 entries are more than the list holds, so the last ones show that the reader does not
    // write past slot 99 or stop there.
    for (int i = 0; i < 120; ++i)
        body += "D,Door " + std::to_string(i) + ",D" + std::to_string(i) + ".BAT,1\r\n";
    std::vector<Entry> got = entries_of(body);
    ASSERT_EQ(got.size(), 120u);
    EXPECT_STREQ(dname[0], "Door 0");
    EXPECT_STREQ(dname[99], "Door 99");
    EXPECT_EQ(got[110].name, "Door 110"); // past the list's slots the entry is still read whole
}

TEST_F(DoorMenuTest, HeaderIsCopiedByteForByte) {
    // One header is longer than an 80-character line buffer, one has commas that must not be taken
    // for fields, and one is empty.
    const std::string headers[] = {"TriBBS Door Menu\r\n", std::string(120, 'H') + "\r\n",
                                   "\xB0\xB1\xB2 ,,, \t\r\n", "\r\n"};
    for (const std::string& h : headers) {
        dir_.write("nwork/doors.mnu", h + "D,A,A.BAT,1\r\n");
        rewrite(nullptr);
        pc::fclose(doormenu);
        pc::fclose(temp);
        doormenu = temp = nullptr;
        EXPECT_EQ(dir_.read("nwork/temp.mnu"), h + "D,A,A.BAT,1\r\n");
    }
}

TEST_F(DoorMenuTest, NewInstallationBacksUpAndReplacesTheMenu) {
    // The lower-case d comes back as D, so the rewritten menu differs from this one even where no
    // entry was changed on purpose.
    const std::string original = kHeader + "d,Doom,DOOM.BAT,10\r\nT,Trade Wars,TW.BAT,20\r\n";
    dir_.write("nwork/doors.mnu", original);
    backup_before_new_installation();
    rewrite([](int i) {
        if (i == 1) std::snprintf(batchfile, sizeof batchfile, "PTS_TW.BAT");
    });
    ASSERT_TRUE(finish_new_installation());
    const std::string first = kHeader + "D,Doom,DOOM.BAT,10\r\nT,Trade Wars,PTS_TW.BAT,20\r\n";
    EXPECT_EQ(dir_.read("nwork/doors.mnu"), first);
    EXPECT_EQ(dir_.read("nwork/doors.bak"), original);
    EXPECT_FALSE(dir_.exists("nwork/temp.mnu"));
    EXPECT_FALSE(dir_.exists("nwork/doors.new"));
    EXPECT_FALSE(dir_.exists("nwork/doors.old"));

    // A second run backs up the menu as the first left it; Restore brings back that state.
    backup_before_new_installation();
    rewrite([](int) { std::snprintf(batchfile, sizeof batchfile, "X.BAT"); });
    ASSERT_TRUE(finish_new_installation());
    EXPECT_EQ(dir_.read("nwork/doors.bak"), first);
    // doors.bak was overwritten by the second run, so the lower-case original can no longer come
    // back.
    restore_original_menu();
    EXPECT_EQ(dir_.read("nwork/doors.mnu"), first);
}

TEST_F(DoorMenuTest, EachEditBacksUpTheMenuBeforeIt) {
    const std::string v0 = kHeader + "D,A,A.BAT,1\r\nD,B,B.BAT,2\r\n";
    dir_.write("nwork/doors.mnu", v0);
    rewrite([](int i) {
        if (i == 0) std::snprintf(security, sizeof security, "50");
    });
    ASSERT_TRUE(finish_edit());
    const std::string v1 = kHeader + "D,A,A.BAT,50\r\nD,B,B.BAT,2\r\n";
    EXPECT_EQ(dir_.read("nwork/doors.mnu"), v1);
    EXPECT_EQ(dir_.read("nwork/doors.bk3"), v0);
    EXPECT_TRUE(dir_.exists("nwork/temp.mnu")); // the work file stays after an edit

    rewrite([](int i) {
        if (i == 1) std::snprintf(doorname, sizeof doorname, "Bee");
    });
    ASSERT_TRUE(finish_edit());
    EXPECT_EQ(dir_.read("nwork/doors.mnu"), kHeader + "D,A,A.BAT,50\r\nD,Bee,B.BAT,2\r\n");
    // The backup is one edit deep: it now holds the menu between the two edits, and v0 is gone.
    EXPECT_EQ(dir_.read("nwork/doors.bk3"), v1);
}

TEST_F(DoorMenuTest, AWorkFileNotOpenLeavesTheMenuAlone) {
    const std::string menu = kHeader + "D,A,A.BAT,1\r\n";
    dir_.write("nwork/doors.mnu", menu);
    doormenu = pc::fopen(kDoorMenu, "r");
    // This is the state after the work file failed to open. Both finish steps have to refuse
    // before they touch the menu or write a backup.
    temp = nullptr;
    EXPECT_FALSE(finish_edit());
    EXPECT_FALSE(finish_new_installation());
    EXPECT_EQ(dir_.read("nwork/doors.mnu"), menu);
    EXPECT_FALSE(dir_.exists("nwork/doors.bk3"));
}

TEST_F(DoorMenuTest, AddNewDoorAppendsAfterTheLastByte) {
    dir_.write("nwork/doors.mnu", kHeader + "D,A,A.BAT,1\r\n");
    doortype = 'T';
    std::snprintf(doorname, sizeof doorname, "New Door");
    std::snprintf(batchfile, sizeof batchfile, "PTS_NEW.BAT");
    std::snprintf(security, sizeof security, "20");
    ASSERT_TRUE(append_door_entry());
    EXPECT_EQ(dir_.read("nwork/doors.mnu"),
              kHeader + "D,A,A.BAT,1\r\nT,New Door,PTS_NEW.BAT,20\r\n");
    // A plain append makes no backup and no work file, unlike an entry put before an end-of-file
    // mark, which does leave doors.bk3.
    EXPECT_FALSE(dir_.exists("nwork/doors.bk3"));
    EXPECT_FALSE(dir_.exists("nwork/temp.mnu"));
}

// The board's text reader stops at an end-of-file mark: an added door goes before it, where the
// board and the installer's own list find it; what follows the mark is kept behind it.
TEST_F(DoorMenuTest, AddNewDoorGoesBeforeAnEndOfFileMark) {
    // In the second case the last entry has no line end before the mark, so one is added there
    // first, or the two entries would run together.
    const std::pair<std::string, std::string> cases[] = {
        {"D,A,A.BAT,1\r\n\x1a", "D,A,A.BAT,1\r\nT,New Door,PTS_NEW.BAT,20\r\n\x1a"},
        {"D,A,A.BAT,1\x1a\r\nold", "D,A,A.BAT,1\r\nT,New Door,PTS_NEW.BAT,20\r\n\x1a\r\nold"},
    };
    for (const auto& [body, want] : cases) {
        SCOPED_TRACE(body);
        dir_.write("nwork/doors.mnu", kHeader + body);
        doortype = 'T';
        std::snprintf(doorname, sizeof doorname, "New Door");
        std::snprintf(batchfile, sizeof batchfile, "PTS_NEW.BAT");
        std::snprintf(security, sizeof security, "20");
        ASSERT_TRUE(append_door_entry());
        EXPECT_EQ(dir_.read("nwork/doors.mnu"), kHeader + want);
        EXPECT_EQ(dir_.read("nwork/doors.bk3"), kHeader + body);
        // Reading the result back shows that both entries lie before the mark, where the reader
        // still sees them.
        std::vector<Entry> listed = entries_of(dir_.read("nwork/doors.mnu").substr(kHeader.size()));
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[1].name, "New Door");
        pc::fclose(doormenu);
        doormenu = nullptr;
    }
}

// A full disk (the file size limit just above the menu) while a door is added or an edit is
// put in place: the menu stays whole as it was, nothing half-written is left beside it.
TEST_F(DoorMenuTest, AFullDiskLeavesTheMenuWhole) {
    std::string menu = kHeader;
    for (int i = 0; i < 40; ++i)
        menu += "D,Door " + std::to_string(i) + ",D" + std::to_string(i) + ".BAT,10\r\n";
    dir_.write("nwork/doors.mnu", menu);
    // Written before the limit is set, so the work file is whole and the failure comes when it is
    // put in place.
    dir_.write("nwork/temp.mnu", menu + "D,Longer,LONGER.BAT,10\r\n");
    kel::test::ChildResult r = kel::test::run_with_input("", [this, &menu] {
        dir_.boot();
        pc::setdisk(2);
        pc::chdir("C:\\");
        // The added line D,Squash,PTS_SQ.BAT,10 takes 24 bytes with its line end, and so does the
        // extra line in the work file. With room for 10, a write in place would leave a cut entry.
        rlimit limit{menu.size() + 10, menu.size() + 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        doortype = 'D';
        std::snprintf(doorname, sizeof doorname, "Squash");
        std::snprintf(batchfile, sizeof batchfile, "PTS_SQ.BAT");
        std::snprintf(security, sizeof security, "10");
        if (append_door_entry()) return 1;
        if (put_menu_in_place(kWorkMenu)) return 2;
        return 0;
    });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir_.read("nwork/doors.mnu"), menu);
    EXPECT_FALSE(dir_.exists("nwork/doors.new"));
}

// A rewritten menu keeps the mode, owner and group of the one it replaces, whatever the umask,
// so that a board running as another user in the menu's group still reads it.
TEST_F(DoorMenuTest, AReplacedMenuKeepsItsModeOwnerAndGroup) {
    const std::string host = dir_.host("nwork/doors.mnu").string();
    dir_.write("nwork/doors.mnu", kHeader + "D,A,A.BAT,1\r\n");
    dir_.write("nwork/temp.mnu", kHeader + "D,B,B.BAT,1\r\n");
    ASSERT_EQ(::chmod(host.c_str(), 0664), 0);
    // Only root may give a file to another owner, so an ordinary user checks the mode and its own
    // group alone.
    const bool root = ::geteuid() == 0;
    const gid_t board = root ? gid_t(4242) : ::getegid(); // a group of the board's
    if (root) {
        ASSERT_EQ(::chown(host.c_str(), 4243, board), 0);
    }
    // Under this umask a newly created file gets no rights for group and others, so 0664 can
    // survive only if it is set on purpose. The old umask is put back before an ASSERT can end the
    // test.
    mode_t was = ::umask(077);
    bool placed = put_menu_in_place(kWorkMenu);
    ::umask(was);
    ASSERT_TRUE(placed);
    EXPECT_EQ(dir_.read("nwork/doors.mnu"), kHeader + "D,B,B.BAT,1\r\n");
    struct stat st;
    ASSERT_EQ(::stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(st.st_gid, board);
    if (root) {
        EXPECT_EQ(st.st_uid, 4243u);
    }
}

TEST_F(DoorMenuTest, CopyKeepsEveryByte) {
    std::string bytes;
    // 7 and 256 have no common factor, so any 256 bytes in a row hold each value once. That
    // includes the end-of-file mark, CR and LF, which a copy in text mode would stop at or change.
    for (int i = 0; i < 5000; ++i)
        bytes += char(i * 7 % 256);
    bytes += "\r\n\x1a\r\n";
    dir_.write("src.bin", bytes);
    copy("src.bin", "nwork\\dst.bin");
    EXPECT_EQ(dir_.read("nwork/dst.bin"), bytes);
    dir_.write("nwork/dst.bin", std::string(9000, 'x')); // a longer destination is cut to size
    copy("src.bin", "nwork\\dst.bin");
    EXPECT_EQ(dir_.read("nwork/dst.bin"), bytes);
}

TEST_F(DoorMenuTest, StoppedReplacementIsFinishedOrUndone) {
    const std::string before = kHeader + "D,Old,O.BAT,1\r\n", after = kHeader + "D,New,N.BAT,1\r\n";
    // Each case is the set of files a stop leaves behind, with null for a file that is not there.
    // If the menu is still there it is kept, and the others are removed; if it is missing, the
    // finished doors.new takes its place rather than the old menu.
    struct Case {
        const char* what;
        const char* mnu;
        const char* fresh;
        const char* old;
        std::string want;
    } cases[] = {
        {"stopped while the new menu was copied", "before", "after", nullptr, before},
        {"stopped between the renames", nullptr, "after", "before", after},
        {"stopped before the old menu went", "after", nullptr, "before", after},
    };
    auto content = [&](const char* which) {
        return std::string(which) == "before" ? before : after;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared each round, so that a file from the round before cannot pass for part of this
        // state.
        for (const char* f : {"nwork/doors.mnu", "nwork/doors.new", "nwork/doors.old"})
            std::filesystem::remove(dir_.host(f));
        if (c.mnu) dir_.write("nwork/doors.mnu", content(c.mnu));
        if (c.fresh) dir_.write("nwork/doors.new", content(c.fresh));
        if (c.old) dir_.write("nwork/doors.old", content(c.old));
        recover_door_menu();
        EXPECT_EQ(dir_.read("nwork/doors.mnu"), c.want);
        EXPECT_FALSE(dir_.exists("nwork/doors.new"));
        EXPECT_FALSE(dir_.exists("nwork/doors.old"));
    }
}

// A copy that cannot open its files ends the installer with exit code 3 after its message; a
// restore without its backup leaves the menu as it was.
TEST(DoorMenuCopyFailure, EndsWithExitCodeThreeAndKeepsTheMenu) {
    ScratchDir dir;
    dir.mkdirs("nwork");
    const std::string menu = kHeader + "D,A,A.BAT,1\r\n";
    dir.write("nwork/doors.mnu", menu);
    struct Case {
        const char* what;
        void (*run)();
        const char* message;
    } cases[] = {
        {"restore without backup", [] { restore_original_menu(); },
         "Unable to open input file nwork\\doors.bak"},
        {"missing source", [] { copy("c:\\nothere\\sysdat2.dat", "sysdat2.dat"); },
         "Unable to open input file c:\\nothere\\sysdat2.dat"},
        {"destination in a missing directory", [] { copy(kDoorMenu, "nodir\\x.mnu"); },
         "Unable to open output file nodir\\x.mnu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string err = dir.host("stderr").string();
        kel::test::ChildResult r = kel::test::run_with_input("", [&dir, &c, &err] {
            // Messages go to a file the parent can read after the child has ended.
            int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
            dir.boot();
            pc::setdisk(2);
            pc::chdir("C:\\");
            c.run();
            // Reached only if the call returns, so exit code 3 shows that the process ended inside
            // it.
            return 0;
        });
        EXPECT_EQ(r.exit_code, 3);
        // The reason comes after the screen is given back, where the sysop still sees it.
        EXPECT_NE(dir.read("stderr").find(c.message), std::string::npos) << dir.read("stderr");
        EXPECT_EQ(dir.read("nwork/doors.mnu"), menu);
    }
}

} // namespace
