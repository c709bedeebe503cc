// Kelinst as the sysop works with it: the real executable in tmux on the sample board of two
// nodes (tests/fixtures/make_board.py), keys typed with send-keys, the screen and its colours
// read with capture-pane and played through pyte. After each operation every file it writes
// is compared byte for byte; at the end Kelvane runs with the command line of a batch file
// that Kelinst wrote, for a caller on a pseudo-terminal.
#include "tests/support/door_in_tmux.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kel::test::shell_quoted;
using kel::test::slurp;
using namespace std::chrono_literals;

// Drives the installer through its menus in a terminal window and compares the files it leaves
// with texts built here from the same answers. The builders give the expected bytes of a
// configuration file, a door batch file and a bulletin block, so a test states just the values
// that vary. The fixture makes a fresh board directory for each test, starts a program in it and
// passes keys on once the awaited prompt is visible. Both tests are single long sessions: each
// step starts from the files and the menu position that the step before it left, so steps cannot
// be reordered or dropped alone.
const std::string kMenu1 =
    "TriBBS Door Menu\r\nd,Doom,DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\n"
    "D,Legend of the Red Dragon,LORD.BAT,5\r\n";
// Shares the door name and TW.BAT with node 1, so a batch file or bulletin line credited to the
// wrong node shows up in the comparisons.
const std::string kMenu2 = "Node 2 doors\r\nT,Trade Wars 2002,TW.BAT,20\r\n";

// The directory is passed without a trailing backslash, which is added here. The last line, 50 2 3
// 1 100, is the five numeric answers of node_settings in the order they are asked, so the two must
// change together.
std::string config(const std::string& keyword, const std::string& node_dir,
                   const std::string& baud) {
    return keyword + "\r\n" + node_dir + "\\\r\nKelvane Test BBS\r\nJoe Sysop\r\n" + baud +
           "\r\n50 2 3 1 100\r\n";
}

// The 4 after the configuration name is the IRQ that node_settings and door_questions type. The
// test for 99 has to stand before the test for 0, because DOS takes "if errorlevel N" as true for
// N and anything above it.
std::string batch(const std::string& cfg, const std::string& pts, const std::string& node_dir,
                  const std::string& door_batch) {
    return "C:\r\ncd C:\\KELVANE\r\necho off\r\nREM *** command line values: Kelvane.exe, "
           "Config. file, IRQ #, Pts_to_deduct\r\nkelvane " +
           cfg + " 4 " + pts + "\r\nC:\r\ncd " + node_dir +
           "\r\nif errorlevel 99 goto bbs\r\nif errorlevel 0 goto rundoor\r\n:rundoor\r\nREM put "
           "the name of the door batch file on the next line\r\n" +
           door_batch + "\r\n:bbs\r\nREM return to the BBS\r\nboard\r\n";
}

// Expects one heading followed by a row per door; an empty list gives the heading alone, which is
// what a block looks like once its doors are gone.
std::string bulletin_block(const std::vector<std::pair<std::string, std::string>>& doors) {
    std::string s = "\r\n\r\n\t\t\t@X0DPoints Summary for Door Usage\r\n\r\n@X0B\tProgram\t\t\t\t\t"
                    "\tPoints Req'd\r\n\t" +
                    std::string(60, '\xC4') + "\r\n\r\n@X0E";
    for (const auto& [name, pts] : doors)
        s += "\t" + name + std::string(40 - name.size(), ' ') + "\t" + pts + "\r\n";
    return s;
}

// One row of the sysop's screen as pyte shows it: the text (UTF-8) and one attribute byte per
// column.
struct Row {
    // Box characters take several bytes in UTF-8, so a byte offset in this string is not a screen
    // column; look for text with find and use attr for columns.
    std::string text;
    std::string attrs; // 80 two-digit hex attributes
    int attr(int col) const {
        // Column 32, for example, is read from characters 64 and 65. The high digit is the
        // background and the low digit the foreground, so 0x1E is yellow on blue. The column must
        // be below 80.
        return std::stoi(attrs.substr(std::size_t(col) * 2, 2), nullptr, 16);
    }
};

class KelinstInTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without tmux the test is skipped, but a missing pyte on the next line is a failure.
        // Either way SetUp ends here and the test body does not run.
        if (!kel::test::TmuxWindow::installed()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_EQ(std::system("/usr/bin/python3 -c 'import pyte' 2>/dev/null"), 0);
        char tmpl[] = "/tmp/kelinst-e2e.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        // The board has to exist before the menus are written, because opening an output file does
        // not create its directories.
        ASSERT_TRUE(kel::test::make_sample_board(root_));
        write("TRIBBS/NWORK/DOORS.MNU", kMenu1);
        write("TRIBBS/NODE2/NWORK/DOORS.MNU", kMenu2);
    }
    void TearDown() override {
        // The window goes first, as the program in it works inside the directory that is removed
        // next.
        window_.stop();
        // TearDown also runs after a skipped or failed SetUp, when root_ may still be empty.
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }
    void write(const std::string& rel, const std::string& bytes) const {
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before the next key is sent. The path is taken exactly as spelt, unlike in find.
        std::ofstream(root_ / rel, std::ios::binary) << bytes;
    }
    // DOS names are case-blind: a file the installer made may be spelt otherwise than here.
    std::filesystem::path find(const std::string& rel) const {
        std::filesystem::path at = root_;
        std::istringstream parts(rel);
        for (std::string part; std::getline(parts, part, '/');) {
            // Walks the path one part at a time. An exact spelling wins; otherwise a directory
            // entry that differs just in case is taken. With no match the path stays as asked, so
            // exists then answers false.
            std::filesystem::path next = at / part;
            // The directory check keeps the iterator from throwing when an earlier part of the
            // path was not found.
            if (!std::filesystem::exists(next) && std::filesystem::is_directory(at))
                for (const auto& entry : std::filesystem::directory_iterator(at))
                    if (strcasecmp(entry.path().filename().c_str(), part.c_str()) == 0)
                        next = entry.path();
            at = next;
        }
        return at;
    }
    std::string file(const std::string& rel) const { return slurp(find(rel)); }
    // Goes through find, so an expected absence also covers the same name in another case.
    bool exists(const std::string& rel) const { return std::filesystem::exists(find(rel)); }

    void run_in_tmux(const std::string& command) {
        std::ostringstream script;
        // The program starts in the KELVANE directory, with the test's root as its drive C:. UTF-8
        // is needed for the box characters the tests look for.
        script << "export LANG=C.UTF-8\ncd " << shell_quoted(root_ / "KELVANE")
               << "\nexport PC_DRIVE_C=" << shell_quoted(root_.string()) << "\n"
               << command << "\necho PROGRAM-EXIT $?\nsleep 120\n";
        window_.start(root_, script.str());
    }
    std::string screen() const { return window_.screen(); }
    bool shows(const std::string& text, int seconds = 20) const {
        return window_.shows(text, seconds);
    }
    // The screen with its colours, one Row per line.
    std::vector<Row> coloured_screen() const {
        // The -e option makes tmux keep the colour sequences in the capture; without it there
        // would be no attributes to read.
        kel::test::VtScreen s = window_.coloured(root_, "-e");
        std::vector<Row> rows;
        for (std::size_t r = 0; r < s.text.size(); ++r)
            rows.push_back({s.text[r], s.colours[r]});
        return rows;
    }
    void keys(const std::string& names) { window_.keys(names); }
    // An answer typed and ended with Enter once its prompt is on the screen.
    void answer(const std::string& prompt, const std::string& text) {
        // A fatal assertion leaves just this helper, not the test, so after a missed prompt the
        // later steps still run and fail in their turn. The first failure is the one to read. A
        // prompt left over from an earlier step satisfies the wait at once, so choose text that
        // belongs to the new question.
        ASSERT_TRUE(shows(prompt)) << prompt << "\n" << screen();
        window_.type(text);
        keys("Enter");
    }
    // For questions that take a single key: no Enter is added. The key argument is a tmux key
    // name, or several separated by blanks, such as "BSpace BSpace".
    void press(const std::string& prompt, const std::string& key) {
        ASSERT_TRUE(shows(prompt)) << prompt << "\n" << screen();
        keys(key);
    }
    // New Installation from the main menu up to node 1's first door, Doom, left free.
    void start_new_installation() {
        keys("Enter");
        press("Is this where you want to install Kelvane (Y/n)? ▒", "y");
        answer("Name of BBS:", "Kelvane Test BBS");
        answer("Sysop's Name:", "Joe Sysop");
        // Typed with a trailing backslash here and without one in the second test; the expected
        // files are the same, so the installer has to accept both forms.
        answer("Drive & Path to drop file (e.g. c:\\tribbs):", "c:\\tribbs\\");
        node_settings("1", "38400");
        press("Continue with modification of your DOORS.MNU file (Y/n):", "y");
        press("Door Name: Doom", "N");
    }
    // Asked anew for every node, while the BBS and sysop names are asked once per installation.
    // The batch files carry the IRQ, the configuration files the baud rate and the five numbers.
    void node_settings(const std::string& node, const std::string& baud) {
        answer("Node Number:", node);
        answer("IRQ #  for this node's com port:", "4");
        answer("Locked Baud Rate (0 if not locked):", baud);
        answer("Initial number of points to give each user:", "50");
        answer("Message Post -> Points Multiplication Factor:", "2");
        answer("Upload -> Points Multiplication Factor (per 100K):", "3");
        answer("Download -> Points Multiplication Factor (per 100K):", "1");
        answer("Minimum Sec. Level for Exemption from Kelvane:", "100");
    }
    // The main menu is back, the bar on its first item.
    void at_main_menu() {
        ASSERT_TRUE(shows("│New Installation          │")) << screen();
        // The menu text can be on the screen slightly before the program has settled, so there is
        // a short pause before the caller sends keys or reads files.
        std::this_thread::sleep_for(200ms);
    }
    // Begins after the drop file path, which the caller answers where it is asked. The type is a
    // single key, the rest are typed lines. Here own is the batch file that already starts the
    // door and batch_name the new one that the menu will name.
    void door_questions(const std::string& type, const std::string& name, const std::string& own,
                        const std::string& level, const std::string& batch_name,
                        const std::string& pts) {
        answer("IRQ Number for this node:", "4");
        press("Drop File Type:", type);
        answer("Name of Door Program:", name);
        answer("Name of Current Batch File:", own);
        answer("Minimum Security Level for Access to Door:", level);
        answer("Name of New Batch File:", batch_name);
        answer("Number of Points to Deduct:", pts);
        answer("     Node Number:", "1");
    }

    // Stands for drive C: in the tests: "c:\tribbs" is TRIBBS below it. Empty until SetUp has made
    // the directory.
    std::filesystem::path root_;
    kel::test::TmuxWindow window_{"kel-kelinst"};
};

TEST_F(KelinstInTmux, TheSysopInstallsAddsEditsRestoresAndKelvaneRunsTheBatchFile) {
    run_in_tmux(KEL_BIN_DIR "/kelinst");

    // The main screen: title in red, the frame in blue on light grey, the working window in
    // yellow on blue, the main menu with its title and bar.
    ASSERT_TRUE(shows("Restore Original DOORS.MNU")) << screen();
    std::vector<Row> rows = coloured_screen();
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_NE(rows[0].text.find("Kelvane Installer"), std::string::npos);
    // 0x04 is red on black.
    EXPECT_EQ(rows[0].attr(32), 0x04);
    EXPECT_NE(rows[3].text.find("╔═══"), std::string::npos) << rows[3].text;
    EXPECT_NE(rows[22].text.find("╚═══"), std::string::npos) << rows[22].text;
    EXPECT_EQ(rows[3].attr(2), 0x71);
    EXPECT_EQ(rows[5].attr(10), 0x1E);
    EXPECT_NE(rows[10].text.find("┌──── Choose an Option ────┐"), std::string::npos)
        << rows[10].text;
    // The box starts at column 25, so its title begins at column 31 after the corner, four dashes
    // and a blank. The frame is yellow on cyan, the title light blue on cyan.
    EXPECT_EQ(rows[10].attr(25), 0x3E);
    EXPECT_EQ(rows[10].attr(31), 0x39);
    // The bar on the first item is red on light grey, while the item below it has the ordinary
    // blue on cyan.
    EXPECT_EQ(rows[11].attr(26), 0x74);
    EXPECT_EQ(rows[12].attr(26), 0x31);

    // New Installation over both nodes.
    start_new_installation();
    // The N for Doom wrote no batch file question on the screen; the installer goes straight to
    // the next door.
    ASSERT_TRUE(shows("Door Name: Trade Wars 2002")) << screen();
    rows = coloured_screen();
    EXPECT_NE(rows[10].text.find("┌────────────── Current DOORS.MNU Entry ───────────────┐"),
              std::string::npos)
        << rows[10].text;
    EXPECT_EQ(rows[10].attr(10), 0x1B);
    EXPECT_EQ(rows[10].attr(26), 0x7E);
    EXPECT_EQ(rows[12].attr(12), 0x1A);
    keys("Y");
    ASSERT_TRUE(shows("Enter New Name for Batchfile")) << screen();
    rows = coloured_screen();
    EXPECT_EQ(rows[5].attr(6), 0x4F) << "the explanation is white on red";
    EXPECT_EQ(rows[17].attr(20), 0x34);
    EXPECT_EQ(rows[17].attr(30), 0x3E);
    answer("Batchfile Name:", "PTS_TW.BAT");
    answer("# of Points:", "25");
    press("Door Name: Legend of the Red Dragon", "y");
    answer("Batchfile Name:", "PTS_LORD.BAT");
    answer("# of Points:", "10");
    press("Do you want to set up Kelvane on another node (y/N)?:", "y");
    // From here just the node's own settings are asked; the names given for node 1 must turn up in
    // node 2's configuration files as well.
    answer("Enter the directory of the next node (e.g. c:\\tribbs2):", "c:\\tribbs\\node2");
    node_settings("2", "0");
    press("Continue with modification of your DOORS.MNU file (Y/n):", "y");
    press("Door Name: Trade Wars 2002", "y");
    answer("Batchfile Name:", "PTS_TW.BAT");
    answer("# of Points:", "30");
    press("Do you want to set up Kelvane on another node (y/N)?:", "n");
    at_main_menu();

    // The first backup is an exact copy, small d included, while the rewritten menu has Doom's
    // letter as a capital even though the door was left free.
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.BAK"), kMenu1);
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.MNU"),
              "TriBBS Door Menu\r\nD,Doom,DOOM.BAT,10\r\nT,Trade Wars 2002,PTS_TW.BAT,20\r\n"
              "D,Legend of the Red Dragon,PTS_LORD.BAT,5\r\n");
    EXPECT_FALSE(exists("TRIBBS/NWORK/temp.mnu"));
    EXPECT_EQ(file("TRIBBS/NODE2/NWORK/DOORS.BAK"), kMenu2);
    EXPECT_EQ(file("TRIBBS/NODE2/NWORK/DOORS.MNU"),
              "Node 2 doors\r\nT,Trade Wars 2002,PTS_TW.BAT,20\r\n");
    // The door's letter picks the configuration file, T for tribbs and D for doorsys, and the node
    // number is added to its name. The original batch file is called at the end.
    EXPECT_EQ(file("TRIBBS/PTS_TW.BAT"), batch("tribbs1.cfg", "25", "c:\\tribbs", "TW.BAT"));
    EXPECT_EQ(file("TRIBBS/PTS_LORD.BAT"), batch("doorsys1.cfg", "10", "c:\\tribbs", "LORD.BAT"));
    EXPECT_EQ(file("TRIBBS/NODE2/PTS_TW.BAT"),
              batch("tribbs2.cfg", "30", "c:\\tribbs\\node2", "TW.BAT"));
    // Each pair is the keyword on the first line of a configuration file and the stem of its file
    // name. They differ for GAP, whose file is doorsys. Every node gets all seven, whatever doors
    // its menu holds.
    const std::pair<const char*, const char*> types[] = {
        {"TRIBBS", "TRIBBS"}, {"PCB", "PCB"}, {"GAP", "doorsys"}, {"SF", "SF"},
        {"RBBS", "RBBS"},     {"WC", "WC"},   {"WWIV", "WWIV"}};
    for (const auto& [keyword, stem] : types) {
        EXPECT_EQ(file(std::string("KELVANE/") + stem + "1.cfg"),
                  config(keyword, "c:\\tribbs", "38400"));
        EXPECT_EQ(file(std::string("KELVANE/") + stem + "2.cfg"),
                  config(keyword, "c:\\tribbs\\node2", "0"));
    }
    EXPECT_EQ(file("KELVANE/sysdat2.dat"), file("TRIBBS/NODE2/SYSDAT2.DAT"));
    // One installation writes one block, even over two nodes: a single heading with node 1's doors
    // and then node 2's.
    EXPECT_EQ(file("KELVANE/ptsbull.bbs"), bulletin_block({{"Trade Wars 2002", "25"},
                                                           {"Legend of the Red Dragon", "10"},
                                                           {"Trade Wars 2002", "30"}}));
    // Kept because the second installation changes prices alone, and prices are not in the menu.
    const std::string installed = file("TRIBBS/NWORK/DOORS.MNU");

    // New Installation again over both nodes: each door under Kelvane is offered with its own
    // batch file and price; Legend and node 2's Trade Wars get new prices.
    start_new_installation();
    press("Under Kelvane: runs TW.BAT for 25 points", "y");
    // A door already under Kelvane is not asked for a batch file name again, just for its price.
    press("# of Points: 25", "Enter"); // Enter keeps the price
    press("Under Kelvane: runs LORD.BAT for 10 points", "y");
    // The field opens holding 10, so two backspaces empty it before 12 is typed.
    press("# of Points: 10", "BSpace BSpace");
    answer("# of Points:", "12");
    press("Do you want to set up Kelvane on another node (y/N)?:", "y");
    answer("Enter the directory of the next node (e.g. c:\\tribbs2):", "c:\\tribbs\\node2");
    node_settings("2", "0");
    press("Continue with modification of your DOORS.MNU file (Y/n):", "y");
    press("Under Kelvane: runs TW.BAT for 30 points", "y");
    press("# of Points: 30", "BSpace BSpace");
    answer("# of Points:", "45");
    press("Do you want to set up Kelvane on another node (y/N)?:", "n");
    at_main_menu();
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.MNU"), installed);
    // Not kMenu1 this time: the backup is made anew from the installed menu with the original
    // batch names put back, so Doom's letter is now a capital. Copying the installed menu as it
    // stood would leave PTS_TW.BAT in it, and Restore could no longer bring the old doors back.
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.BAK"),
              "TriBBS Door Menu\r\nD,Doom,DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\n"
              "D,Legend of the Red Dragon,LORD.BAT,5\r\n")
        << "the backup still names the original doors";
    EXPECT_EQ(file("TRIBBS/NODE2/NWORK/DOORS.BAK"), kMenu2);
    EXPECT_EQ(file("TRIBBS/PTS_TW.BAT"), batch("tribbs1.cfg", "25", "c:\\tribbs", "TW.BAT"));
    EXPECT_EQ(file("TRIBBS/PTS_LORD.BAT"), batch("doorsys1.cfg", "12", "c:\\tribbs", "LORD.BAT"));
    EXPECT_EQ(file("TRIBBS/NODE2/PTS_TW.BAT"),
              batch("tribbs2.cfg", "45", "c:\\tribbs\\node2", "TW.BAT"));
    const std::string first_block = bulletin_block(
        {{"Trade Wars 2002", "25"}, {"Legend of the Red Dragon", "12"}, {"Trade Wars 2002", "45"}});
    // The new block replaces the one from the first installation instead of following it, so no
    // door is listed with an outdated price.
    EXPECT_EQ(file("KELVANE/ptsbull.bbs"), first_block);

    // Add New Door, two doors.
    keys("Down Enter");
    answer("Drive & Path to drop file (e.g. c:\\tribbs):", "c:\\tribbs");
    door_questions("d", "Tetris", "TETRIS.BAT", "10", "PTS_TET.BAT", "15");
    press("Do you want to install another door?:", "y");
    answer("Drive & Path to drop file (e.g. c:\\tribbs):", "c:\\tribbs");
    door_questions("t", "Chess", "CHESS.BAT", "5", "PTS_CHS.BAT", "5");
    press("Do you want to install another door?:", "n");
    at_main_menu();
    // New doors go to the end of the menu. The security level is stored there, whereas the price
    // goes to the batch file and the bulletin.
    const std::string added = installed + "D,Tetris,PTS_TET.BAT,10\r\nT,Chess,PTS_CHS.BAT,5\r\n";
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.MNU"), added);
    EXPECT_EQ(file("TRIBBS/PTS_TET.BAT"), batch("doorsys1.cfg", "15", "c:\\tribbs", "TETRIS.BAT"));
    EXPECT_EQ(file("TRIBBS/PTS_CHS.BAT"), batch("tribbs1.cfg", "5", "c:\\tribbs", "CHESS.BAT"));
    // Both doors were added in one visit, so they share a block, appended after the one from the
    // installation.
    const std::string second_block = bulletin_block({{"Tetris", "15"}, {"Chess", "5"}});
    EXPECT_EQ(file("KELVANE/ptsbull.bbs"), first_block + second_block);

    // Edit/Delete Door: Modify Doom's level, Delete Legend, Insert Before Doom.
    keys("Down Down Enter");
    answer("Drive & Path to drop file (e.g. c:\\tribbs):", "c:\\tribbs");
    press("Return to Menu", "Enter");
    // The frame touches the name on both sides because this is the longest name in the list. Enter
    // then takes the first door, Doom.
    press("│Legend of the Red Dragon│", "Enter");
    press("Choose which line number to edit:", "4");
    press("Min. Security Level: 10", "BSpace BSpace"); // the field opens with its value
    answer("Min. Security Level:", "15");
    // Waiting for the new value proves that the field was accepted before 5 ends the editing.
    press("4) Min. Security Level: 15", "5");
    press("Return to Menu", "Down");
    keys("Enter");
    // End puts the bar on Chess, the last of five doors; two steps up pass Tetris and reach
    // Legend.
    press("│Legend of the Red Dragon│", "End");
    keys("Up Up Enter");
    // The bar is back on the first item after a deletion. This Down and the one sent after the
    // file checks together reach the third item, Insert.
    press("Return to Menu", "Down");
    // The Down changes no text that could be waited for, so a pause comes before the files are
    // read.
    std::this_thread::sleep_for(200ms);
    // DOORS.BK3 is the menu as it was just before the latest change: Doom already has level 15 and
    // Legend is still there.
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.BK3"),
              "TriBBS Door Menu\r\nD,Doom,DOOM.BAT,15\r\nT,Trade Wars 2002,PTS_TW.BAT,20\r\n"
              "D,Legend of the Red Dragon,PTS_LORD.BAT,5\r\nD,Tetris,PTS_TET.BAT,10\r\n"
              "T,Chess,PTS_CHS.BAT,5\r\n");
    const std::string deleted = "TriBBS Door Menu\r\nD,Doom,DOOM.BAT,15\r\nT,Trade Wars "
                                "2002,PTS_TW.BAT,20\r\nD,Tetris,PTS_TET.BAT,10\r\n"
                                "T,Chess,PTS_CHS.BAT,5\r\n";
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.MNU"), deleted);
    EXPECT_FALSE(exists("TRIBBS/PTS_LORD.BAT")) << "the deleted door's Kelvane batch file";
    // and its bulletin line
    const std::string first_block_after_delete =
        bulletin_block({{"Trade Wars 2002", "25"}, {"Trade Wars 2002", "45"}});
    // Legend's row leaves the first block, and the other rows and the second block stay as they
    // were.
    EXPECT_EQ(file("KELVANE/ptsbull.bbs"), first_block_after_delete + second_block);
    keys("Down Enter");
    // With Legend gone this is the longest name, so the list is narrower and the frame now touches
    // it. The bar is on Doom, which the new door is put before.
    press("│Trade Wars 2002│", "Enter");
    door_questions("r", "Gin Rummy", "GIN.BAT", "10", "PTS_GIN.BAT", "20");
    // Insert returns to the main menu by itself, unlike Modify and Delete, which come back to the
    // edit menu.
    at_main_menu();
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.BK3"), deleted);
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.MNU"),
              "TriBBS Door Menu\r\nR,Gin Rummy,PTS_GIN.BAT,10\r\nD,Doom,DOOM.BAT,15\r\n"
              "T,Trade Wars 2002,PTS_TW.BAT,20\r\nD,Tetris,PTS_TET.BAT,10\r\n"
              "T,Chess,PTS_CHS.BAT,5\r\n");
    EXPECT_EQ(file("TRIBBS/PTS_GIN.BAT"), batch("rbbs1.cfg", "20", "c:\\tribbs", "GIN.BAT"));
    EXPECT_EQ(file("KELVANE/ptsbull.bbs"),
              first_block_after_delete + second_block + bulletin_block({{"Gin Rummy", "20"}}));

    // Read now because Restore deletes this file, and its command line is needed at the end.
    const std::string tw_batch = file("TRIBBS/PTS_TW.BAT");

    // Restore: the menu as New Installation found it, said so; the doors it no longer runs
    // through Kelvane lose their Kelvane batch files and bulletin lines.
    keys("Down Down Down Enter");
    answer("Drive & Path node's main directory (e.g. c:\\tribbs):", "c:\\tribbs");
    press("is restored from DOORS.BAK.", "Enter");
    at_main_menu();
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.MNU"), file("TRIBBS/NWORK/DOORS.BAK"));
    // Besides the batch names, the restore undoes Doom's level of 15 and drops Tetris, Chess and
    // Gin Rummy, since the backup dates from the last installation.
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.MNU"),
              "TriBBS Door Menu\r\nD,Doom,DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\n"
              "D,Legend of the Red Dragon,LORD.BAT,5\r\n");
    for (const char* gone : {"PTS_TW.BAT", "PTS_TET.BAT", "PTS_CHS.BAT", "PTS_GIN.BAT"})
        EXPECT_FALSE(exists(std::string("TRIBBS/") + gone)) << gone;
    // Node 2 has a batch file of the same name in its own directory, which a restore of node 1
    // must leave alone.
    EXPECT_EQ(file("TRIBBS/NODE2/PTS_TW.BAT"),
              batch("tribbs2.cfg", "45", "c:\\tribbs\\node2", "TW.BAT"));
    const std::string header_only = bulletin_block({});
    // The remaining row of 45 points is node 2's. The Tetris and Chess block and the Gin Rummy
    // block have lost their rows but keep their headings.
    EXPECT_EQ(file("KELVANE/ptsbull.bbs"),
              bulletin_block({{"Trade Wars 2002", "45"}}) + header_only + header_only);

    // Exit clears the screen and ends with 0.
    keys("End Enter");
    ASSERT_TRUE(shows("PROGRAM-EXIT 0")) << screen();
    EXPECT_EQ(screen().find("Kelvane Installer"), std::string::npos) << screen();
    // The same window object is started again below for Kelvane.
    window_.stop();

    // Kelvane, as line 5 of PTS_TW.BAT runs it, for John Smith on node 1.
    std::string text = tw_batch;
    // The search is case-sensitive, so it passes over C:\KELVANE and Kelvane.exe in the earlier
    // lines and stops at the command. The 8 added below is the length of "kelvane " with its
    // blank.
    std::size_t at = text.find("kelvane ");
    ASSERT_NE(at, std::string::npos);
    std::string command = text.substr(at + 8, text.find("\r\n", at) - at - 8);
    EXPECT_EQ(command, "tribbs1.cfg 4 25");
    kel::test::RemoteCaller caller;
    ASSERT_FALSE(caller.path().empty());
    // The caller's terminal must exist before the program starts, as its path is handed over as
    // COM1. The other three ports are set to empty.
    run_in_tmux(std::string("PC_COM1=") + shell_quoted(caller.path()) +
                " PC_COM2= PC_COM3= PC_COM4= " KEL_BIN_DIR "/kelvane " + command);
    ASSERT_TRUE(caller.saw("Do you wish to continue (Y/n)?", 0, 30)) << caller.received() << "\n"
                                                                     << screen();
    // Enter alone takes the default answer, Y.
    caller.type("\r");
    // 0: the batch file's "if errorlevel 0 goto rundoor" starts the door.
    ASSERT_TRUE(shows("PROGRAM-EXIT 0", 60)) << screen();
    EXPECT_NE(file("KELVANE/callers.pts")
                  .find("John Smith                                  20    22    1250     900\r\n"),
              std::string::npos)
        << file("KELVANE/callers.pts");
}

// The sysop looks, leaves with Esc, installs, installs again with a new price, meets an error
// and a fatal one: nothing is written before an answer, no Kelvane batch file runs another,
// every error stays on the screen until a key, and the reason of an exit 3 is on the terminal
// once the installer has given it back.
TEST_F(KelinstInTmux, EscReinstallationAndErrorsAsTheSysopSeesThem) {
    // A block from earlier use, which has to survive while the sysop just looks and disappears
    // with the first real installation.
    const std::string old_bulletin = bulletin_block({{"Old Door", "7"}});
    write("KELVANE/ptsbull.bbs", old_bulletin);
    run_in_tmux(KEL_BIN_DIR "/kelinst");
    at_main_menu();
    keys("Escape");
    // Esc does not leave the main menu, so the installer must still be there for the next keys.
    at_main_menu();
    keys("Enter");
    press("Is this where you want to install Kelvane (Y/n)? ▒", "Escape");
    at_main_menu();
    EXPECT_EQ(file("KELVANE/ptsbull.bbs"), old_bulletin) << "a sysop who only looked";

    // New Installation twice over node 1, Doom under Kelvane at 25 and then at 40.
    for (int run = 0; run < 2; ++run) {
        keys("Enter");
        press("Is this where you want to install Kelvane (Y/n)? ▒", "y");
        answer("Name of BBS:", "Kelvane Test BBS");
        answer("Sysop's Name:", "Joe Sysop");
        answer("Drive & Path to drop file (e.g. c:\\tribbs):", "c:\\tribbs");
        node_settings("1", "38400");
        press("Continue with modification of your DOORS.MNU file (Y/n):", "y");
        // The first run meets a free door and asks for a batch name; the second finds Doom under
        // Kelvane and offers the original DOOM.BAT with the old price of 25.
        if (run == 0) {
            press("Door Name: Doom", "y");
            answer("Batchfile Name:", "PTS_DOOM.BAT");
            answer("# of Points:", "25");
        } else {
            press("Under Kelvane: runs DOOM.BAT for 25 points", "y");
            press("# of Points: 25", "BSpace BSpace");
            answer("# of Points:", "40");
        }
        press("Door Name: Trade Wars 2002", "n");
        press("Door Name: Legend of the Red Dragon", "n");
        press("Do you want to set up Kelvane on another node (y/N)?:", "n");
        at_main_menu();
    }
    // It must call DOOM.BAT. If the second run had taken the name from the installed menu,
    // PTS_DOOM.BAT would call itself.
    EXPECT_EQ(file("TRIBBS/PTS_DOOM.BAT"), batch("doorsys1.cfg", "40", "c:\\tribbs", "DOOM.BAT"));
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.MNU"),
              "TriBBS Door Menu\r\nD,Doom,PTS_DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\n"
              "D,Legend of the Red Dragon,LORD.BAT,5\r\n");
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.BAK"),
              "TriBBS Door Menu\r\nD,Doom,DOOM.BAT,10\r\nT,Trade Wars 2002,TW.BAT,20\r\n"
              "D,Legend of the Red Dragon,LORD.BAT,5\r\n")
        << "the backup still names the door's own batch file";
    // Both the old door's block and the price of 25 from the first run are gone.
    EXPECT_EQ(file("KELVANE/ptsbull.bbs"), bulletin_block({{"Doom", "40"}}));

    // An error stays on the screen until the sysop presses a key.
    keys("Down Enter");
    answer("Drive & Path to drop file (e.g. c:\\tribbs):", "c:\\tribbs");
    answer("IRQ Number for this node:", "4");
    // U is accepted as a key here; the error comes after the last question has been answered.
    press("Drop File Type:", "u");
    answer("Name of Door Program:", "Utility");
    answer("Name of Current Batch File:", "UTIL.BAT");
    answer("Minimum Security Level for Access to Door:", "10");
    answer("Name of New Batch File:", "PTS_UT.BAT");
    answer("Number of Points to Deduct:", "5");
    answer("     Node Number:", "1");
    ASSERT_TRUE(shows("No configuration file serves door type U")) << screen();
    // Looks again after a wait without any key, which shows that the message does not go away by
    // itself.
    std::this_thread::sleep_for(1500ms);
    EXPECT_NE(screen().find("No configuration file serves door type U"), std::string::npos);
    EXPECT_NE(screen().find("Press a key to go on."), std::string::npos);
    keys("Enter");
    press("Do you want to install another door?:", "n");
    at_main_menu();
    // The failed door leaves no batch file behind.
    EXPECT_FALSE(exists("TRIBBS/PTS_UT.BAT"));

    // Restore on a node that has no backup: exit 3, and the reason on the terminal after it.
    keys("Down Down Down Enter");
    // This test installed on node 1 alone, so node 2 has no DOORS.BAK.
    answer("Drive & Path node's main directory (e.g. c:\\tribbs):", "c:\\tribbs\\node2");
    ASSERT_TRUE(shows("PROGRAM-EXIT 3")) << screen();
    EXPECT_NE(screen().find("Kelinst: Unable to open input file nwork\\doors.bak"),
              std::string::npos)
        << screen();
    // The installer's screen must be gone while the reason above is visible, so the message has to
    // be printed after the screen is cleared.
    EXPECT_EQ(screen().find("Kelvane Installer"), std::string::npos) << screen();
    // The failed restore has not touched the menu.
    EXPECT_EQ(file("TRIBBS/NODE2/NWORK/DOORS.MNU"), kMenu2);
}

} // namespace
