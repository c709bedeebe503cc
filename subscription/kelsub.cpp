// Kelsub's two runs, from the configuration file to the exit code for the batch file.
#include "subscription/kelsub.h"

#include "kit/bbsdata/board_files.h"
#include "kit/bbsdata/kit_startup.h"
#include "kit/bbsdata/share_io.h"
#include "kit/bbsdata/text_helpers.h"
#include "kit/door/door_state.h"
#include "kit/door/dropfiles.h"
#include "kit/door/input.h"
#include "kit/door/output.h"
#include "kit/door/startup.h"
#include "ledger/door_start.h"
#include "ledger/ledger.h"
#include "ledger/settlement.h"
#include "platform/charges_log.h"
#include "platform/console.h"
#include "platform/dos.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelsub {

char status;
::points Caller;
std::int16_t Found;
std::int32_t UserRecordNumber;
std::int16_t TimeAtLogon;
char node[3];
char whofile[8];
pc::FILE *ctl, *pts, *who;

int ReadSubscriptionSettings(const char* path) {
    status = 0;
    InitPts = MessFactor = ULFactor = DLFactor = Exempt = 0;
    ctl = pc::fopen(path, "rt");
    if (!ctl) return POINTS_SETTINGS_UNOPENED;
    pc::rewind(ctl);

    int result = POINTS_SETTINGS_READ;
    char text[sizeof TBNodesMainDirectory];
    bool whole;
    ReadConfigLine(ctl, text, sizeof text, &whole);
    ReadConfigLine(ctl, text, sizeof text, &whole);
    const char* word = text + std::strspn(text, " \t");
    std::size_t length = std::strcspn(word, " \t");
    if (!whole && word[length] == 0) {
        // A cut directory would name some other directory's board files.
        TBNodesMainDirectory[0] = 0;
        result = POINTS_SETTINGS_LONG_PATH;
    } else {
        std::memcpy(TBNodesMainDirectory, word, length);
        TBNodesMainDirectory[length] = 0;
    }
    for (int line = 3; line <= 5; ++line)
        ReadConfigLine(ctl, text, sizeof text, &whole);

    int v[5] = {0, 0, 0, 0, 0};
    // Without the line there is no run letter: a log-off file would run as a log-on with
    // every caller exempt.
    if (pc::fscanf(ctl, "%c %d %d %d %d %d", &status, &v[0], &v[1], &v[2], &v[3], &v[4]) < 1 ||
        std::isspace(static_cast<unsigned char>(status))) {
        status = 0;
        if (result == POINTS_SETTINGS_READ) result = POINTS_SETTINGS_MISSING;
    }
    InitPts = std::int16_t(v[0]);
    MessFactor = std::int16_t(v[1]);
    ULFactor = std::int16_t(v[2]);
    DLFactor = std::int16_t(v[3]);
    Exempt = std::int16_t(v[4]);
    pc::fclose(ctl);
    ctl = nullptr;
    return result;
}

bool IsNodeNumber(const char* text) {
    std::size_t n = std::strlen(text);
    if (n < 1 || n > 2) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

} // namespace kelsub

namespace {

using namespace kelsub;

// Messages of the runs that end before (or without) the door kit: the console's standard
// output is all there is.
int report(int code, const char* format, const char* text = "") {
    pc::printf(format, text);
    TBCloseAllFiles();
    return code;
}

// A message about a file, followed by the host file the drive map made of it.
int report_file(int code, const char* format, const char* path) {
    pc::printf(format, path);
    TDReportHostFile(path);
    TBCloseAllFiles();
    return code;
}

void close_ledger() {
    if (pts) pc::fclose(pts);
    pts = nullptr;
}

// ---- the deduction run ----------------------------------------------------------------------

const char kNothingDeducted[] = "; no minutes were deducted. ***\n";

int deduction_fault(const char* why, const char* text = "") {
    pc::charges().outcome = "error";
    close_ledger();
    pc::printf("\n*** ERROR: ");
    pc::printf(why, text);
    return report(KELSUB_NOTHING_DEDUCTED, kNothingDeducted);
}

// The ledger name the access run settled, when its .who file carries one (on a first line of
// its own); empty for a file of the older form, whose caller is found by the USERS.DAT name.
char whoname[LEDGER_NAME_WIDTH + 1];

// A log-off run records what it is about to write in the node's .who file before it writes
// the ledger: "%ld %d %ld %ld", the record and the time, then the caller's points before and
// after the deduction (after the name line, when the file has one). A run stopped after the
// ledger write but before the file went (a crash, a power cut) leaves it so, and the next run
// finishes the step instead of taking the minutes a second time.
bool record_deduction(std::int32_t before, std::int32_t after) {
    // Written over the plain record in place, in one write that only makes the file longer,
    // so it needs no room that a full disk would refuse and holds one record or the other.
    pc::FILE* f = pc::fopen(whofile, "r+t");
    if (!f) return false;
    if (whoname[0]) pc::fprintf(f, "%s\n", whoname);
    pc::fprintf(f, "%ld %d %ld %ld", long(UserRecordNumber), int(TimeAtLogon), long(before),
                long(after));
    bool written = pc::ferror(f) == 0;
    return pc::fclose(f) == 0 && written;
}

// Reads the .who file: an optional name line, then "%ld %d" and perhaps the stopped run's
// two numbers. Returns how many numbers were read.
int read_who_file(long* record, int* time, long* before, long* after) {
    char first[96] = "";
    whoname[0] = 0;
    if (!pc::fgets(first, sizeof first, who)) return 0;
    std::size_t length = std::strlen(first);
    if (length == 0 || first[length - 1] != '\n')
        return std::sscanf(first, "%ld %d %ld %ld", record, time, before, after);
    first[length - 1] = 0;
    if (length - 1 > LEDGER_NAME_WIDTH) return 0;
    std::memcpy(whoname, first, length);
    return pc::fscanf(who, "%ld %d %ld %ld", record, time, before, after);
}

[[nodiscard]] int updatepts() {
    std::snprintf(whofile, sizeof whofile, "%s.who", node);
    who = pc::fopen(whofile, "rt");
    if (!who) return report(KELSUB_NOTHING_DEDUCTED, ""); // no access run left one
    long record = 0, before = 0, after = 0;
    int time = 0;
    int read = read_who_file(&record, &time, &before, &after);
    pc::fclose(who);
    who = nullptr;
    if (read != 2 && read != 4)
        return deduction_fault("%s does not hold a record number and a time", whofile);
    UserRecordNumber = std::int32_t(record);
    TimeAtLogon = std::int16_t(time);

    if (ReadUserRecord(std::uint16_t(UserRecordNumber), false) != DOOR_START_OK)
        return deduction_fault("%s names a record that is not in the board's USERS.DAT", whofile);
    pts = LedgerOpen();
    if (!pts) return deduction_fault("The points ledger callers.pts cannot be opened");
    // The very line the access run settled: under the name it kept, which may differ from
    // USERS.DAT's (the drop file's name is put in initial capitals).
    const char* name = whoname[0] ? whoname : TBUsers_Dat.Name();
    pc::charges().who(std::atol(node), name);
    std::int16_t found = 0;
    switch (FindCallerLine(pts, name, &Caller, &found)) {
    case DOOR_START_OK:
        if (found) break;
        [[fallthrough]];
    case DOOR_START_BAD_NAME:
        // Nothing can ever be deducted for this file: it goes, so that no later run applies
        // it to whoever has a line by then.
        pc::unlink(whofile);
        return deduction_fault("%s has no line in the points ledger callers.pts", name);
    case DOOR_START_LEDGER_DAMAGED:
        return deduction_fault("The line of %s in the points ledger callers.pts is damaged", name);
    default:
        return deduction_fault("The points ledger callers.pts cannot be read just now");
    }

    if (read == 4) { // a stopped run's step
        if (Caller.PtsAvailable == std::int32_t(after)) {
            close_ledger();
            TBCloseAllFiles();
            pc::unlink(whofile);
            return KELSUB_DEDUCTION_DONE;
        }
        if (Caller.PtsAvailable != std::int32_t(before)) {
            // Changed since by another run: whether the minutes were taken cannot be told,
            // and taking them twice would be worse than not at all.
            pc::unlink(whofile);
            return deduction_fault("The points of %s changed after a stopped deduction", name);
        }
    } else {
        const std::int16_t used = std::int16_t(std::uint16_t(TimeAtLogon) -
                                               std::uint16_t(TBUsers_Dat.TimeLeftForToday()));
        before = Caller.PtsAvailable;
        after = PointsSub(Caller.PtsAvailable, used);
        if (after <= 0) after = 3;
        if (!record_deduction(std::int32_t(before), std::int32_t(after)))
            return deduction_fault("%s cannot be rewritten", whofile);
    }
    Caller.PtsAvailable = std::int32_t(after);
    pc::charges().charged(before - after, before, after, "deducted");
    if (LedgerRewriteNumbers(pts, &Caller) != 1)
        return deduction_fault("The points could not be written to callers.pts");
    close_ledger();
    TBCloseAllFiles();
    pc::unlink(whofile);
    return KELSUB_DEDUCTION_DONE;
}

// ---- the access run -------------------------------------------------------------------------

void show_header() {
    TDClrScr();
    TDSetColor(15, 4);
    TDPrintf("                             Kelsub Update Screen                           ");
    TDSetColor(12, 0);
}

// Waits for the key that ends the run; a NUL from the line counts only once the run has
// lasted a minute.
int finish(int code = KELSUB_ACCESS_DONE) {
    TDSetColor(14, 0);
    TDPrintf("\n\n\n\t\t\t    Press any key to continue...\n\n");
    TDSetColor(15, 0);
    while (TDGetch() == 0 && TDTimeOn() < 1) {
    }
    close_ledger();
    TBCloseAllFiles();
    return code;
}

// The caller's points could not be settled: the ledger, DOORS.TMP and USERS.DAT stay as they
// were, so the caller keeps the board's own time, and no .who file is written.
int access_fault(const char* why, int code = KELSUB_ACCESS_DONE) {
    pc::charges().outcome = "error";
    show_header();
    TDPrintf("\n\n\n\n\n\t    %s\n\t    Your time on %s is not changed.", why, TDBBSName);
    return finish(code);
}

// Writes the node's .who file; false (and no file of this node left) when it cannot.
bool write_who_file() {
    if (TDNode < 0 || TDNode > 99) return false; // no deduction run could name it
    std::snprintf(whofile, sizeof whofile, "%d.who", TDNode);
    // Written aside and renamed into place, so that a run stopped in the middle leaves a whole
    // file or none, never an empty one that the log-off run cannot read. An old file must go
    // first: left in its place it would charge this call's minutes to its caller.
    char aside[16]; // "99.wh$" at most, with the node checked above
    std::snprintf(aside, sizeof aside, "%d.wh$", TDNode);
    pc::unlink(whofile);
    who = pc::fopen(aside, "wt");
    // The log-off run finds the caller's line under USERS.DAT's name; when this run's line
    // has another (the drop file's name, in initial capitals, in another case), the file
    // names it on a first line of its own, so that the deduction lands on this very line.
    char key[LEDGER_NAME_WIDTH + 1];
    const bool same_name = LedgerKey(key, TBUsers_Dat.Name()) && std::strcmp(key, Caller.Name) == 0;
    if (who && !same_name) pc::fprintf(who, "%s\n", Caller.Name);
    bool written = who && pc::fprintf(who, "%ld %d", long(TBDoors_Tmp.UserRecordNumber()),
                                      TBUsers_Dat.TimeLeftForToday()) > 0;
    if (who && pc::fclose(who) != 0) written = false;
    who = nullptr;
    if (written && pc::rename(aside, whofile) != 0) written = false;
    if (!written) pc::unlink(aside);
    return written;
}

void subscription_branch(std::uint16_t record) {
    const std::int32_t points = Caller.PtsAvailable;
    if (TBDoors_Tmp.TimeLeftAtLogon() > points) TBDoors_Tmp.TimeLeftAtLogon(std::int16_t(points));
    if (TBUsers_Dat.TimeLeftForToday() > points) TBUsers_Dat.TimeLeftForToday(std::int16_t(points));
    TBDoors_Tmp.WriteClose();
    TBUsers_Dat.WriteClose(record);

    TDSetColor(12, 0);
    TDPrintf("\n\n\n\n\n\t\t      %6ld", long(points));
    TDSetColor(11, 0);
    TDPrintf(" minutes of access remaining.\n");
    TDSetColor(12, 0);
    TDPrintf("\t\t      %6d", TBUsers_Dat.TimeLeftForToday());
    TDSetColor(11, 0);
    TDPrintf(" minutes remaining today\n");
    TDSetColor(12, 0);
    TDPrintf("\t\t      %6d", TBDoors_Tmp.TimeLeftAtLogon());
    TDSetColor(11, 0);
    TDPrintf(" minutes remaining on this call.\n\n");
    TDSetColor(13, 0);
    if (points <= 30)
        TDPrintf("\t    %s, You have very few points left.  Please consider\n\t    renewing your "
                 "subscription to %s.\n\n",
                 TDUserFirstName, TDBBSName);
    TDPrintf("\t    To obtain more points for continued access to %s,\n\t    please contact the "
             "sysop, %s, for directions.",
             TDBBSName, TDSysopName);
    if (!write_who_file()) {
        TDSetColor(12, 0);
        TDPrintf("\n\n\t    The record of this call, %d.who, could not be written; please "
                 "tell the sysop.",
                 TDNode);
    }
}

void exempt_branch() {
    TDPrintf("\n\n\n\n\t\t\t  Congratulations %s!!\n\n\t\t      Your security level is high "
             "enough to\n\t\t      exempt you from the points system.",
             TDUserFirstName);
}

// A new caller's line: InitPts, held to 1 when negative, and the board's counters.
void start_new_caller(points& caller, const USERSDATA& user) {
    caller.PtsAvailable = InitPts < 0 ? 1 : InitPts;
    caller.LastPostNumber = user.NumberOfMessagesPosted;
    caller.LastUploadNumber = user.NumberOfKBytesUploaded;
    caller.LastDownloadNumber = user.NumberOfKBytesDownloaded;
}

int access_run(int argc, char** argv) {
    char dtmp[sizeof TBNodesMainDirectory];
    switch (int start = DoorsTmpPath(dtmp, sizeof dtmp)) {
    case DOOR_START_OK:
        break;
    case DOOR_START_LONG_DIRECTORY:
        pc::printf("\n");
        pc::printf(DoorStartMessage(start), argv[1]);
        return report(KELSUB_START_FAILED, "\n");
    default:
        pc::clrscr();
        pc::printf(DoorStartMessage(start), dtmp);
        pc::printf("\n");
        TDReportHostFile(dtmp);
        pc::delay(2000);
        return report(KELSUB_NO_DOORS_TMP, "");
    }

    TDInitialize(argc, argv);
    std::snprintf(TDDoorName, sizeof TDDoorName, "%s", "Kelsub v10.0\xE1");
    // A DOORS.TMP that names no caller of USERS.DAT is as good as none: nothing to cap.
    if (int start = ReadCallerRecords(true); start != DOOR_START_OK)
        return access_fault(DoorStartMessage(start), KELSUB_NO_DOORS_TMP);
    const std::uint16_t record = std::uint16_t(TBDoors_Tmp.UserRecordNumber());
    const USERSDATA& user = TBUsers_Dat.Data;
    pts = LedgerOpen();
    if (!pts) return access_fault(DoorStartMessage(DOOR_START_LEDGER_UNOPENED));
    TBInitialCaps(TDUserName);
    pc::charges().who(TDNode, TDUserName);

    switch (int start = FindOrAddCaller(pts, TDUserName, user, &Caller, &Found, start_new_caller)) {
    case DOOR_START_OK:
        break;
    case DOOR_START_NOT_ADDED:
        return access_fault(DoorStartMessage(DOOR_START_NOT_WRITTEN));
    default:
        return access_fault(DoorStartMessage(start));
    }
    if (Caller.PtsAvailable < 0) Caller.PtsAvailable = 1;
    if (Found && LedgerRewriteLine(pts, &Caller) != 1)
        return access_fault(DoorStartMessage(DOOR_START_NOT_WRITTEN));

    pc::charges().end(TBUsers_Dat.SecurityLevel() >= Exempt ? "free" : "access",
                      Caller.PtsAvailable);
    show_header();
    if (TBUsers_Dat.SecurityLevel() >= Exempt)
        exempt_branch();
    else
        subscription_branch(record);
    return finish();
}

} // namespace

int kelsub_main(int argc, char** argv) {
    pc::charges_log_begin("kelsub");
    if (argc < 2)
        return report(KELSUB_START_FAILED,
                      "\xFE ERROR: Config file name not specified on command line!\a\a\n");
    switch (ReadSubscriptionSettings(argv[1])) {
    case POINTS_SETTINGS_UNOPENED:
        return report_file(KELSUB_START_FAILED, "\xFE ERROR: Unable to open file: %s!\a\a\n",
                           argv[1]);
    case POINTS_SETTINGS_LONG_PATH:
        pc::printf("\n");
        pc::printf(DoorStartMessage(DOOR_START_LONG_DIRECTORY), argv[1]);
        return report(KELSUB_START_FAILED, "\n");
    case POINTS_SETTINGS_MISSING:
        return report(KELSUB_START_FAILED,
                      "\n*** ERROR: %s has no subscription settings on line 6! ***\n", argv[1]);
    default:
        break;
    }
    const bool deduction = status == 'B' || status == 'b';
    if (deduction) {
        // The node names a file that the run reads and deletes: nothing but a node number.
        if (argc < 3)
            return report(KELSUB_NOTHING_DEDUCTED,
                          "\n*** ERROR: The deduction run needs the node number after %s! ***\n",
                          argv[1]);
        if (!IsNodeNumber(argv[2]))
            return report(KELSUB_NOTHING_DEDUCTED,
                          "\n*** ERROR: The node number \"%s\" must be one or two digits! ***\n",
                          argv[2]);
        std::snprintf(node, sizeof node, "%s", argv[2]);
    }

    // The board's files are opened below line 2's directory, and the kit creates one that is
    // missing: a directory that holds no board (an empty or mistyped line) must not get one.
    char sysdat2[sizeof TBNodesMainDirectory + 16];
    TBMakePathName(sysdat2, TBNodesMainDirectory, "SYSDAT2.DAT");
    if (!TBFileExist(sysdat2))
        return report(deduction ? KELSUB_NOTHING_DEDUCTED : KELSUB_NO_DOORS_TMP,
                      "\n*** WARNING: %s DOES NOT EXIST! ***\n", sysdat2);
    TBSysDat2_Dat.OpenReadClose();
    std::snprintf(TBNode1sMainDirectory, sizeof TBNode1sMainDirectory, "%s",
                  TBSysDat2_Dat.Node1sMainDirectory());
    TBInitialize();
    if (deduction) return updatepts();
    return access_run(argc, argv);
}
