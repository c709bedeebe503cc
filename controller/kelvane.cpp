// Kelvane's run, from the configuration file to the exit code for the door batch file.
#include "controller/kelvane.h"

#include "controller/points_rules.h"
#include "kit/bbsdata/board_files.h"
#include "kit/bbsdata/kit_startup.h"
#include "kit/bbsdata/share_io.h"
#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/dropfiles.h"
#include "kit/door/input.h"
#include "kit/door/output.h"
#include "kit/door/startup.h"
#include "kit/door/ui/slice.h"
#include "ledger/door_start.h"
#include "ledger/ledger.h"
#include "platform/charges_log.h"
#include "platform/console.h"

#include <cstdio>
#include <cstring>

namespace kelvane {

::points Caller;
std::int16_t Found;
std::int16_t deductpts;
char answer;
char dtmp[81];
char sorryfile[81];
char sorrytxt[61];
pc::FILE *ctl, *pts, *sorry;

std::int16_t PriceArgument(const char* text) {
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    std::uint32_t value = 0; // wraps as the 32-bit conversion does
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + std::uint32_t(*text - '0');
    if (negative) value = 0u - value;
    return std::int16_t(std::uint16_t(value & 0xFFFFu));
}

} // namespace kelvane

namespace {

using namespace kelvane;

// The decoration lines of every screen.
const char kSeparator[] = "\n           "
                          "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
                          "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
                          "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
                          "\xCD\xCD\xCD\xCD\xCD\xCD\xCD";
const char kTitleRule[] = "                            \xC4\xC4\xC4\xC4\xC4\xC4"
                          "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xC4\xC4\xC4\xC4\xC4\n";
static_assert(sizeof kSeparator - 1 == 1 + 11 + 58);
static_assert(sizeof kTitleRule - 1 == 28 + 6 + 11 + 5 + 1);

const char kBuiltInSorry[] =
    "           You currently do not have enough points to allow you to\n"
    "           access this door. Please post some \"meaningful\" messages\n"
    "           or perhaps upload some really good shareware programs and\n"
    "           try again later.\n";

void separator() {
    TDSetColor(9, 0);
    TDPuts(kSeparator);
}

// Before the door kit is up only the console's standard output can carry a message; the
// caller sees nothing and the batch file returns to the board. A message about a file is
// followed by the host file the drive map made of it, so that a wrong map can be seen.
int refuse_before_start(const char* format, const char* text, bool names_file = true) {
    pc::charges().outcome = "error";
    pc::printf("\n");
    pc::printf(format, text);
    pc::printf("\n");
    if (names_file) TDReportHostFile(text);
    pc::fcloseall();
    return KELVANE_RETURN_TO_BOARD;
}

// Once the kit is up, a run that cannot go on tells the caller (and the sysop's screen) and
// returns to the board: nothing has been charged and the ledger is as the run found it.
int give_up(const char* why) {
    pc::charges().outcome = "error";
    TDSetColor(12, 0);
    TDPrintf("\n\n           %s", why);
    TDPrintf("\n           No points were charged. Returning to %s .....\n", TDBBSName);
    if (pts) pc::fclose(pts);
    pts = nullptr;
    return KELVANE_RETURN_TO_BOARD;
}

// How a wait for the caller's key ended.
enum class Wait { key, lapsed, hung_up };

// Ends at a key from either side, when the run has lasted a minute, or at once when the
// caller's carrier is gone: a caller who hung up must not hold the node for the rest of the
// minute, and is never charged. Each turn gives the time slice back, so the wait costs no
// processor time, and a key ends the release at once.
Wait wait_for_key() {
    for (;;) {
        if (TDBaudRate != 0 && !TDCommIsCarrier()) return Wait::hung_up;
        if (TDKeyPressed() == 1) return Wait::key;
        if (TDTimeOn() >= 1) return Wait::lapsed;
        timeslice();
    }
}

void show_title() {
    TDClrScr();
    TDSetColor(13, 0);
    TDPuts("                                 Kelvane v10.0\xE1\n");
    TDSetColor(9, 0);
    TDPuts(kTitleRule);
    TDSetColor(5, 0);
    TDPuts("                      The TriBBS Door Points Controller\n");
}

// A new caller's start values, as the screen tells them; the line is appended next.
void start_new_caller(points& caller, const USERSDATA& user) {
    char name[sizeof caller.Name];
    std::snprintf(name, sizeof name, "%s", caller.Name); // the search left the caller's key
    separator();
    TDSetColor(3, 0);
    TDPrintf("\n              Initializing Point Totals...");
    TDSetColor(4, 0);
    TDPrintf("\n              %d", InitPts);
    TDSetColor(3, 0);
    TDPrintf(" Initial Points Awarded...");
    StartNewCaller(caller, name, user);
    TDPrintf("\n              Initializing Message / Upload / Download Counters...");
    caller.LastPostNumber = user.NumberOfMessagesPosted;
    caller.LastUploadNumber = user.NumberOfKBytesUploaded;
    caller.LastDownloadNumber = user.NumberOfKBytesDownloaded;
}

void show_statistics() {
    separator();
    TDSetColor(10, 0);
    TDPrintf("\n                          Statistics for :");
    TDSetColor(12, 0);
    TDPrintf(" %s", TDUserName);
    TDSetColor(10, 0);
    TDPrintf("\n            Messages Posted/Pts. Awarded :");
    TDSetColor(12, 0);
    TDPrintf(" %ld / %ld", long(Caller.LastPostNumber), long(ShownMessageAward(Caller, Found)));
    TDSetColor(10, 0);
    TDPrintf("\n           KBytes UL/DL/Net Pts. Awarded :");
    TDSetColor(12, 0);
    TDPrintf(" %ld / %ld / %ld", long(Caller.LastUploadNumber), long(Caller.LastDownloadNumber),
             long(ShownTransferAward(Caller, Found)));
    TDSetColor(10, 0);
    TDPrintf("\n                        Points Remaining :");
    TDSetColor(12, 0);
    TDPrintf(" %ld", long(Caller.PtsAvailable));
}

int closing() {
    TDSetColor(13, 0);
    TDPrintf("\n\n                            Loading Door program...");
    pc::fclose(pts);
    pts = nullptr;
    return KELVANE_START_DOOR;
}

int refusal() {
    pc::charges().end("refused", Caller.PtsAvailable);
    separator();
    TDSetColor(11, 0);
    TDPrintf("\n                 Sorry %s, This door requires", TDUserFirstName);
    TDSetColor(12, 0);
    TDPrintf(" %d", deductpts);
    TDSetColor(11, 0);
    TDPrintf(" points.\n\n");
    TDSetColor(3, 0);
    std::snprintf(sorryfile, sizeof sorryfile, "%s", "sorrypts.txt");
    sorry = fsopen(sorryfile, "rt", pc::SH_DENYNO);
    if (sorry) {
        for (int i = 0; i < 4; ++i) {
            if (!fsgets(sorrytxt, sizeof sorrytxt, sorry) || pc::feof(sorry)) break;
            TDPrintf("           %s", sorrytxt);
        }
        pc::fclose(sorry);
        sorry = nullptr;
    } else {
        TDPrintf("%s", kBuiltInSorry);
    }
    TDSetColor(9, 0);
    TDPuts(kSeparator + 1);
    TDSetColor(14, 0);
    TDPrintf("\n                       Press any key to continue...");
    if (wait_for_key() == Wait::key) TDGetch();
    pc::fclose(pts);
    pts = nullptr;
    return KELVANE_RETURN_TO_BOARD;
}

// The payment as it is written: the caller's line as the ledger holds it at that moment
// settled against the caller's USERS.DAT counters, clamped, less the price. When no other node
// has changed the line since the search this is exactly what the statistics showed; when one
// has (the caller on two nodes at once), both runs count.
void settle_and_pay(points* line, void* user) {
    SettleKnownCaller(*line, *static_cast<const USERSDATA*>(user));
    ClampPoints(*line);
    DeductPrice(*line, deductpts);
}

int offer(const USERSDATA& user) {
    separator();
    TDSetColor(10, 0);
    TDPrintf("\n                        This Door requires ");
    TDSetColor(12, 0);
    TDPrintf("%d ", deductpts);
    TDSetColor(10, 0);
    TDPrintf("points.");
    TDSetColor(13, 0);
    TDPrintf("\n                        Do you wish to continue (Y/n)?");
    const Wait waited = wait_for_key();
    if (waited == Wait::hung_up) {
        pc::charges().end("hung-up", Caller.PtsAvailable);
        pc::fclose(pts);
        pts = nullptr;
        return KELVANE_RETURN_TO_BOARD;
    }
    answer = waited == Wait::key ? char(TDGetch()) : 'N';
    if (answer == 'N' || answer == 'n') {
        pc::charges().end("declined", Caller.PtsAvailable);
        TDSetColor(11, 0);
        TDPrintf("\n\n                        Returning to %s .....", TDBBSName);
        pc::fclose(pts);
        pts = nullptr;
        return KELVANE_RETURN_TO_BOARD;
    }
    separator();
    TDSetColor(3, 0);
    TDPrintf("\n              Calculating new point totals...");
    TDPrintf("\n              Updating Message / Upload / Download Counters...");
    if (LedgerUpdateNumbers(pts, &Caller, settle_and_pay, const_cast<USERSDATA*>(&user)) != 1)
        return give_up(DoorStartMessage(DOOR_START_NOT_WRITTEN));
    pc::charges().end("paid", Caller.PtsAvailable);
    return closing();
}

} // namespace

int kelvane_main(int argc, char** argv) {
    pc::charges_log_begin("kelvane");
    // The batch file starts the door on every code below 99: whatever keeps the run from
    // serving the caller, the kits' start-up and board file failures included, returns to
    // the board with nothing charged.
    TDStartupExitCode = KELVANE_RETURN_TO_BOARD;
    TBErrorExitCode = KELVANE_RETURN_TO_BOARD;
    // Without its price the door would be free: a batch file that lost its third argument
    // returns the caller to the board.
    if (argc < 4)
        return refuse_before_start("*** ERROR: %s needs three arguments: configuration file, "
                                   "IRQ or LOCAL, and the door's price in points! ***",
                                   "Kelvane", false);
    switch (ReadPointsSettings(argv[1])) {
    case POINTS_SETTINGS_UNOPENED:
        return refuse_before_start("*** ERROR: Unable to open configuration file %s! ***", argv[1]);
    case POINTS_SETTINGS_LONG_PATH:
        return refuse_before_start(DoorStartMessage(DOOR_START_LONG_DIRECTORY), argv[1]);
    case POINTS_SETTINGS_MISSING:
        return refuse_before_start("*** ERROR: %s has no points settings on line 6! ***", argv[1]);
    default:
        break;
    }
    switch (int start = DoorsTmpPath(dtmp, sizeof dtmp)) {
    case DOOR_START_OK:
        break;
    case DOOR_START_LONG_DIRECTORY:
        return refuse_before_start(DoorStartMessage(start), argv[1]);
    default:
        return refuse_before_start(DoorStartMessage(start), dtmp);
    }

    TDInitialize(argc, argv);
    pc::charges().who(TDNode, TDUserName);
    std::snprintf(TDDoorName, sizeof TDDoorName, "%s", "Kelvane v10.0\xE1");
    show_title();

    TBSysDat2_Dat.OpenReadClose();
    std::snprintf(TBNode1sMainDirectory, sizeof TBNode1sMainDirectory, "%s",
                  TBSysDat2_Dat.Node1sMainDirectory());
    pts = LedgerOpen();
    if (!pts) return give_up(DoorStartMessage(DOOR_START_LEDGER_UNOPENED));
    deductpts = PriceArgument(argv[3]);
    pc::charges().price = deductpts;
    pc::rewind(pts);
    TBInitialize();
    if (int start = ReadCallerRecords(false); start != DOOR_START_OK)
        return give_up(DoorStartMessage(start));
    const USERSDATA& user = TBUsers_Dat.Data;

    if (int start = FindOrAddCaller(pts, TDUserName, user, &Caller, &Found, start_new_caller);
        start != DOOR_START_OK)
        return give_up(DoorStartMessage(start));
    Caller.LastPostNumber = user.NumberOfMessagesPosted;
    Caller.LastUploadNumber = user.NumberOfKBytesUploaded;
    Caller.LastDownloadNumber = user.NumberOfKBytesDownloaded;
    ClampPoints(Caller);
    pc::charges().before = Caller.PtsAvailable;

    show_statistics();
    if (IsExempt(user)) {
        separator();
        TDSetColor(12, 0);
        TDPrintf("\n            %s,", TDUserFirstName);
        TDSetColor(11, 0);
        TDPrintf(" no points are required for your security level");
        pc::charges().end("free", Caller.PtsAvailable);
        return closing();
    }
    if (IsRefused(Caller, deductpts)) return refusal();
    return offer(user);
}
