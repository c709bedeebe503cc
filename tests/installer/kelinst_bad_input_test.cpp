// Kelinst fed bad input through its whole flow: damaged door menus, board files of the wrong
// size, a node directory that is not there, and answers typed far past their fields. Each run
// ends by itself without a crash, says why it refused or leaves a sound result, and writes no
// file beyond the ones the operation owns.
#include "tests/support/files.h"
#include "tests/support/kelinst_rig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

namespace {

using kel::test::garbage;
using kel::test::ScratchDir;
using namespace kel::test::kelinst_rig;
namespace fs = std::filesystem;

const std::string kHeader = "TriBBS door menu for node 1 \xB3 do not edit\r\n";
const std::string kMenu = kHeader + "D,Doom,DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\n";

using Tree = std::map<std::string, std::string>;

Tree tree_of(const ScratchDir& dir) {
    Tree t;
    for (const auto& e : fs::recursive_directory_iterator(dir.root())) {
        std::string name = fs::relative(e.path(), dir.root()).string();
        t[name] = e.is_regular_file() ? dir.read(name) : std::string("(directory)");
    }
    return t;
}

// The files an operation on node C:\TRIBBS may write: the node's menu, its work file and
// backups, Kelvane batch files beside it, and Kelvane's configuration files, its copy of
// SYSDAT2.DAT and the bulletin. The rig's own pictures are not the program's.
bool owned(const std::string& name) {
    static const std::set<std::string> menu_files = {
        "tribbs/nwork/doors.mnu", "tribbs/nwork/doors.bak", "tribbs/nwork/doors.bk3",
        "tribbs/nwork/temp.mnu",  "tribbs/nwork/doors.new", "tribbs/nwork/doors.old"};
    if (menu_files.count(name) || name == "shots" || name == "cwd" || name == "frames") return true;
    if (name.rfind("tribbs/PTS_", 0) == 0 && name.find('/', 7) == std::string::npos) return true;
    return name.rfind("kelvane/", 0) == 0 && name.find('/', 8) == std::string::npos;
}

// A new file beside the node's menu directory: the batch file the sysop named for a door.
bool named_batch(const std::string& name) {
    return name.rfind("tribbs/", 0) == 0 && name.find('/', 7) == std::string::npos &&
           name != "tribbs/nwork";
}

constexpr std::uint16_t kEnter = 0x1C0D, kDown = 0x5000, kEnd = 0x4F00;
const Keys kExit = Keys()({kEnd, kEnter});

// Edit/Delete on node 1: Modify the first door and finish at once, then back and out.
const Keys kModifyFirst =
    Keys()({kDown, kDown, kEnter})("c:\\tribbs\r")({kEnter})({kEnter})("5")(kExit)(kExit);
// New Installation on node 1, every door left as it is (the keys end the run).
const Keys kInstall = Keys()({kEnter})("y")("BBS\r")("Sysop\r")("c:\\tribbs\r")(
    "1\r4\r0\r100\r5\r10\r20\r250\r")("y")(std::string(40, 'n'));
// Add New Door on node 1 with `name` as the door's name.
Keys add_door(const std::string& name) {
    return Keys()({kDown, kEnter})("c:\\tribbs\r")("4\r")("d")(name + "\r")("X.BAT\r")("10\r")(
        "PTS_X.BAT\r")("15\r")("1\r")("n")(kExit);
}

class KelinstBadInput : public ::testing::Test {
  protected:
    // The sample board, made afresh: one node with its menu, and a file of the board's own.
    void SetUp() override {
        for (const auto& e : fs::directory_iterator(dir.root()))
            fs::remove_all(e.path());
        dir.mkdirs("kelvane");
        dir.mkdirs("tribbs/nwork");
        dir.write("tribbs/sysdat2.dat", std::string(256, '\0'));
        dir.write("tribbs/nwork/doors.mnu", kMenu);
        dir.write("tribbs/DOOM.BAT", "doom\r\n");
        dir.write("board.txt", "the board's own file\r\n");
        for (const char* stem : {"TRIBBS", "PCB", "doorsys", "SF", "RBBS", "WC", "WWIV"})
            dir.write(std::string("kelvane/") + stem + "1.cfg", "set up\r\n");
    }

    // Runs `keys`; checks the run ended by itself and changed only files it owns.
    Outcome check(const std::string& what, const Keys& keys) {
        const Tree before = tree_of(dir);
        Outcome r = run_kelinst(dir, keys, 120);
        EXPECT_EQ(r.signal, 0) << what << ": crashed or hung";
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << what << ": " << r.exit_code;
        const Tree after = tree_of(dir);
        for (const auto& [name, bytes] : after) {
            auto was = before.find(name);
            if (was == before.end() && named_batch(name)) continue;
            if (was == before.end() || was->second != bytes) {
                EXPECT_TRUE(owned(name)) << what << ": wrote " << name;
            }
        }
        for (const auto& [name, bytes] : before)
            if (!after.count(name)) {
                EXPECT_TRUE(owned(name)) << what << ": removed " << name;
            }
        return r;
    }

    ScratchDir dir;
};

// Every menu read whole, kept in a backup whenever it was rewritten.
TEST_F(KelinstBadInput, DamagedDoorMenus) {
    struct Case {
        const char* what;
        std::string menu;
    };
    std::string big = kHeader;
    while (big.size() < (2u << 20))
        big += "D,Door " + std::to_string(big.size()) + ",D.BAT,10\r\n";
    const Case cases[] = {
        {"binary garbage", garbage(5000, 1)},
        {"garbage without a line end", garbage(300, 2) + std::string(200, 'x')},
        {"truncated mid-line", kHeader + "D,Doom,DOOM.BAT,10\r\nT,Trade Wa"},
        {"2 MiB", big},
        {"lines without commas", kHeader + "just a line\r\n\r\nanother\r\n"},
        {"fields longer than their widths", kHeader + "Dxxxxxxxx," + std::string(300, 'N') + "," +
                                                std::string(300, 'B') + "," +
                                                std::string(300, '9') + ",extra,fields\r\n"},
        {"a Ctrl-Z in the middle", kHeader + "D,Doom,DOOM.BAT,10\r\n\x1A" + "T,TW,TW.BAT,20\r\n"},
        {"a NUL in the middle",
         kHeader + "D,Do" + std::string(1, '\0') + "om,DOOM.BAT,10\r\nT,TW,TW.BAT,20\r\n"},
        {"only a header without its line end", "header"},
        {"empty", ""},
    };
    const std::pair<const char*, Keys> flows[] = {
        {"modify", kModifyFirst}, {"install", kInstall}, {"add", add_door("Tetris")}};
    for (const Case& c : cases) {
        for (const auto& [flow, keys] : flows) {
            const std::string what = std::string(c.what) + ", " + flow;
            SCOPED_TRACE(what);
            SetUp();
            dir.write("tribbs/nwork/doors.mnu", c.menu);
            check(what, keys);
            std::string now = dir.read("tribbs/nwork/doors.mnu");
            if (now != c.menu && now.rfind(c.menu, 0) != 0) {
                // Rewritten: the menu as it was is kept beside it.
                bool kept = dir.read("tribbs/nwork/doors.bak") == c.menu ||
                            dir.read("tribbs/nwork/doors.bk3") == c.menu;
                EXPECT_TRUE(kept) << what;
            }
            EXPECT_FALSE(dir.exists("tribbs/nwork/doors.new")) << what;
        }
    }
}

// A menu whose last line lost its line end: an added door starts a line of its own rather than
// running on into that line, where the board would never find it.
TEST_F(KelinstBadInput, AnAddedDoorAfterALastLineWithoutItsEnd) {
    const std::string cut = kHeader + "D,Doom,DOOM.BAT,10\r\nT,Trade Wa";
    const std::pair<std::string, std::string> cases[] = {
        {cut, cut + "\r\nD,Tetris,PTS_X.BAT,10\r\n"},
        {"header", "header\r\nD,Tetris,PTS_X.BAT,10\r\n"},
        {kMenu, kMenu + "D,Tetris,PTS_X.BAT,10\r\n"},
        {"", "D,Tetris,PTS_X.BAT,10\r\n"},
    };
    for (const auto& [menu, want] : cases) {
        SCOPED_TRACE(menu);
        SetUp();
        dir.write("tribbs/nwork/doors.mnu", menu);
        check("add", add_door("Tetris"));
        EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"), want);
    }
}

TEST_F(KelinstBadInput, AnEmptyMenuAtNewInstallationIsLeftWithAMessage) {
    dir.write("tribbs/nwork/doors.mnu", "");
    Outcome r = check("empty menu", kInstall);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.ever_showed("DOORS.MNU is empty: it has no header line."));
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"), "");
    EXPECT_FALSE(dir.exists("tribbs/nwork/temp.mnu"));
}

TEST_F(KelinstBadInput, BoardFilesOfTheWrongSizeAndAMissingNode) {
    struct Case {
        const char* what;
        std::function<void(ScratchDir&)> spoil;
        Keys keys;
        const char* message; // shown before the run ends, when one is due
    };
    const Keys to_missing_add = Keys()({kDown, kEnter})("c:\\nowhere\r")(kExit);
    const Keys to_missing_edit = Keys()({kDown, kDown, kEnter})("c:\\nowhere\\\r")(kExit);
    const Keys to_missing_restore = Keys()({kDown, kDown, kDown, kEnter})("q:\\x\r")(kExit);
    const Case cases[] = {
        {"an empty SYSDAT2.DAT", [](ScratchDir& d) { d.write("tribbs/sysdat2.dat", ""); }, kInstall,
         nullptr},
        {"a SYSDAT2.DAT of 3 bytes", [](ScratchDir& d) { d.write("tribbs/sysdat2.dat", "abc"); },
         kInstall, nullptr},
        {"a SYSDAT2.DAT of 1 MiB",
         [](ScratchDir& d) { d.write("tribbs/sysdat2.dat", garbage(1 << 20, 3)); }, kInstall,
         nullptr},
        {"SYSDAT2.DAT a directory",
         [](ScratchDir& d) {
             fs::remove(d.host("tribbs/sysdat2.dat"));
             d.mkdirs("tribbs/sysdat2.dat");
         },
         kInstall, nullptr},
        {"no nwork directory", [](ScratchDir& d) { fs::remove_all(d.host("tribbs/nwork")); },
         kModifyFirst, "Unable to open DOORS.MNU file"},
        {"a missing node for Add New Door", nullptr, to_missing_add, "didn't change directory"},
        {"a missing node for Edit/Delete", nullptr, to_missing_edit, "didn't change directory"},
        {"a missing drive for Restore", nullptr, to_missing_restore, "didn't change directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.spoil) c.spoil(dir);
        const bool plain = fs::is_regular_file(dir.host("tribbs/sysdat2.dat"));
        const std::string sysdat = plain ? dir.read("tribbs/sysdat2.dat") : "";
        Outcome r = check(c.what, c.keys);
        if (c.message) {
            EXPECT_NE(r.last_showing(c.message), nullptr) << c.what;
        }
        EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"),
                  dir.exists("tribbs/nwork") ? kMenu : std::string());
        if (plain && dir.exists("kelvane/sysdat2.dat")) {
            EXPECT_EQ(dir.read("kelvane/sysdat2.dat"), sysdat) << "copied whole, as it is";
        }
    }
}

TEST_F(KelinstBadInput, PastedAnswersAndControlCharactersInNames) {
    const std::string pasted(2000, 'A');
    struct Case {
        const char* what;
        Keys keys;
    };
    std::string control;
    for (int c = 1; c < 32; ++c)
        if (c != '\r' && c != '\b') control += char(c);
    const Case cases[] = {
        {"pasted answers at New Installation",
         Keys()({kEnter})("y")(pasted + "\r")(pasted + "\r")("c:\\tribbs\r")(
             pasted + "\r" + pasted + "\r" + pasted +
             "\r100\r5\r10\r20\r250\r")("y")("y")(pasted + "\r")(pasted + "\r")("n")},
        {"a pasted node directory", Keys()({kDown, kEnter})(pasted + "\r")(kExit)},
        {"a pasted door", Keys()({kDown, kEnter})("c:\\tribbs\r")(pasted + "\r")("d")(
                              pasted + "\r" + pasted + "\r" + pasted + "\r" + pasted + "\r" +
                              pasted + "\r" + pasted + "\r")("n")(kExit)},
        {"control characters in a door's name", add_door("Te" + control + "tris")},
        {"control characters in the board's names",
         Keys()({kEnter})("y")("B" + control + "\r")("S" + control + "\r")("c:\\tribbs\r")(
             "1\r4\r0\r100\r5\r10\r20\r250\r")("n")},
        {"a pasted modified name",
         Keys()({kDown, kDown, kEnter})("c:\\tribbs\r")({kEnter})({kEnter})("2")(pasted + "\r")(
             "3")(pasted + "\r")("4")(pasted + "\r")("5")(kExit)(kExit)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        check(c.what, c.keys);
        // Every line of the menu is still one entry of four fields.
        std::string menu = dir.read("tribbs/nwork/doors.mnu");
        ASSERT_EQ(menu.rfind(kHeader, 0), 0u) << c.what;
        std::size_t at = kHeader.size();
        while (at < menu.size()) {
            std::size_t end = menu.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << c.what << ": a line without its end";
            std::string entry = menu.substr(at, end - at);
            EXPECT_EQ(std::count(entry.begin(), entry.end(), ','), 3) << c.what << ": " << entry;
            EXPECT_LE(entry.size(), 1u + 1 + 40 + 1 + 80 + 1 + 4) << c.what;
            EXPECT_EQ(entry.find('\n'), std::string::npos) << c.what;
            at = end + 2;
        }
    }
}

} // namespace
