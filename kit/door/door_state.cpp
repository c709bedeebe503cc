// The door kit's state, its door clock, the status line and the kit's line reader.
#include "kit/door/door_state.h"

#include "kit/door/dropfiles.h"

#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/video.h"
#include "platform/console.h"
#include "platform/dos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds the globals the rest of the kit shares and the few functions that read them. The drop file
// readers fill in the caller and connection fields; the clock then sets the time of day against
// the start time, and the status line shows the result. gline is shared by the line reader and the
// status line, so text from one does not survive the other.
char TDUserName[81] = "";
char TDUserFirstName[81] = "";
char TDAlias[81] = "";
char TDCityState[81] = "";
char TDPhoneNumber[81] = "";
char TDBBSName[81] = "";
char TDSysopName[81] = "";
char TDDoorName[81] = "";
std::int16_t TDSecurityLevel = 0;
std::int16_t TDMinutesLeft = 60;
std::int16_t TDAnsiColor = 1;
std::int16_t TDNode = 1;
std::int16_t TDErrorCorrecting = 0;
std::int32_t TDBaudRate = 0;
std::int32_t TDLockedBaudRate = 0;
std::int16_t TDSerialPort = 0;
std::int16_t TDNonStandardIRQ = 0;
std::int16_t TDFOSSIL = 0;
void (*TDDropToDOS)() = nullptr;
char doorfilepath[81] = "";
std::int16_t statusline = 1;
std::int16_t help = 0;
std::int16_t chat = 0;
std::int16_t timeonh = 0, timeonm = 0, timeons = 0;

int TDStartupExitCode = 1;
pc::FILE* gfile = nullptr;
char gline[256] = "";
char gfilename[256] = "";

namespace {

constexpr std::int16_t kStatusAttr = 0x70;
constexpr long kDaySeconds = 86400;

void status_text(int row, int column, const char* text) {
    UIOutStr(std::int16_t(row), std::int16_t(column), text);
}

// Overwrites gline, so a pointer from TDReadLine must be used or copied before the status line is
// drawn.
void normal_form() {
    int on = TDTimeOn(); // once, so both figures agree across a minute's turn
    status_text(24, 2, TDUserName);
    status_text(24, 40 - int(std::strlen(TDDoorName)) / 2, TDDoorName);
    std::snprintf(gline, sizeof gline, "Time On  : %3d", on);
    status_text(24, 66, gline);
    std::snprintf(gline, sizeof gline, "Security Level: %d", TDSecurityLevel);
    status_text(25, 2, gline);
    status_text(25, 33, "[HOME] For Help");
    if (TDBaudRate != 0)
        std::snprintf(gline, sizeof gline, "(%ld%s)", long(TDBaudRate), TDFOSSIL ? "F" : "");
    else
        std::snprintf(gline, sizeof gline, "(LOCAL)");
    // Centred on column 55: the seven characters of "(LOCAL)" start at 55 - 3 = 52.
    status_text(25, 55 - int(std::strlen(gline)) / 2, gline);
    std::snprintf(gline, sizeof gline, "Time Left: %3d", TDMinutesLeft - on);
    status_text(25, 66, gline);
}

void help_form() {
    status_text(24, 2, "[F6] Take 5 Minutes");
    status_text(24, 30, "[ALT]+[D] Drop To DOS");
    status_text(24, 65, "[F9] Quit Door");
    status_text(25, 2, "[F7] Give 5 Minutes");
    status_text(25, 30, "[F10] Chat Mode");
}

} // namespace

int TDTimeOn() {
    pc::time t{};
    pc::gettime(&t);
    long now = t.ti_hour * 3600L + t.ti_min * 60L + t.ti_sec;
    long start = timeonh * 3600L + timeonm * 60L + timeons;
    // A start at 23:50:00 is 85800; at 00:05:00 now is 300, becomes 86700, and gives 15 minutes.
    // Only one midnight can be told apart, so a stay must be under 24 hours.
    if (now < start) now += kDaySeconds; // past midnight
    return int((now - start) / 60);
}

// Goes negative once the caller has overstayed.
int TDTimeLeft() {
    return TDMinutesLeft - TDTimeOn();
}

void TDStatusLine() {
    if (!statusline) return;
    UICursorOff();
    std::int16_t row = std::int16_t(UICursorRow());
    std::int16_t column = std::int16_t(UICursorColumn());
    // Blanks both rows first, so nothing of the other form or of a longer text remains.
    UIFill(24, 1, 25, 80, ' ', kStatusAttr);
    if (help)
        help_form();
    else
        normal_form();
    UICursorMove(row, column);
    UICursorOn();
}

// Returns gline itself, which the next call overwrites. A line over 255 characters arrives in
// pieces over several calls; end of file ends the process.
char* TDReadLine() {
    if (pc::feof(gfile) || !pc::fgets(gline, sizeof gline, gfile)) {
        pc::printf("\xFE Error reading file: %s!\n\a\a", gfilename);
        TDReportHostFile(gfilename);
        std::exit(TDStartupExitCode);
    }
    std::size_t n = std::strlen(gline);
    // A last line without a line end is kept whole.
    if (n > 0 && gline[n - 1] == '\n') gline[n - 1] = '\0';
    return gline;
}
