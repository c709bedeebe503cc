/*
 * Checks the door bulletin ptsbull.bbs byte for byte as it is opened, given a line for each door,
 * and saved or closed. Opening it and adding lines leave an existing file alone; the file changes
 * at save_bulletin() or close_bulletin(), and then only if a door was listed. Name and price reach
 * write_bulletin_line() through the globals doorname and points, while change_bulletin_lines()
 * works on a bulletin already on disk.
 */
#include "installer/bulletin.h"
#include "installer/installer_state.h"
#include "platform/files.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using kel::test::ScratchDir;
using namespace kelinst;

// The header as stored, line ends as CR LF, spelt out here.
const std::string kHeader = "\r\n\r\n\t\t\t@X0DPoints Summary for Door Usage\r\n\r\n@X0B\tProgram"
                            "\t\t\t\t\t\tPoints Req'd\r\n\t" +
                            std::string(60, '\xC4') + "\r\n\r\n@X0E";

class BulletinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.boot();
        pc::setdisk(2);
        pc::chdir("C:\\");
        display = nullptr;
    }
    void TearDown() override { close_bulletin(); }
    void line(const std::string& name, const char* pts) {
        std::snprintf(doorname, sizeof doorname, "%s", name.c_str());
        std::snprintf(points, sizeof points, "%s", pts);
        write_bulletin_line();
    }
    ScratchDir dir_;
};

TEST_F(BulletinTest, NewBulletinHoldsHeaderAndDoorLines) {
    // Opening with false replaces the bulletin, so nothing of this text may remain.
    dir_.write("ptsbull.bbs", "an older bulletin, longer than the new one will be");
    open_bulletin(false);
    line("Doom", "25");
    // Names are padded to 40 columns before the tab: Doom gets 36 blanks, and these 39 letters get
    // one.
    line(std::string(39, 'a'), "7");
    line(std::string(40, 'b'), "1000"); // the widest name a door entry holds: no blank left
    close_bulletin();
    EXPECT_EQ(dir_.read("ptsbull.bbs"), kHeader + "\tDoom" + std::string(36, ' ') + "\t25\r\n" +
                                            "\t" + std::string(39, 'a') + " \t7\r\n" + "\t" +
                                            std::string(40, 'b') + "\t1000\r\n");
}

TEST_F(BulletinTest, EveryOpeningForAddingThatListsADoorAppendsABlockWithItsHeader) {
    open_bulletin(true); // created when missing
    line("One", "5");
    close_bulletin();
    open_bulletin(true);
    close_bulletin(); // a block that lists no door is not written
    open_bulletin(true);
    line("Two", "0");
    close_bulletin();
    const std::string one = "\tOne" + std::string(37, ' ') + "\t5\r\n";
    const std::string two = "\tTwo" + std::string(37, ' ') + "\t0\r\n";
    EXPECT_EQ(dir_.read("ptsbull.bbs"), kHeader + one + kHeader + two);
}

TEST_F(BulletinTest, NothingIsWrittenBeforeTheDoorIsInPlace) {
    const std::string old = kHeader + "\tOld" + std::string(37, ' ') + "\t9\r\n";
    dir_.write("ptsbull.bbs", old);
    open_bulletin(false); // New Installation: the old bulletin stays until a node is done
    EXPECT_EQ(dir_.read("ptsbull.bbs"), old);
    line("Doom", "25");
    // The line is held back until save_bulletin(), so an installation that stops here keeps its
    // old bulletin.
    EXPECT_EQ(dir_.read("ptsbull.bbs"), old);
    ASSERT_TRUE(save_bulletin());
    EXPECT_EQ(dir_.read("ptsbull.bbs"), kHeader + "\tDoom" + std::string(36, ' ') + "\t25\r\n");
}

TEST_F(BulletinTest, DeletedAndRenamedDoorsChangeTheirLines) {
    const std::string doom = "\tDoom" + std::string(36, ' ') + "\t25\r\n";
    const std::string doom30 = "\tDoom" + std::string(36, ' ') + "\t30\r\n";
    const std::string tw = "\tTrade Wars" + std::string(30, ' ') + "\t5\r\n";
    dir_.write("ptsbull.bbs", kHeader + doom + tw + kHeader + doom30);
    // Name and price must both match: Doom at 25 goes, Doom at 30 stays. A null new name deletes
    // the line.
    ASSERT_TRUE(change_bulletin_lines("Doom", "25", nullptr)); // the other node's Doom stays
    EXPECT_EQ(dir_.read("ptsbull.bbs"), kHeader + tw + kHeader + doom30);
    // The new name is padded afresh, 15 characters and 25 blanks, so the price keeps its column.
    ASSERT_TRUE(change_bulletin_lines("Trade Wars", "5", "Trade Wars 2002"));
    EXPECT_EQ(dir_.read("ptsbull.bbs"),
              kHeader + "\tTrade Wars 2002" + std::string(25, ' ') + "\t5\r\n" + kHeader + doom30);
    // No line matches, and that still counts as success.
    ASSERT_TRUE(change_bulletin_lines("Nowhere", "1", nullptr));
}

TEST_F(BulletinTest, ABulletinThatCannotBeOpenedTakesNoLines) {
    dir_.mkdirs("ptsbull.bbs"); // a directory in the way
    open_bulletin(false);
    // display stays null after a failed open, and the two calls below have to cope with that.
    EXPECT_EQ(display, nullptr);
    line("Doom", "25"); // must not write through a stream that is not open
    close_bulletin();
    EXPECT_TRUE(std::filesystem::is_directory(dir_.host("ptsbull.bbs")));
}

} // namespace
