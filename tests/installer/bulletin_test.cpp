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
    dir_.write("ptsbull.bbs", "an older bulletin, longer than the new one will be");
    open_bulletin(false);
    line("Doom", "25");
    line(std::string(39, 'a'), "7");
    line(std::string(40, 'b'), "1000"); // the widest name a door entry holds: no blank left
    close_bulletin();
    EXPECT_EQ(dir_.read("ptsbull.bbs"), kHeader + "\tDoom" + std::string(36, ' ') + "\t25\r\n" +
                                            "\t" + std::string(39, 'a') + " \t7\r\n" + "\t" +
                                            std::string(40, 'b') + "\t1000\r\n");
}

TEST_F(BulletinTest, EveryOpeningForAddingAppendsABlockWithItsHeader) {
    open_bulletin(true); // created when missing
    line("One", "5");
    close_bulletin();
    open_bulletin(true);
    close_bulletin(); // a block may hold no door at all
    open_bulletin(true);
    line("Two", "0");
    close_bulletin();
    const std::string one = "\tOne" + std::string(37, ' ') + "\t5\r\n";
    const std::string two = "\tTwo" + std::string(37, ' ') + "\t0\r\n";
    EXPECT_EQ(dir_.read("ptsbull.bbs"), kHeader + one + kHeader + kHeader + two);
}

TEST_F(BulletinTest, ABulletinThatCannotBeOpenedTakesNoLines) {
    dir_.mkdirs("ptsbull.bbs"); // a directory in the way
    open_bulletin(false);
    EXPECT_EQ(display, nullptr);
    line("Doom", "25"); // must not write through a stream that is not open
    close_bulletin();
    EXPECT_TRUE(std::filesystem::is_directory(dir_.host("ptsbull.bbs")));
}

} // namespace
