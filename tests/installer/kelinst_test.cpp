// Kelinst's whole flow on a sample board of two nodes: keys typed at the local keyboard one
// by one as the program waits, a picture of video memory taken as each key is pressed, and
// every file the operations write compared byte for byte.
#include "tests/support/kelinst_rig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using kel::test::ScratchDir;

using namespace kel::test::kelinst_rig;

const std::string kHeader = "TriBBS door menu for node 1 \xB3 do not edit\r\n";
const std::string kMenu = kHeader + "d,Doom,DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\n"
                                    "D,Legend of the Red Dragon,LORD.BAT,5\r\n";

class KelinstFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.mkdirs("kelvane");
        for (const char* node : {"tribbs", "tribbs2"}) {
            dir.mkdirs(std::string(node) + "/nwork");
            dir.write(std::string(node) + "/sysdat2.dat", std::string("SYSDAT2 of ") + node);
        }
        dir.write("tribbs/nwork/doors.mnu", kMenu);
        dir.write("tribbs2/nwork/doors.mnu", "Node 2\r\nD,Doom,DOOM.BAT,10\r\n");
        dir.write("tribbs/DOOM.BAT", "doom\r\n");
        // Node 1 is set up: its configuration files are in the installation directory.
        for (const char* stem : {"TRIBBS", "PCB", "doorsys", "SF", "RBBS", "WC", "WWIV"})
            dir.write(std::string("kelvane/") + stem + "1.cfg", "set up\r\n");
    }

    Outcome run(const Keys& keys) { return run_kelinst(dir, keys); }

    static Keys node_settings(const std::string& node) {
        return Keys()(node + "\r4\r38400\r100\r5\r10\r20\r250\r");
    }

    ScratchDir dir;
};

const Keys kExit = Keys()({kEnd, kEnter});

std::string bulletin_header() {
    return "\r\n\r\n\t\t\t@X0DPoints Summary for Door Usage\r\n\r\n@X0B\tProgram\t\t\t\t\t\tPoints "
           "Req'd\r\n\t" +
           std::string(60, '\xC4') + "\r\n\r\n@X0E";
}
std::string bulletin_line(const std::string& name, const std::string& pts) {
    return "\t" + name + std::string(name.size() < 40 ? 40 - name.size() : 0, ' ') + "\t" + pts +
           "\r\n";
}

std::string batch(const std::string& cfg_and_args, const std::string& node_dir,
                  const std::string& door_batch) {
    return "C:\r\ncd C:\\kelvane\r\necho off\r\nREM *** command line values: Kelvane.exe, "
           "Config. file, IRQ #, Pts_to_deduct\r\nkelvane " +
           cfg_and_args + "\r\nC:\r\ncd " + node_dir +
           "\r\nif errorlevel 99 goto bbs\r\nif errorlevel 0 goto rundoor\r\n:rundoor\r\nREM put "
           "the name of the door batch file on the next line\r\n" +
           door_batch + "\r\n:bbs\r\nREM return to the BBS\r\nboard\r\n";
}

TEST_F(KelinstFlow, NewInstallationOverTwoNodes) {
    Keys keys;
    keys({kEnter})("y")("Test BBS\r")("Sam Sysop\r")("c:\\tribbs\\\r");
    keys(node_settings("1"));
    keys("y");                                          // modify the door menu
    keys({kEnter})("x")("Y")("PTS_DOOM.BAT\r")("25\r"); // Enter and x are not answers
    keys("n");                                          // Trade Wars stays as it is
    keys("y")("PTS_LORD.BAT\r")("0\r"); // free of charge: not under Kelvane after all
    keys("y")("c:\\tribbs2\r");         // another node, its directory asked once
    keys(node_settings("2"));
    keys("y")("y")("PTS_DOOM.BAT\r")("30\r")("n");
    keys(kExit);
    Outcome r = run(keys);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.cwd, "C:\\kelvane") << "Exit goes back where the installer was started";

    EXPECT_EQ(dir.read("tribbs/nwork/doors.bak"), kMenu);
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"),
              kHeader + "D,Doom,PTS_DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\n"
                        "D,Legend of the Red Dragon,LORD.BAT,5\r\n");
    EXPECT_FALSE(dir.exists("tribbs/nwork/temp.mnu"));
    EXPECT_EQ(dir.read("tribbs/PTS_DOOM.BAT"),
              batch("doorsys1.cfg 4 25", "c:\\tribbs", "DOOM.BAT"));
    EXPECT_FALSE(dir.exists("tribbs/PTS_LORD.BAT"));
    EXPECT_EQ(dir.read("tribbs2/nwork/doors.mnu"), "Node 2\r\nD,Doom,PTS_DOOM.BAT,10\r\n");
    EXPECT_EQ(dir.read("tribbs2/PTS_DOOM.BAT"),
              batch("doorsys2.cfg 4 30", "c:\\tribbs2", "DOOM.BAT"));
    EXPECT_EQ(dir.read("kelvane/sysdat2.dat"), "SYSDAT2 of tribbs2");
    for (const char* node : {"1", "2"}) {
        std::string maindir = std::string("c:\\tribbs") + (node[0] == '1' ? "" : "2");
        EXPECT_EQ(dir.read(std::string("kelvane/TRIBBS") + node + ".cfg"),
                  "TRIBBS\r\n" + maindir +
                      "\\\r\nTest BBS\r\nSam Sysop\r\n38400\r\n100 5 10 20 250\r\n");
        EXPECT_TRUE(dir.exists(std::string("kelvane/doorsys") + node + ".cfg"));
    }
    // Both nodes' doors under Kelvane are listed, each with its price.
    EXPECT_EQ(dir.read("kelvane/ptsbull.bbs"),
              bulletin_header() + bulletin_line("Doom", "25") + bulletin_line("Doom", "30"));

    // The main screen and the main menu, as the first key was pressed.
    ASSERT_GE(r.shots.size(), 10u);
    const Shot& menu = r.shots[0];
    EXPECT_EQ(menu.text(0, 32, 17), "Kelvane Installer");
    EXPECT_EQ(menu.attr(0, 32), 0x04);
    EXPECT_EQ(menu.ch(3, 2), 0xC9);
    EXPECT_EQ(menu.ch(3, 76), 0xBB);
    EXPECT_EQ(menu.ch(22, 2), 0xC8);
    EXPECT_EQ(menu.ch(22, 76), 0xBC);
    EXPECT_EQ(menu.ch(10, 2), 0xBA);
    EXPECT_EQ(menu.ch(3, 40), 0xCD);
    EXPECT_EQ(menu.attr(3, 2), 0x71);
    EXPECT_EQ(menu.attr(3, 1), 0x71) << "the frame's console window is blue on light grey";
    EXPECT_EQ(menu.attr(4, 4), 0x1e) << "the working window is yellow on blue";
    EXPECT_EQ(menu.ch(10, 25), 0xDA);
    EXPECT_EQ(menu.ch(10, 52), 0xBF) << "as wide as the longest item and the frame";
    EXPECT_EQ(menu.ch(16, 25), 0xC0);
    EXPECT_EQ(menu.attr(10, 25), 0x3e);
    EXPECT_EQ(menu.text(10, 30, 18), " Choose an Option ");
    EXPECT_EQ(menu.attr(10, 30), 0x39);
    EXPECT_EQ(menu.text(11, 26, 16), "New Installation");
    EXPECT_EQ(menu.attr(11, 26), 0x74);
    EXPECT_EQ(menu.attr(12, 26), 0x31);
    EXPECT_EQ(menu.text(15, 26, 4), "Exit");

    const Shot* asked = r.last_showing("Is this where you want to install Kelvane (Y/n)? \xB1");
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(asked->shows(" Your current directory is C:\\kelvane"));
    const Shot* entry = r.first_showing(" Use Kelvane on this Door (Y/n)? \xB0");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ch(10, 10), 0xDA);
    EXPECT_EQ(entry->attr(10, 10), 0x1b);
    EXPECT_EQ(entry->text(10, 25, 25), " Current DOORS.MNU Entry ");
    EXPECT_EQ(entry->attr(10, 25), 0x7e);
    EXPECT_EQ(entry->text(11, 11, 13), " Door Type: D");
    EXPECT_EQ(entry->text(12, 11, 16), " Door Name: Doom");
    EXPECT_EQ(entry->attr(11, 12), 0x1a);
    const Shot* explained = r.last_showing("Enter a new batchfile name for this door.");
    ASSERT_NE(explained, nullptr);
    EXPECT_EQ(explained->attr(4, 5), 0x4f);
    EXPECT_EQ(explained->ch(4, 5), 0xDA);
    EXPECT_EQ(explained->text(17, 20, 1), "\xDA");
    EXPECT_EQ(explained->attr(17, 20), 0x34);
    EXPECT_TRUE(explained->shows(" Enter New Name for Batchfile "));
    EXPECT_TRUE(explained->shows("Batchfile Name: PTS_DOOM.BA"));
    const Shot* next = r.last_showing("Enter the directory of the next node (e.g. c:\\tribbs2): c");
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->shows("Do you want to set up Kelvane on another node (y/N)?:"));
}

TEST_F(KelinstFlow, AddNewDoorOfTwoDoors) {
    Keys keys;
    keys({kDown, kEnter})("c:\\tribbs\r")("4\r")("d")("Tetris\r")("TETRIS.BAT\r")("10\r");
    keys("PTS_TET.BAT\r")("15\r")("1\r")("y");
    keys("c:\\tribbs\\\r")("4\r")("w")("A Door Name Of Exactly Forty Characters!\r")("WC.BAT\r");
    keys("20\r")("PTS_WC.BAT\r")("0\r")("1\r")("n");
    keys(kExit);
    Outcome r = run(keys);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"),
              kMenu + "D,Tetris,PTS_TET.BAT,10\r\n"
                      "W,A Door Name Of Exactly Forty Characters!,PTS_WC.BAT,20\r\n");
    EXPECT_FALSE(dir.exists("tribbs/nwork/doors.bak"));
    EXPECT_EQ(dir.read("tribbs/PTS_TET.BAT"),
              batch("doorsys1.cfg 4 15", "c:\\tribbs", "TETRIS.BAT"));
    // A CALLINFO.BBS door runs with the WC configuration file, which is written for it.
    EXPECT_EQ(dir.read("tribbs/PTS_WC.BAT"), batch("WC1.cfg 4 0", "c:\\tribbs", "WC.BAT"));
    EXPECT_EQ(dir.read("kelvane/ptsbull.bbs"),
              bulletin_header() + bulletin_line("Tetris", "15") +
                  bulletin_line("A Door Name Of Exactly Forty Characters!", "0"));
    const Shot* asked = r.last_showing("     Drop File Type: ");
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(asked->shows("     IRQ Number for this node: 4"));
}

TEST_F(KelinstFlow, DeleteModifyAndInsertBefore) {
    dir.write("tribbs/PTS_TW.BAT", batch("tribbs1.cfg 4 30", "c:\\tribbs", "TW.BAT"));
    dir.write("kelvane/ptsbull.bbs", bulletin_header() + bulletin_line("Trade Wars 2002", "30"));
    dir.write("tribbs/nwork/doors.mnu",
              kHeader + "D,Doom,DOOM.BAT,10\r\nT,Trade Wars 2002,PTS_TW.BAT,20\r\n"
                        "D,Legend of the Red Dragon,LORD.BAT,5\r\n");
    Keys keys;
    keys({kDown, kDown, kEnter})("c:\\tribbs\r");
    keys({kDown, kEnter})({kDown, kEnter}); // Delete Trade Wars
    keys({kEnter})({kEnter});               // Modify Doom
    // The name opens as it is: Enter would keep it.
    keys("2")("x")({0x0E08})(" IIx")({0x0E08})("\r")("9")("5");
    keys({kDown, kDown, kEnter})({kEnd, kEnter}); // Insert before the last entry
    keys("4\r")("T")("Tetris\r")("TETRIS.BAT\r")("10\r")("PTS_TET.BAT\r")("15\r")("1\r");
    keys(kExit);
    Outcome r = run(keys);
    EXPECT_EQ(r.exit_code, 0);
    const std::string deleted =
        kHeader + "D,Doom,DOOM.BAT,10\r\nD,Legend of the Red Dragon,LORD.BAT,5\r\n";
    const std::string modified =
        kHeader + "D,Doom II,DOOM.BAT,10\r\nD,Legend of the Red Dragon,LORD.BAT,5\r\n";
    EXPECT_EQ(dir.read("tribbs/nwork/doors.bk3"), modified) << "the menu before the last edit";
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"),
              kHeader + "D,Doom II,DOOM.BAT,10\r\nT,Tetris,PTS_TET.BAT,10\r\n"
                        "D,Legend of the Red Dragon,LORD.BAT,5\r\n");
    EXPECT_FALSE(dir.exists("tribbs/PTS_TW.BAT")) << "the deleted door's Kelvane batch file";
    EXPECT_EQ(dir.read("tribbs/DOOM.BAT"), "doom\r\n");
    EXPECT_EQ(dir.read("tribbs/PTS_TET.BAT"),
              batch("tribbs1.cfg 4 15", "c:\\tribbs", "TETRIS.BAT"));
    // The deleted door's line is gone; the inserted door has a block of its own.
    EXPECT_EQ(dir.read("kelvane/ptsbull.bbs"),
              bulletin_header() + bulletin_header() + bulletin_line("Tetris", "15"));

    const Shot* ops = r.last_showing("Insert Before");
    ASSERT_NE(ops, nullptr);
    const Shot* list = r.last_showing("Legend of the Red Dragon\xB3");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(11, 31, 7), "Doom II");
    EXPECT_EQ(list->ch(10, 30), 0xDA);
    EXPECT_EQ(list->ch(10, 55), 0xBF);
    const Shot* lines = r.last_showing("Choose which line number to edit: ");
    ASSERT_NE(lines, nullptr);
    EXPECT_TRUE(lines->shows("1) Door Type: D"));
    EXPECT_TRUE(lines->shows("4) Min. Security Level: 10"));
    EXPECT_EQ(lines->attr(10, 10), 0x71);
    (void)deleted;
}

TEST_F(KelinstFlow, EscInTheDoorListOrTheOperationsMenuChangesNothing) {
    Keys keys;
    keys({kDown, kDown, kEnter})("c:\\tribbs\r");
    keys({kDown, kEnter})({kEsc}); // Delete, but no door chosen
    keys({kEsc});                  // the operations menu left: back to the main menu
    Outcome r = run(Keys(keys)(kExit));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"), kMenu);
    EXPECT_FALSE(dir.exists("tribbs/nwork/doors.bk3"));
    EXPECT_FALSE(dir.exists("tribbs/nwork/temp.mnu"));

    keys({kDown, kDown, kEnter})("c:\\tribbs\r");
    keys({kEnter})({kDown, kEnter})("1")("t")("5"); // Modify: Trade Wars becomes type T
    keys({kDown, kDown, kDown, kEnter});
    r = run(Keys(keys)(kExit));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("tribbs/nwork/doors.bk3"), kMenu);
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"),
              kHeader + "D,Doom,DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\n"
                        "D,Legend of the Red Dragon,LORD.BAT,5\r\n");
    const Shot* types = r.last_showing(" Choose a Dropfile Type ");
    ASSERT_NE(types, nullptr);
    EXPECT_TRUE(types->shows("\"D\" for DOOR.SYS"));
    EXPECT_TRUE(types->shows("\"U\" for UTIDOOR.TXT"));
    EXPECT_EQ(types->attr(10, 20), 0x34);
}

TEST_F(KelinstFlow, AnEmptyMenuTakesAnInsertedDoor) {
    dir.write("tribbs/nwork/doors.mnu", kHeader);
    Keys keys;
    keys({kDown, kDown, kEnter})("c:\\tribbs\r");
    keys({kEnter})(" "); // Modify: there is nothing to modify, as a message says
    keys({kDown, kDown, kEnter})("4\r")("d")("Tetris\r")("TETRIS.BAT\r")("10\r");
    keys("PTS_TET.BAT\r")("15\r")("1\r");
    keys(kExit);
    Outcome r = run(keys);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"), kHeader + "D,Tetris,PTS_TET.BAT,10\r\n");
    EXPECT_NE(r.last_showing("DOORS.MNU holds no door entries."), nullptr);
}

TEST_F(KelinstFlow, ALongMenuKeepsTheDoorsPastTheListAndAStoppedReplacementIsFinished) {
    std::string menu = kHeader;
    for (int i = 0; i < 120; ++i)
        menu += "D,Door " + std::to_string(i) + ",D" + std::to_string(i) + ".BAT,10\r\n";
    // A replacement stopped after the menu was moved aside: the new one is whole beside it.
    dir.write("tribbs/nwork/doors.new", menu);
    dir.write("tribbs/nwork/doors.old", kMenu);
    std::filesystem::remove(dir.host("tribbs/nwork/doors.mnu"));
    Keys keys;
    keys({kDown, kDown, kEnter})("c:\\tribbs\r");
    keys({kDown, kEnter})({kEnd, kEnter}); // Delete the last door listed
    keys({kEnd, kEnter});                  // Return to Menu
    keys(kExit);
    Outcome r = run(keys);
    EXPECT_EQ(r.exit_code, 0);
    std::string want = menu;
    std::string last = "D,Door 98,D98.BAT,10\r\n";
    want.erase(want.find(last), last.size());
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"), want);
    EXPECT_EQ(dir.read("tribbs/nwork/doors.bk3"), menu);
    EXPECT_FALSE(dir.exists("tribbs/nwork/doors.old"));
    const Shot* list = r.last_showing("Door 98");
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->shows("Door 99"));
    EXPECT_TRUE(list->shows("only the first 99 are")) << "the sysop is told some are not listed";
}

TEST_F(KelinstFlow, RestorePutsBackTheFirstBackup) {
    dir.write("tribbs/nwork/doors.bak", "saved\r\n");
    Keys keys;
    keys({kDown, kDown, kDown, kEnter})("c:\\tribbs\r")(" "); // the sysop reads that it is done
    keys(kExit);
    Outcome r = run(keys);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"), "saved\r\n");
    EXPECT_NE(r.last_showing("DOORS.MNU in c:\\tribbs is restored from DOORS.BAK."), nullptr);
    EXPECT_EQ(r.cwd, "C:\\kelvane");
}

TEST_F(KelinstFlow, EndingsAndTheirExitCodes) {
    struct Case {
        const char* what;
        Keys keys;
        int code;
    };
    const Case cases[] = {
        {"N to the installation directory", Keys()({kEnter})("n"), 0},
        {"Esc in the main menu is New Installation", Keys()({kEsc})("n"), 0},
        {"a function key as drop file type",
         Keys()({kDown, kEnter})("c:\\tribbs\r")("4\r")({kF1})("more\r"), 0},
        {"a node without SYSDAT2.DAT",
         Keys()({kEnter})("y")("BBS\r")("Sysop\r")("c:\\nowhere\r")(
             "1\r4\r0\r100\r5\r10\r20\r250\r")("y"),
         3},
        {"Restore without a backup", Keys()({kDown, kDown, kDown, kEnter})("c:\\tribbs\r"), 3},
        {"N to modifying the door menu",
         Keys()({kEnter})("y")("BBS\r")("Sysop\r")("c:\\tribbs\r")(
             "1\r4\r0\r100\r5\r10\r20\r250\r")("n"),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = run(c.keys);
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"), kMenu) << "the menu is as it was";
        EXPECT_TRUE(r.cwd.empty()) << "the installer ended on its own";
        EXPECT_FALSE(dir.exists("kelvane/ptsbull.bbs")) << "no bulletin block without a door";
        dir.write("cwd", "");
    }
}

// New Installation run again over a node whose doors are under Kelvane: each such door is
// shown with its own batch file and price, the price can be changed, and no Kelvane batch file
// ever runs another; the backup keeps naming the board's own doors.
TEST_F(KelinstFlow, ReinstallationKeepsTheDoorsOwnBatchFile) {
    const Keys install =
        Keys()({kEnter})("y")("Test BBS\r")("Sam Sysop\r")("c:\\tribbs\r")(node_settings("1"))("y");
    Outcome r = run(Keys(install)("y")("PTS_DOOM.BAT\r")("25\r")("n")("n")("n")(kExit));
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_EQ(dir.read("tribbs/PTS_DOOM.BAT"),
              batch("doorsys1.cfg 4 25", "c:\\tribbs", "DOOM.BAT"));

    // Again, the price changed from 25 to 40 in its field, which opens with 25.
    r = run(Keys(install)("y")({0x0E08, 0x0E08})("40\r")("n")("n")("n")(kExit));
    ASSERT_EQ(r.exit_code, 0);
    const Shot* shown = r.first_showing("Under Kelvane: runs DOOM.BAT for 25 points");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(dir.read("tribbs/PTS_DOOM.BAT"),
              batch("doorsys1.cfg 4 40", "c:\\tribbs", "DOOM.BAT"));
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"),
              kHeader + "D,Doom,PTS_DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\n"
                        "D,Legend of the Red Dragon,LORD.BAT,5\r\n");
    EXPECT_EQ(dir.read("tribbs/nwork/doors.bak"),
              kHeader + "D,Doom,DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\n"
                        "D,Legend of the Red Dragon,LORD.BAT,5\r\n")
        << "the backup names the door's own batch file";
    EXPECT_EQ(dir.read("kelvane/ptsbull.bbs"), bulletin_header() + bulletin_line("Doom", "40"));
    EXPECT_EQ(dir.read("tribbs/DOOM.BAT"), "doom\r\n");

    // A self-chained batch file left by an older installer is told, and left as it is.
    dir.write("tribbs/PTS_SELF.BAT", batch("doorsys1.cfg 4 5", "c:\\tribbs", "PTS_SELF.BAT"));
    dir.write("tribbs2/nwork/doors.mnu", "Node 2\r\nD,Doom,PTS_SELF.BAT,10\r\n");

    // Answered N, the door runs its own batch file again and its Kelvane batch file goes.
    r = run(Keys(install)("n")("n")("n")(kExit));
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"),
              kHeader + "D,Doom,DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\n"
                        "D,Legend of the Red Dragon,LORD.BAT,5\r\n");
    EXPECT_FALSE(dir.exists("tribbs/PTS_DOOM.BAT"));
    EXPECT_EQ(dir.read("kelvane/ptsbull.bbs"), bulletin_header());
}

// Errors wait in a window until the sysop presses a key; a step that failed never says it
// was done.
TEST_F(KelinstFlow, ErrorsWaitForAKeyAndFailuresAreNotReportedAsSuccess) {
    std::filesystem::remove(dir.host("kelvane/PCB1.cfg"));
    dir.mkdirs("kelvane/PCB1.cfg"); // a directory where a configuration file should go
    Keys keys;
    keys({kEnter})("y")("Test BBS\r")("Sam Sysop\r")("c:\\tribbs\r")(node_settings("1"));
    keys("z"); // the key that takes the message away
    keys({kDown, kEnter})("c:\\tribbs\r")("4\r")("u")("Utility\r")("UTIL.BAT\r")("10\r");
    keys("PTS_UT.BAT\r")("15\r")("1\r")("z")("n");
    Outcome r = run(Keys(keys)(kExit));
    EXPECT_EQ(r.exit_code, 0);
    const Shot* cfg = r.first_showing("Unable to create PCB1.cfg");
    ASSERT_NE(cfg, nullptr) << "on the screen while a key was awaited";
    EXPECT_TRUE(cfg->shows("Press a key to go on."));
    EXPECT_FALSE(r.ever_showed("Configuration files created..."));
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"), kMenu) << "the node is not set up";
    EXPECT_NE(r.first_showing("No configuration file serves door type U"), nullptr);
    EXPECT_FALSE(dir.exists("tribbs/PTS_UT.BAT"));
    EXPECT_FALSE(dir.exists("kelvane/ptsbull.bbs"));
}

// An installation directory too long to name in a batch file stops every operation before it
// writes anything.
TEST_F(KelinstFlow, AnInstallationDirectoryTooLongForDosStopsBeforeWriting) {
    const std::string deep = "kelvane/" + std::string(30, 'a') + "/" + std::string(30, 'b');
    dir.mkdirs(deep);
    const std::string start = "C:\\kelvane\\" + std::string(30, 'a') + "\\" + std::string(30, 'b');
    Keys keys;
    keys({kEnter})(" ");                             // New Installation
    keys({kDown, kEnter})(" ");                      // Add New Door
    keys({kDown, kDown, kEnter})(" ");               // Edit/Delete Door
    keys({kDown, kDown, kDown, kEnter})(" ")(kExit); // Restore
    Outcome r = run_kelinst(dir, keys, 120, start);
    EXPECT_EQ(r.exit_code, 0);
    const Shot* said = r.first_showing("The installation directory is longer than 50");
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"), kMenu);
    EXPECT_FALSE(dir.exists("tribbs/nwork/doors.bak"));
    EXPECT_FALSE(dir.exists("tribbs/nwork/doors.bk3"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.host(deep)));
}

// Started in a host directory that drive C: does not map, Kelinst has no DOS name to put in
// a batch file: it says so and writes nothing, where it used to take the drive's root.
TEST_F(KelinstFlow, AStartOutsideTheDriveMapStopsBeforeWriting) {
    Keys keys;
    keys({kEnter})(" ");               // New Installation
    keys({kDown, kEnter})(" ")(kExit); // Add New Door
    Outcome r = run_kelinst(dir, keys, 120, /*start=*/"");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.first_showing("PC_DRIVE_C), so it has no DOS name for a batch file"), nullptr);
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"), kMenu);
    EXPECT_FALSE(dir.exists("tribbs/nwork/doors.bak"));
    EXPECT_FALSE(dir.exists("TRIBBS1.cfg"));
    EXPECT_FALSE(dir.exists("tribbs1.cfg"));
    EXPECT_FALSE(dir.exists("ptsbull.bbs"));
}

// Each answer is checked where it is typed and asked again with the reason.
TEST_F(KelinstFlow, BadAnswersAreAskedAgain) {
    Keys keys;
    keys({kDown, kEnter})("c:\\tribbs\r");
    keys("\r")("4\r")("d")("\r")("Squash\r")("SQ\r")("SQ.BAT\r")("x\r")("10\r");
    keys("PTS_SQUASHCOURT.BAT\r")("SQ.BAT\r")("PTS_SQ.BAT\r"); // cut to 12, then its own name
    keys("\r")("12\r")("7\r")("1\r")("n");
    // New Installation: Enter at the points is no price.
    keys({kEnter})("y")("Test BBS\r")("Sam Sysop\r")("c:\\tribbs\r")(node_settings("1"))("y");
    keys("y")("PTS_DOOM.BAT\r")("\r")(" ")("25\r")("n")("n");
    keys("y")("\r")("n"); // Squash, added above, keeps its price
    // Modify: Enter keeps the batch file name; an empty one is refused.
    keys({kDown, kDown, kEnter})("c:\\tribbs\r")({kEnter})({kEnter});
    keys("3")("\r")("3")({0x0E08, 0x0E08, 0x0E08, 0x0E08, 0x0E08, 0x0E08, 0x0E08, 0x0E08});
    keys({0x0E08, 0x0E08, 0x0E08, 0x0E08})("\r")(" ")({kEsc})("5");
    keys({kDown, kDown, kDown, kEnter})(kExit);
    Outcome r = run(keys);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("tribbs/PTS_SQ.BAT"), batch("doorsys1.cfg 4 12", "c:\\tribbs", "SQ.BAT"));
    EXPECT_EQ(dir.read("tribbs/PTS_DOOM.BAT"),
              batch("doorsys1.cfg 4 25", "c:\\tribbs", "DOOM.BAT"));
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"),
              kHeader + "D,Doom,PTS_DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\n"
                        "D,Legend of the Red Dragon,LORD.BAT,5\r\nD,Squash,PTS_SQ.BAT,10\r\n");
    EXPECT_TRUE(r.ever_showed("Please type a number"));
    EXPECT_TRUE(r.ever_showed("A door needs a name"));
    EXPECT_TRUE(r.ever_showed("A batch file name is up to 8 characters, then .BAT"));
    EXPECT_TRUE(r.ever_showed("SQ.BAT is the door's own batch file"));
    EXPECT_TRUE(r.ever_showed("No configuration file doorsys7.cfg"));
}

// Esc leaves: nothing starts at the main menu, and nothing is written by an operation left at
// one of its questions. The bulletin a sysop only looked at is kept.
TEST_F(KelinstFlow, EscLeavesWithNothingWritten) {
    const std::string bulletin = bulletin_header() + bulletin_line("Old Door", "7");
    dir.write("kelvane/ptsbull.bbs", bulletin);
    Keys keys;
    keys({kEsc});                              // at the main menu: nothing
    keys({kEnter})({kEsc});                    // at "Is this where..."
    keys({kEnter})("y")("Test BBS\r")({kEsc}); // at the sysop's name
    keys({kEnter})("y")("Test BBS\r")("Sam Sysop\r")("c:\\tribbs\r")(node_settings("1"))("y");
    keys("y")("PTS_DOOM.BAT\r")({kEsc});                              // at the price
    keys({kDown, kEnter})("c:\\tribbs\r")("4\r")({kEsc});             // Add New Door
    keys({kDown, kDown, kEnter})("c:\\tribbs\r")({kEnter})({kEnter}); // Modify, then Esc
    keys("2")("x")("\r")({kEsc});
    keys({kDown, kDown, kDown, kEnter})(kExit);
    Outcome r = run(keys);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.cwd, "C:\\kelvane");
    EXPECT_EQ(dir.read("kelvane/ptsbull.bbs"), bulletin);
    EXPECT_EQ(dir.read("tribbs/nwork/doors.mnu"), kMenu);
    EXPECT_FALSE(dir.exists("tribbs/PTS_DOOM.BAT"));
    EXPECT_FALSE(dir.exists("tribbs/nwork/doors.bak"));
    EXPECT_FALSE(dir.exists("tribbs/nwork/doors.bk3"));
    EXPECT_FALSE(dir.exists("tribbs/nwork/temp.mnu"));
}

} // namespace
