// The doors' shared step from the ledger's stream to the caller's line: found and settled, or
// added with the door's start values, or refused with the one text both doors show.
#include "ledger/door_start.h"

#include "ledger/ledger.h"
#include "ledger/settlement.h"
#include "tests/ledger/ledger_board.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>

namespace {

using kel::test::counters;
using kel::test::kLedger;
using kel::test::LedgerBoard;
using kel::test::line;

// A door's start values: 500 points and the board's counters.
void start_at_500(points& caller, const USERSDATA& user) {
    caller.PtsAvailable = 500;
    caller.LastPostNumber = user.NumberOfMessagesPosted;
    caller.LastUploadNumber = user.NumberOfKBytesUploaded;
    caller.LastDownloadNumber = user.NumberOfKBytesDownloaded;
}

TEST(DoorStart, FindsAndSettlesAKnownCallerOrAddsANewOneOrSaysWhyNot) {
    MessFactor = 2;
    ULFactor = 3;
    DLFactor = 1;
    const std::string ann = line("Ann Able", 10, 40, 1000, 500);
    struct Case {
        const char* what;
        std::string before;
        const char* name;
        int result;
        std::int16_t found;
        long pts;          // the record's points afterwards
        std::string after; // the ledger afterwards
        const char* message;
    } cases[] = {
        {"a known caller is settled, nothing written", ann, "Ann Able", DOOR_START_OK, 1,
         40 + 2 * 5 + 3 * 2 - 1 * 1, ann, ""},
        {"a new caller is added at once with the door's start values", ann, "Bo Brown",
         DOOR_START_OK, 0, 500, ann + line("Bo Brown", 15, 500, 1200, 600), ""},
        {"a damaged line under the name", "Ann Able  10 40 1000 500\r\n", "Ann Able",
         DOOR_START_LEDGER_DAMAGED, -1, 0, "Ann Able  10 40 1000 500\r\n",
         "Your line in the points ledger callers.pts is damaged; the sysop can mend it."},
        {"a name no line can carry", ann, "   ", DOOR_START_BAD_NAME, -1, 0, ann,
         "Your name cannot be kept in the points ledger."},
        {"a ledger of LF line ends", ann.substr(0, 68) + "\n", "Bo Brown",
         DOOR_START_LEDGER_UNREADABLE, -1, 0, ann.substr(0, 68) + "\n",
         "The points ledger callers.pts cannot be read just now."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LedgerBoard board;
        board.put(c.before);
        pc::FILE* pts = LedgerOpen(kLedger);
        ASSERT_NE(pts, nullptr);
        points caller{};
        std::int16_t found = -1;
        const USERSDATA user = counters(15, 1200, 600);
        EXPECT_EQ(FindOrAddCaller(pts, c.name, user, &caller, &found, start_at_500), c.result);
        EXPECT_STREQ(DoorStartMessage(c.result), c.message);
        EXPECT_EQ(found, c.found);
        if (c.result == DOOR_START_OK) {
            EXPECT_EQ(caller.PtsAvailable, c.pts);
            EXPECT_EQ(caller.LastPostNumber, 15);
        }
        pc::fclose(pts);
        EXPECT_EQ(board.get(), c.after);
    }
}

// A new line that cannot be written (a file size limit at the ledger's end) is not added, and
// the door is told so; the ledger is as it was.
TEST(DoorStart, ANewCallerWhoseLineCannotBeWrittenIsNotAdded) {
    LedgerBoard board;
    const std::string ann = line("Ann Able", 10, 40, 1000, 500);
    board.put(ann);
    kel::test::ChildResult r = kel::test::run_with_input("", [size = ann.size()] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit fsize{rlim_t(size), rlim_t(size)};
        if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) return 10;
        pc::FILE* pts = LedgerOpen(kLedger);
        points caller{};
        std::int16_t found = -1;
        return FindOrAddCaller(pts, "Bo Brown", counters(1, 2, 3), &caller, &found, start_at_500);
    });
    EXPECT_EQ(r.exit_code, DOOR_START_NOT_ADDED);
    EXPECT_STREQ(DoorStartMessage(DOOR_START_NOT_ADDED),
                 "A new line could not be added to the points ledger.");
    EXPECT_EQ(board.get(), ann);
}

} // namespace
