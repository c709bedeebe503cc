/*
 * Checks that the installer turns its settings into the right configuration files and batch file,
 * by comparing what lands on disk with text spelt out here. The functions under test take their
 * settings from global fields, so the fixture fills those as if they had been typed, and a test
 * changes a few of them before it calls a writer. The writers put their files in the current
 * directory, which a test therefore sets first. The prompts and the full disk run in a child
 * process, which keeps typed input and the file size limit away from the other tests.
 */
#include "installer/batch_files.h"
#include "installer/bulletin.h"
#include "installer/installer_state.h"
#include "platform/files.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/resource.h>

namespace {

using kel::test::ScratchDir;
using namespace kelinst;

// N is taken from the array itself, so a text too long for its field is cut to N - 1 characters
// and still ends in a zero byte.
template <std::size_t N> void set(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// The settings are globals that outlive a test, so SetUp gives them known values again, whatever
// the test before left there.
class BatchFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.mkdirs("kelvane");
        dir_.mkdirs("tribbs");
        dir_.boot();
        pc::setdisk(2);
        pc::chdir("C:\\");
        display = nullptr;
        set(nodecount, "1");
        set(irq, "4");
        set(baudrate, "38400");
        set(initpts, "100");
        set(mult, "5");
        set(mult2, "10");
        set(mult3, "20");
        set(exempt, "250");
        set(bbsname, "The Kelvane Test Board");
        set(sysop, "Sam Sysop");
        set(maindir, "c:\\tribbs");
        // Drives count from 0 for A, so 2 becomes C: in the batch file. drive goes with maindir,
        // the board's node, and olddrive with oldpath, where kelvane is run.
        drive = 2;
        set(oldpath, "C:\\KELVANE");
        olddrive = 2;
        doortype = 'D';
        set(doorname, "Doom");
        set(batchfile, "PTS_DOOM.BAT");
        set(security, "10");
        set(batchback, "DOOM.BAT");
        set(points, "25");
        // Emptied so that a name found here after writebatch() was put there by that call.
        configfile[0] = '\0';
    }
    void TearDown() override { close_bulletin(); }
    ScratchDir dir_;
};

// The batch file as the board's DOS runs it, spelt out with its CR LF line ends.
std::string batch_text(const std::string& install_drive, const std::string& install_dir,
                       const std::string& cfg, const std::string& irq_text, const std::string& pts,
                       const std::string& node_drive, const std::string& node_dir,
                       const std::string& door_batch) {
    // DOS takes "if errorlevel n" as true for n and above, so 99 has to be asked before 0: exit
    // code 99 goes to :bbs, and a lower one such as 0 goes to :rundoor, which runs the door's own
    // batch file.
    return install_drive + ":\r\ncd " + install_dir +
           "\r\necho off\r\nREM *** command line values: Kelvane.exe, Config. file, IRQ #, "
           "Pts_to_deduct\r\nkelvane " +
           cfg + " " + irq_text + " " + pts + "\r\n" + node_drive + ":\r\ncd " + node_dir +
           "\r\nif errorlevel 99 goto bbs\r\nif errorlevel 0 goto rundoor\r\n:rundoor\r\nREM put "
           "the name of the door batch file on the next line\r\n" +
           door_batch + "\r\n:bbs\r\nREM return to the BBS\r\nboard\r\n";
}

TEST_F(BatchFilesTest, SevenConfigurationFilesDifferOnlyInTheirFirstLine) {
    pc::chdir("C:\\KELVANE");
    set(maindir, "c:\\tribbs"); // typed as c:\tribbs\, one backslash already removed
    ASSERT_TRUE(writecfgfile());
    // The writer puts the trailing backslash back on maindir, and the last line joins initpts,
    // mult, mult2, mult3 and exempt with blanks.
    const std::string rest =
        "c:\\tribbs\\\r\nThe Kelvane Test Board\r\nSam Sysop\r\n38400\r\n100 5 10 20 250\r\n";
    // The digit in each name is nodecount. Name and keyword can differ: doorsys1.cfg starts with
    // GAP.
    const std::pair<const char*, const char*> files[] = {
        {"TRIBBS1.cfg", "TRIBBS"}, {"PCB1.cfg", "PCB"}, {"doorsys1.cfg", "GAP"}, {"SF1.cfg", "SF"},
        {"RBBS1.cfg", "RBBS"},     {"WC1.cfg", "WC"},   {"WWIV1.cfg", "WWIV"},
    };
    for (const auto& [name, keyword] : files)
        EXPECT_EQ(dir_.read(std::string("kelvane/") + name), std::string(keyword) + "\r\n" + rest)
            << name;
    // Counting also catches an eighth file or a work file left behind, which the comparisons by
    // name would miss.
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.host("kelvane")))
        count += e.is_regular_file();
    EXPECT_EQ(count, 7);
}

TEST_F(BatchFilesTest, ConfigurationFilesAreOverwrittenAndFailuresReported) {
    pc::chdir("C:\\KELVANE");
    // Longer than the new text, so bytes left over from the old file would show up in the size
    // below.
    dir_.write("kelvane/PCB1.cfg", std::string(500, 'x'));
    dir_.mkdirs("kelvane/SF1.cfg"); // cannot be created
    EXPECT_FALSE(writecfgfile());
    EXPECT_EQ(dir_.read("kelvane/PCB1.cfg").substr(0, 5), "PCB\r\n");
    // The two files differ in their keyword alone, and PCB is one letter shorter than RBBS.
    EXPECT_EQ(dir_.read("kelvane/PCB1.cfg").size(), dir_.read("kelvane/RBBS1.cfg").size() - 1);
    EXPECT_TRUE(dir_.exists("kelvane/WWIV1.cfg")); // the files after the failed one still come
}

TEST_F(BatchFilesTest, BatchFileRunsKelvaneThenTheDoorOrTheBoard) {
    pc::chdir("C:\\TRIBBS");
    open_bulletin(false);
    ASSERT_TRUE(writebatch());
    close_bulletin();
    EXPECT_EQ(dir_.read("tribbs/PTS_DOOM.BAT"), batch_text("C", "C:\\KELVANE", "doorsys1.cfg", "4",
                                                           "25", "C", "c:\\tribbs", "DOOM.BAT"));
    EXPECT_STREQ(configfile, "doorsys");
    // The door is listed only once its menu entry is in place too, which is the flow's step.
    std::string bulletin = dir_.read("tribbs/ptsbull.bbs");
    EXPECT_EQ(bulletin.find("Doom"), std::string::npos);
}

TEST_F(BatchFilesTest, EachDoorTypeNamesAConfigurationFileThatIsWritten) {
    pc::chdir("C:\\TRIBBS");
    set(nodecount, "2");
    set(irq, "3");
    set(points, "0"); // "0" still goes on the command line
    set(maindir, "d:\\bbs\\node2");
    drive = 3;
    set(oldpath, "C:\\KELVANE");
    // The batch file may spell a name in another case than writecfgfile() does, pcb against PCB;
    // DOS takes both as one name.
    const std::pair<char, const char*> types[] = {
        {'D', "doorsys2.cfg"}, {'P', "pcb2.cfg"},    {'R', "rbbs2.cfg"},
        {'S', "sf2.cfg"},      {'T', "tribbs2.cfg"}, {'W', "WC2.cfg"},
    };
    for (const auto& [type, cfg] : types) {
        SCOPED_TRACE(type);
        doortype = type;
        ASSERT_TRUE(writebatch());
        EXPECT_EQ(dir_.read("tribbs/PTS_DOOM.BAT"),
                  batch_text("C", "C:\\KELVANE", cfg, "3", "0", "D", "d:\\bbs\\node2", "DOOM.BAT"));
    }
}

TEST_F(BatchFilesTest, DoorTypesWithoutConfigurationFileGetNoBatchFile) {
    pc::chdir("C:\\TRIBBS");
    open_bulletin(false);
    for (char type : {'U', 'X', '1'}) {
        doortype = type;
        EXPECT_FALSE(writebatch()) << type;
    }
    set(batchfile, "NODIR\\X.BAT"); // cannot be created
    // Back to a type that works, so the failure can come from the batch file's path alone.
    doortype = 'D';
    EXPECT_FALSE(writebatch());
    close_bulletin();
    EXPECT_FALSE(dir_.exists("tribbs/PTS_DOOM.BAT"));
    EXPECT_FALSE(dir_.exists("tribbs/ptsbull.bbs")); // and no bulletin line
}

TEST(BatchFilesSettings, AreAskedInOrderAndCutToTheirWidths) {
    ScratchDir dir;
    const std::string typed = "1\n4\n38400\n100\n5\n10\n20\n250\n";
    // The child's globals are lost when it ends, so the comparison is made inside it and comes
    // back as the exit code.
    kel::test::ChildResult r = kel::test::run_with_input(typed, [&dir] {
        dir.boot();
        getcfgstat();
        std::string got = std::string(nodecount) + "|" + irq + "|" + baudrate + "|" + initpts +
                          "|" + mult + "|" + mult2 + "|" + mult3 + "|" + exempt;
        return got == "1|4|38400|100|5|10|20|250" ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
    // Each answer is echoed as it is typed, and Enter starts a new line.
    EXPECT_EQ(r.out, "\r Node Number: 1\r\n\r IRQ #  for this node's com port: 4\r\n"
                     "\r Locked Baud Rate (0 if not locked): 38400\r\n"
                     "\r Initial number of points to give each user: 100\r\n"
                     "\r Message Post -> Points Multiplication Factor: 5\r\n"
                     "\r Upload -> Points Multiplication Factor (per 100K): 10\r\n"
                     "\r Download -> Points Multiplication Factor (per 100K): 20\r\n"
                     "\r Minimum Sec. Level for Exemption from Kelvane: 250\r\n");

    // Every answer is longer than its field: node number and IRQ keep 2 characters (123 becomes
    // 12), the baud rate 6, the four point settings 5 and the level 4. The excess has to be
    // dropped up to Enter, or it would answer the next prompt.
    const std::string too_long = "123\n4567\n12345678\n123456\n123456\n123456\n123456\n12345\n";
    r = kel::test::run_with_input(too_long, [&dir] {
        dir.boot();
        getcfgstat();
        std::string got = std::string(nodecount) + "|" + irq + "|" + baudrate + "|" + initpts +
                          "|" + mult + "|" + mult2 + "|" + mult3 + "|" + exempt;
        return got == "12|45|123456|12345|12345|12345|12345|1234" ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0)
        << "each answer is cut to its field, the next line is the next answer";
}

// A settings answer that is not a number is asked again with the reason.
TEST(BatchFilesSettings, AreNumbersAskedAgainUntilTyped) {
    ScratchDir dir;
    // The empty line is refused and 1 is the node; x4 is refused and 4 is the IRQ; the next empty
    // line is refused and 0 is the baud rate; -5 counts as a number and becomes the initial
    // points. 100, 5, 10 and 20 fill the rest, and 250 is left unread.
    const std::string typed = "\n1\nx4\n4\n\n0\n-5\n100\n5\n10\n20\n250\n";
    kel::test::ChildResult r = kel::test::run_with_input(typed, [&dir] {
        dir.boot();
        if (!getcfgstat()) return 2;
        std::string got = std::string(nodecount) + "|" + irq + "|" + baudrate + "|" + initpts +
                          "|" + mult + "|" + mult2 + "|" + mult3 + "|" + exempt;
        return got == "1|4|0|-5|100|5|10|20" ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Please type a number"), std::string::npos);
    r = kel::test::run_with_input("1\n\x1b", [&dir] {
        dir.boot();
        return getcfgstat() ? 1 : 0; // Esc leaves
    });
    EXPECT_EQ(r.exit_code, 0);
}

// Kelinst's own batch files are known again by what they run: the door's own batch file behind
// them, and the price.
TEST_F(BatchFilesTest, KelvaneBatchFilesAreKnownWithTheirDoorAndPrice) {
    pc::chdir("C:\\TRIBBS");
    ASSERT_TRUE(writebatch());
    dir_.write("tribbs/DOOM.BAT", "doom\r\n");
    // A DOS name takes at most 8 + 1 + 3 characters, and the zero byte makes 13.
    char own[13], price[8];
    ASSERT_TRUE(read_kelvane_batch("PTS_DOOM.BAT", own, sizeof own, price, sizeof price));
    EXPECT_STREQ(own, "DOOM.BAT");
    EXPECT_STREQ(price, "25");
    EXPECT_FALSE(read_kelvane_batch("DOOM.BAT", own, sizeof own, price, sizeof price));
    EXPECT_FALSE(read_kelvane_batch("NONE.BAT", own, sizeof own, price, sizeof price));
    // A chain of two leads to the door's own; a file that runs itself leads nowhere.
    set(batchback, "PTS_DOOM.BAT");
    set(batchfile, "PTS_TWO.BAT");
    // PTS_TWO.BAT now runs PTS_DOOM.BAT, which runs DOOM.BAT, so the lookup has to take two steps.
    ASSERT_TRUE(writebatch());
    ASSERT_TRUE(own_batch_file("PTS_TWO.BAT", own, sizeof own));
    EXPECT_STREQ(own, "DOOM.BAT");
    // A batch file that does not run kelvane is the end of the chain and gives its own name.
    ASSERT_TRUE(own_batch_file("DOOM.BAT", own, sizeof own));
    EXPECT_STREQ(own, "DOOM.BAT");
    set(batchback, "PTS_SELF.BAT");
    set(batchfile, "PTS_SELF.BAT");
    ASSERT_TRUE(writebatch());
    EXPECT_FALSE(own_batch_file("PTS_SELF.BAT", own, sizeof own));
}

TEST(BatchFileNames, AreDos83NamesEndingInBat) {
    for (const char* good : {"PTS_DOOM.BAT", "a.bat", "12345678.Bat", "PTS-1.BAT"})
        EXPECT_TRUE(is_batch_name(good)) << good;
    // PTS_TRADEWARS has 13 characters before the dot, where 8 are allowed. A comma in a name would
    // also split the door's menu entry, whose fields are parted by commas.
    for (const char* bad : {"", ".BAT", "PTS_TRADEWAR", "PTS_TRADEWARS.BAT", "DOOM.EXE", "A B.BAT",
                            "A,B.BAT", "DIR\\A.BAT", "DOOM.BAT.BAT", "DOOM"})
        EXPECT_FALSE(is_batch_name(bad)) << bad;
}

// A full disk (the file size limit, with SIGXFSZ ignored as every program does): the files as
// they were stay whole, the step says it failed, and the installer lives on to say so.
TEST_F(BatchFilesTest, AFullDiskLeavesEveryFileAsItWas) {
    const std::string old_cfg = "TRIBBS\r\nc:\\old\\\r\nOld BBS\r\nOld\r\n0\r\n1 1 1 1 1\r\n";
    dir_.write("kelvane/TRIBBS1.cfg", old_cfg);
    const std::string old_batch = "old batch file, whole\r\n";
    dir_.write("tribbs/PTS_DOOM.BAT", old_batch);
    // The limit holds for the whole process, so it is set in a child; its exit codes 1 to 4 tell
    // which step went wrong.
    kel::test::ChildResult r = kel::test::run_with_input("", [this] {
        dir_.boot();
        pc::setdisk(2);
        // 60 bytes are too few for the new TRIBBS1.cfg: its lines take 8 + 12 + 24 + 11 + 7 + 17 =
        // 79 bytes, so the file cannot be written whole.
        rlimit limit{60, 60};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        pc::chdir("C:\\KELVANE");
        if (writecfgfile()) return 1;
        if (std::string(problem).find("Unable to create TRIBBS1.cfg") == std::string::npos)
            return 2;
        pc::chdir("C:\\TRIBBS");
        set(maindir, std::string(60, 'd')); // a batch text longer than the limit
        if (writebatch()) return 3;
        return std::string(problem).find("Unable to write batch file PTS_DOOM.BAT") !=
                       std::string::npos
                   ? 0
                   : 4;
    });
    EXPECT_EQ(r.signal, 0) << "SIGXFSZ must not end the installer";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir_.read("kelvane/TRIBBS1.cfg"), old_cfg);
    EXPECT_EQ(dir_.read("tribbs/PTS_DOOM.BAT"), old_batch);
    EXPECT_FALSE(dir_.exists("kelvane/PCB1.cfg")) << "no cut file is left";
    EXPECT_FALSE(dir_.exists("kelvane/KELINST.$$$"));
    EXPECT_FALSE(dir_.exists("tribbs/KELINST.$$$"));
}

} // namespace
