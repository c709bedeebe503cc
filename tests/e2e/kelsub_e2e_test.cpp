// Kelsub as separate processes on the sample board (tests/fixtures/make_board.py): the access
// run at log-on for the caller on a pseudo-terminal (the sysop's console in tmux), the board's
// own change of the caller's time for today, then the deduction run at log-off on the same
// node. The board's files, the ledger and the .who file are compared byte for byte.
#include "tests/support/door_in_tmux.h"
#include "tests/support/shell.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/wait.h>

namespace {

using kel::test::shell_quoted;

std::string ledger_line(const std::string& name, long posts, long points, long up, long down) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-40s%6ld%6ld%8ld%8ld\r\n", name.c_str(), posts, points, up,
                  down);
    return buf;
}

// Little-endian 16-bit value at `at` in a string of file bytes.
void put16(std::string& bytes, std::size_t at, int v) {
    bytes.at(at) = char(v & 0xFF);
    bytes.at(at + 1) = char((unsigned(v) >> 8) & 0xFF);
}

constexpr std::size_t kJohnTimeForToday = 1024 + 412; // record 2 of USERS.DAT
constexpr std::size_t kDoorsTimeLeft = 0;

class KelsubRuns : public kel::test::DoorInTmux {
  protected:
    void SetUp() override {
        DoorInTmux::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        root_ = drive_.root();
        ASSERT_TRUE(kel::test::make_sample_board(root_));
        // Node 1, where John Smith (45 minutes for today and for this call) is on line.
        put("KELVANE/SUB1.CFG", "TRIBBS\r\nC:\\TRIBBS\\\r\nKelvane Test BBS\r\nJoe "
                                "Sysop\r\n0\r\nA 50 2 3 1 100\r\n");
        put("KELVANE/OFF1.CFG", "TRIBBS\r\nC:\\TRIBBS\\\r\nKelvane Test BBS\r\nJoe "
                                "Sysop\r\n0\r\nB 0 0 0 0 0\r\n");
    }
    void put(const std::string& rel, const std::string& bytes) {
        std::ofstream(root_ / rel, std::ios::binary) << bytes;
    }
    std::string file(const std::string& rel) const {
        std::ifstream f(root_ / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::string in_installation_directory() const {
        return "cd " + shell_quoted((root_ / "KELVANE").string()) + " && ";
    }
    // A run without a caller's line or console, as a log-off batch file makes it; its exit
    // code, or -1.
    int run_quietly(const std::string& args) {
        std::string cmd = in_installation_directory() + drive_.environment("") +
                          " PC_CONSOLE=none timeout 60 " KEL_BIN_DIR "/kelsub " + args +
                          " </dev/null >/dev/null";
        int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::filesystem::path root_; // drive C:, the sample board
    std::optional<kel::test::RemoteCaller> caller_{std::in_place};
};

TEST_F(KelsubRuns, TheAccessRunCapsTheTimesAndTheDeductionRunTakesTheMinutesUsed) {
    // 20 points in the ledger, and 7 more for what John Smith did since: 27, below both times.
    const std::string joe = ledger_line("Joe Sysop", 300, 1000, 20000, 1000);
    const std::string bob = ledger_line("Bob Brown", 4, 3, 0, 150);
    put("KELVANE/callers.pts", joe + ledger_line("John Smith", 17, 20, 1051, 650) + bob);
    std::string users = file("TRIBBS/MWORK/USERS.DAT");
    std::string doors = file("TRIBBS/NWORK/DOORS.TMP");

    ASSERT_FALSE(caller_->path().empty());
    start_door(KEL_BIN_DIR "/kelsub",
               in_installation_directory() + drive_.environment(caller_->path()),
               "'C:\\KELVANE\\SUB1.CFG'");
    ASSERT_TRUE(caller_->saw("Press any key to continue...")) << caller_->received();
    ASSERT_TRUE(shows("Press any key to continue...")) << screen();
    std::string local = screen();
    EXPECT_NE(local.find("Kelsub Update Screen"), std::string::npos) << local;
    EXPECT_NE(local.find("27 minutes of access remaining."), std::string::npos) << local;
    EXPECT_NE(local.find("John, You have very few points left."), std::string::npos) << local;
    kel::test::VtScreen remote = kel::test::vt_screen("cp437", caller_->received(), root_);
    EXPECT_EQ(remote.row(1).substr(29, 20), "Kelsub Update Screen");
    EXPECT_EQ(remote.attribute(1, 30), 0x4F) << "white on red";
    std::string rows;
    for (int r = 1; r <= 25; ++r)
        rows += remote.row(r) + "\n";
    EXPECT_NE(rows.find("27 minutes remaining today"), std::string::npos) << rows;
    EXPECT_NE(rows.find("27 minutes remaining on this call."), std::string::npos) << rows;
    caller_->type("\r");
    ASSERT_TRUE(shows("DOOR-EXIT 1", 30)) << screen();

    EXPECT_EQ(file("KELVANE/callers.pts"),
              joe + ledger_line("John Smith", 20, 27, 1250, 900) + bob);
    put16(users, kJohnTimeForToday, 27);
    put16(doors, kDoorsTimeLeft, 27);
    EXPECT_EQ(file("TRIBBS/MWORK/USERS.DAT"), users);
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.TMP"), doors);
    EXPECT_EQ(file("KELVANE/1.who"), "2 27");

    // The board takes off the 12 minutes the caller spent on line.
    put16(users, kJohnTimeForToday, 15);
    put("TRIBBS/MWORK/USERS.DAT", users);

    EXPECT_EQ(run_quietly("'C:\\KELVANE\\OFF1.CFG' 1"), 30);
    EXPECT_EQ(file("KELVANE/callers.pts"),
              joe + ledger_line("John Smith", 20, 15, 1250, 900) + bob);
    EXPECT_EQ(file("TRIBBS/MWORK/USERS.DAT"), users);
    EXPECT_EQ(file("TRIBBS/NWORK/DOORS.TMP"), doors);
    EXPECT_FALSE(std::filesystem::exists(root_ / "KELVANE" / "1.who"));

    // A second log-off without an access run finds no .who file and changes nothing.
    EXPECT_EQ(run_quietly("'C:\\KELVANE\\OFF1.CFG' 1"), 1);
    EXPECT_EQ(file("KELVANE/callers.pts"),
              joe + ledger_line("John Smith", 20, 15, 1250, 900) + bob);
}

} // namespace
