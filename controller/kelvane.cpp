// Kelvane's run, from the configuration file to the exit code for the door batch file.
#include "controller/kelvane.h"

#include "controller/ledger.h"
#include "controller/points_rules.h"
#include "kit/bbsdata/board_files.h"
#include "kit/bbsdata/kit_startup.h"
#include "kit/bbsdata/share_io.h"
#include "kit/door/door_state.h"
#include "kit/door/input.h"
#include "kit/door/output.h"
#include "kit/door/startup.h"
#include "kit/door/ui/slice.h"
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
// caller sees nothing and the batch file returns to the board.
int refuse_before_start(const char* format, const char* text) {
    pc::charges().outcome = "error";
    pc::printf(format, text);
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

// Record n of a board file, when the file holds it. The record reads of the data kit wait
// out a record that is not there; here the caller simply cannot be identified.
template <class File> bool read_existing(File& file, std::int32_t n) {
    file.Open();
    bool there = n >= 1 && n <= file.Length();
    int ok = there ? static_cast<DATAFILE<decltype(file.Data)>&>(file).Read(n) : 0;
    file.Close();
    return ok != 0;
}

// Ends at a key from either side or when the run has lasted a minute; true when a key waits.
// Each turn gives the time slice back, so the wait costs no processor time, and a key ends the
// release at once.
bool wait_for_key() {
    while (TDKeyPressed() != 1 && TDTimeOn() < 1)
        timeslice();
    return TDKeyPressed() == 1;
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

// The new caller's line, appended at once with the start values. False when the ledger
// refused it (nothing was added then).
bool add_new_caller(const USERSDATA& user) {
    char name[sizeof Caller.Name];
    std::snprintf(name, sizeof name, "%s", Caller.Name); // the search left the caller's key
    separator();
    TDSetColor(3, 0);
    TDPrintf("\n              Initializing Point Totals...");
    TDSetColor(4, 0);
    TDPrintf("\n              %d", InitPts);
    TDSetColor(3, 0);
    TDPrintf(" Initial Points Awarded...");
    StartNewCaller(Caller, name, user);
    TDPrintf("\n              Initializing Message / Upload / Download Counters...");
    Caller.LastPostNumber = user.NumberOfMessagesPosted;
    Caller.LastUploadNumber = user.NumberOfKBytesUploaded;
    Caller.LastDownloadNumber = user.NumberOfKBytesDownloaded;
    return LedgerAppend(pts, &Caller) == 1;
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
    if (wait_for_key()) TDGetch();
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
    answer = wait_for_key() ? char(TDGetch()) : 'N';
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
        return give_up("Your points could not be written to the points ledger.");
    pc::charges().end("paid", Caller.PtsAvailable);
    return closing();
}

} // namespace

// Line 2's directory leaves no room for the path of DOORS.TMP: a cut path would name another
// file.
constexpr char kLongDirectory[] =
    "\n*** ERROR: The node's directory on line 2 of %s is too long! ***\n";

int kelvane_main(int argc, char** argv) {
    pc::charges_log_begin("kelvane");
    // Without its price the door would be free: a batch file that lost its third argument
    // returns the caller to the board.
    if (argc < 4)
        return refuse_before_start("\n*** ERROR: %s needs three arguments: configuration file, "
                                   "IRQ or LOCAL, and the door's price in points! ***\n",
                                   "Kelvane");
    switch (ReadPointsSettings(argv[1])) {
    case POINTS_SETTINGS_UNOPENED:
        return refuse_before_start("\n*** ERROR: Unable to open configuration file %s! ***\n",
                                   argv[1]);
    case POINTS_SETTINGS_LONG_PATH:
        return refuse_before_start(kLongDirectory, argv[1]);
    default:
        break;
    }
    const std::size_t dir_length = std::strlen(TBNodesMainDirectory);
    const bool ends_in_backslash = dir_length > 0 && TBNodesMainDirectory[dir_length - 1] == '\\';
    const int dtmp_length =
        std::snprintf(dtmp, sizeof dtmp, "%s%s", TBNodesMainDirectory,
                      ends_in_backslash ? "NWORK\\DOORS.TMP" : "\\NWORK\\DOORS.TMP");
    if (dtmp_length < 0 || std::size_t(dtmp_length) >= sizeof dtmp)
        return refuse_before_start(kLongDirectory, argv[1]);
    if (!TBFileExist(dtmp))
        return refuse_before_start("\n*** WARNING: %s DOES NOT EXIST! ***\n", dtmp);

    TDInitialize(argc, argv);
    pc::charges().who(TDNode, TDUserName);
    std::snprintf(TDDoorName, sizeof TDDoorName, "%s", "Kelvane v10.0\xE1");
    show_title();

    TBSysDat2_Dat.OpenReadClose();
    std::snprintf(TBNode1sMainDirectory, sizeof TBNode1sMainDirectory, "%s",
                  TBSysDat2_Dat.Node1sMainDirectory());
    pts = LedgerOpen();
    if (!pts) return give_up("The points ledger callers.pts cannot be opened just now.");
    deductpts = PriceArgument(argv[3]);
    pc::charges().price = deductpts;
    pc::rewind(pts);
    TBInitialize();
    if (!read_existing(TBDoors_Tmp, 1))
        return give_up("This node's DOORS.TMP holds no caller record.");
    const std::uint16_t record = std::uint16_t(TBDoors_Tmp.UserRecordNumber());
    if (!read_existing(TBUsers_Dat, record))
        return give_up("The caller's record is not in the board's USERS.DAT.");
    const USERSDATA& user = TBUsers_Dat.Data;

    std::memset(&Caller, 0, sizeof Caller);
    switch (LedgerSearch(pts, TDUserName, &Caller)) {
    case LEDGER_FOUND:
        Found = 1;
        SettleKnownCaller(Caller, user);
        break;
    case LEDGER_NOT_FOUND:
        Found = 0;
        if (!add_new_caller(user))
            return give_up("A new line could not be added to the points ledger.");
        break;
    case LEDGER_DAMAGED:
        return give_up("Your line in the points ledger callers.pts is damaged; the sysop can "
                       "mend it.");
    case LEDGER_BAD_NAME:
        return give_up("Your name cannot be kept in the points ledger.");
    default: // lines of LF alone, or a line that could not be read in time
        return give_up("The points ledger callers.pts cannot be read just now.");
    }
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
