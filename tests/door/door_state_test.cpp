/*
 * Checks the globals that a door's functions share, the elapsed-time clock, the two-row status
 * line and the line reader, by setting the globals directly and looking at the result. The clock
 * and status tests boot a test machine whose clock they can move, store a start time in timeonh,
 * timeonm and timeons, then set a later time before calling the kit. The status tests compare
 * whole screen rows against a row built by layout. The reader tests open a file into gfile, put
 * its name in gfilename, and read it piece by piece through gline.
 */
#include "kit/door/door_state.h"

#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/video.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/screen_cells.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using kel::test::ScratchDir;
using kel::test::screen_cell;
using kel::test::screen_row;

// An 80-column row of blanks with texts placed at their first columns.
std::string layout(std::initializer_list<std::pair<int, const char*>> texts) {
    // Columns count from 1, so a text at column 33 starts at index 32. A text must end by column
    // 80; a longer one would make the string grow and no row could match it.
    std::string s(80, ' ');
    for (auto [column, text] : texts)
        s.replace(std::size_t(column - 1), std::strlen(text), text);
    return s;
}

// Runs without any setup, so it must see the globals before another test in the same process
// assigns them.
TEST(DoorState, GlobalsStartWithTheirInitialValues) {
    for (const char* text : {TDUserName, TDUserFirstName, TDAlias, TDCityState, TDPhoneNumber,
                             TDBBSName, TDSysopName, TDDoorName, doorfilepath})
        EXPECT_STREQ(text, "");
    EXPECT_EQ(TDSecurityLevel, 0);
    EXPECT_EQ(TDMinutesLeft, 60);
    EXPECT_EQ(TDAnsiColor, 1);
    EXPECT_EQ(TDNode, 1);
    EXPECT_EQ(TDErrorCorrecting, 0);
    EXPECT_EQ(TDBaudRate, 0);
    EXPECT_EQ(TDLockedBaudRate, 0);
    EXPECT_EQ(TDSerialPort, 0);
    EXPECT_EQ(TDNonStandardIRQ, 0);
    EXPECT_EQ(TDFOSSIL, 0);
    EXPECT_EQ(TDDropToDOS, nullptr);
    EXPECT_EQ(statusline, 1);
    EXPECT_EQ(help, 0);
    EXPECT_EQ(chat, 0);
    EXPECT_EQ(timeonh + timeonm + timeons, 0);
    EXPECT_EQ(gfile, nullptr);
    // 80 characters and the closing NUL; the two 256-byte buffers below hold 255 and a NUL in the
    // same way.
    EXPECT_EQ(sizeof TDUserName, 81u);
    EXPECT_EQ(sizeof gline, 256u);
    EXPECT_EQ(sizeof gfilename, 256u);
}

struct ClockCase {
    const char* name;
    int start_h, start_m, start_s;
    int now_h, now_m, now_s;
    int time_on;
};

class DoorClock : public ::testing::TestWithParam<ClockCase> {};

// The start time goes straight into the globals and the machine's clock gives the present, so each
// case fixes both ends of the interval.
TEST_P(DoorClock, CountsWholeMinutesSinceTheStartAcrossOneMidnight) {
    const ClockCase& c = GetParam();
    pc::FakeTime& clock = kel::test::boot_test_machine();
    timeonh = std::int16_t(c.start_h);
    timeonm = std::int16_t(c.start_m);
    timeons = std::int16_t(c.start_s);
    pc::LocalTime now;
    now.hour = c.now_h;
    now.minute = c.now_m;
    now.second = c.now_s;
    clock.set_local_time(now);
    TDMinutesLeft = 60;
    EXPECT_EQ(TDTimeOn(), c.time_on);
    // Time left is the allowance less the time on, with no floor at zero: 75 minutes on out of 60
    // leaves -15.
    EXPECT_EQ(TDTimeLeft(), 60 - c.time_on);
}

// Part minutes are dropped: 30 minutes 59 seconds counts as 30. From 23:58:00 to 00:03:30 is five
// and a half minutes, so 5, where a plain subtraction would go negative.
INSTANTIATE_TEST_SUITE_P(
    Times, DoorClock,
    ::testing::Values(ClockCase{"JustStarted", 10, 0, 0, 10, 0, 0, 0},
                      ClockCase{"OneSecondBeforeTheMinute", 10, 0, 0, 10, 30, 59, 30},
                      ClockCase{"OnTheMinute", 10, 0, 0, 10, 31, 0, 31},
                      ClockCase{"AcrossMidnight", 23, 58, 0, 0, 3, 30, 5},
                      ClockCase{"OverstayedGoesNegative", 9, 0, 0, 10, 15, 0, 75}),
    [](const auto& info) { return std::string(info.param.name); });

class StatusLine : public ::testing::Test {
  protected:
    // Boots at 10:00:00 and then moves the clock to 10:05:10, which gives 5 minutes on and, from
    // an allowance of 45, 40 left. The screen has to be initialized before it can be filled.
    void SetUp() override {
        pc::LocalTime start;
        start.hour = 10;
        pc::FakeTime& clock = kel::test::boot_test_machine(pc::Wiring::detached(), start);
        UIInitialize();
        // A filler letter in an attribute unlike the status line's makes any cell that was drawn,
        // or wrongly left undrawn, stand out.
        UIFill(1, 1, 25, 80, 'x', 0x1F);
        timeonh = 10;
        pc::LocalTime now = start;
        now.minute = 5;
        now.second = 10;
        clock.set_local_time(now);
        std::strcpy(TDUserName, "JOHN SMITH");
        std::strcpy(TDDoorName, "FOURTEEN CHARS");
        TDSecurityLevel = 50;
        TDMinutesLeft = 45;
        // A position away from the status rows, so that expect_cursor_back notices a cursor left
        // where the drawing ended.
        UICursorMove(7, 12);
        UICursorOn();
    }
    void expect_cursor_back() {
        EXPECT_EQ(UICursorRow(), 7);
        EXPECT_EQ(UICursorColumn(), 12);
        EXPECT_EQ(UIIsCursorOn(), 1);
    }
    // Both status rows must carry the attribute across their full width, blanks included, while
    // the row just above keeps its text and, in its first cell, its colour.
    void expect_status_attribute() {
        for (int r = 24; r <= 25; ++r)
            for (int c = 1; c <= 80; ++c)
                ASSERT_EQ(screen_cell(r, c)[1], 0x70) << r << "," << c;
        EXPECT_EQ(screen_row(23), std::string(80, 'x')) << "door text is left alone";
        EXPECT_EQ(screen_cell(23, 1)[1], 0x1F);
    }
};

TEST_F(StatusLine, NormalFormPlacesTheCallersData) {
    struct Case {
        std::int32_t baud;
        std::int16_t fossil;
        const char* rate;
    };
    // A rate of 0 reads as local whatever TDFOSSIL holds; with any other rate tested, TDFOSSIL set
    // to 1 adds the F.
    for (Case c : {Case{2400, 1, "(2400F)"}, Case{0, 0, "(LOCAL)"}, Case{0, 1, "(LOCAL)"},
                   Case{19200, 0, "(19200)"}}) {
        TDBaudRate = c.baud;
        TDFOSSIL = c.fossil;
        TDStatusLine();
        EXPECT_EQ(screen_row(24),
                  layout({{2, "JOHN SMITH"}, {33, "FOURTEEN CHARS"}, {66, "Time On  :   5"}}));
        // The rate text is centred on column 55, with the half length rounded down.
        int rate_column = 55 - int(std::strlen(c.rate)) / 2;
        EXPECT_EQ(screen_row(25), layout({{2, "Security Level: 50"},
                                          {33, "[HOME] For Help"},
                                          {rate_column, c.rate},
                                          {66, "Time Left:  40"}}))
            << c.rate;
        expect_status_attribute();
        expect_cursor_back();
    }
    EXPECT_EQ(55 - 7 / 2, 52); // seven-character rate texts start at column 52
}

// The help global picks the form at each call, so clearing it and drawing again must bring the
// caller's data back over the key list.
TEST_F(StatusLine, HelpFormShowsTheSysopKeys) {
    help = 1;
    TDStatusLine();
    EXPECT_EQ(screen_row(24), layout({{2, "[F6] Take 5 Minutes"},
                                      {30, "[ALT]+[D] Drop To DOS"},
                                      {65, "[F9] Quit Door"}}));
    EXPECT_EQ(screen_row(25), layout({{2, "[F7] Give 5 Minutes"}, {30, "[F10] Chat Mode"}}));
    expect_status_attribute();
    expect_cursor_back();
    help = 0;
    TDStatusLine();
    EXPECT_EQ(screen_row(24).substr(1, 10), "JOHN SMITH");
}

// An empty door name leaves its columns blank rather than showing the filler.
TEST_F(StatusLine, EmptyDoorNameAndHiddenCursorBeforehand) {
    TDDoorName[0] = '\0';
    UICursorOff();
    TDStatusLine();
    EXPECT_EQ(screen_row(24), layout({{2, "JOHN SMITH"}, {66, "Time On  :   5"}}));
    EXPECT_EQ(UIIsCursorOn(), 1) << "drawing ends with the cursor shown";
}

// The filler must survive in both rows, and so must the old attribute in the last cell.
TEST_F(StatusLine, SwitchedOffDrawsNothing) {
    statusline = 0;
    TDStatusLine();
    EXPECT_EQ(screen_row(24), std::string(80, 'x'));
    EXPECT_EQ(screen_row(25), std::string(80, 'x'));
    EXPECT_EQ(screen_cell(25, 80)[1], 0x1F);
}

class ReadLine : public ::testing::Test {
  protected:
    void SetUp() override { dir.boot(); }
    // TDReadLine takes no arguments: it reads from gfile and names gfilename in its error message,
    // so both must be set.
    void open_file(const std::string& bytes) {
        dir.write("DOOR.CFG", bytes);
        std::strcpy(gfilename, "C:\\DOOR.CFG");
        gfile = pc::fopen(gfilename, "r");
        ASSERT_NE(gfile, nullptr);
    }
    ScratchDir dir;
};

// The long line has 300 characters and gline has room for 255, so one read returns 255 and the
// next the remaining 45. The E at index 254 proves that no character is lost or repeated at the
// cut.
TEST_F(ReadLine, ReturnsLinesWithoutTheirLineFeedAndSplitsLongOnes) {
    std::string long_line(300, 'L');
    long_line[254] = 'E'; // the last character of the first piece
    open_file("GAP\r\n\r\n" + long_line + "\r\nlast");
    EXPECT_STREQ(TDReadLine(), "GAP");
    EXPECT_STREQ(TDReadLine(), "");
    char* first = TDReadLine();
    // The result is gline itself, so the next read overwrites it; the first piece is therefore
    // checked before reading on.
    EXPECT_EQ(first, gline);
    EXPECT_EQ(std::strlen(first), 255u);
    EXPECT_EQ(first[254], 'E');
    EXPECT_EQ(std::string(TDReadLine()), std::string(45, 'L'));
    EXPECT_STREQ(TDReadLine(), "last");
}

TEST_F(ReadLine, ReadingPastTheEndReportsTheFileAndEndsWithCodeOne) {
    open_file("only line\r\n");
    TDReadLine();
    std::string out = dir.host("stdout.txt").string();
    // The read ends the process, so it runs in a child. The death test matches only standard
    // error, so descriptor 1 is sent to a file that the parent reads afterwards.
    EXPECT_EXIT(
        {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            TDReadLine();
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(
        dir.read("stdout.txt"),
        kel::test::with_host_file("\xFE Error reading file: C:\\DOOR.CFG!\n\a\a", dir.root()));
}

} // namespace
