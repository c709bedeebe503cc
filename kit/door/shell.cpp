// The sysop's shell. The caller is told and then waits: nothing goes to the line while the
// interpreter runs, and the interpreter never sees the line.
#include "kit/door/shell.h"

#include "kit/door/chat.h"
#include "kit/door/door_state.h"
#include "kit/door/output.h"
#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/video.h"
#include "platform/files.h"
#include "platform/process.h"

std::uint8_t videobuffer[4000];

namespace {

// A note for the sysop alone, on the local screen in light grey on black, where the
// interpreter's own output follows it. Standard output would not do: redirected, or with no
// terminal on the console, it goes to the host's output instead of the screen.
void tell_sysop(const char* text) {
    int fore = UIFore, back = UIBack;
    UIFore = 7;
    UIBack = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') UIPutc('\r');
        UIPutc(static_cast<unsigned char>(*p));
    }
    UIFore = std::int16_t(fore);
    UIBack = std::int16_t(back);
}

} // namespace

void TDShellToDOS() {
    int fore = UIFore, back = UIBack;
    int column = UICursorColumn(), row = UICursorRow();
    UISave(1, 1, 25, 80, videobuffer);
    TDSetColor(14, 0);
    TDPuts("\nYour sysop has dropped to DOS.....\n");
    int drive = pc::getdisk();
    char directory[81];
    bool directory_known = pc::getcwd(directory, sizeof directory) != nullptr;
    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
    tell_sysop("Type EXIT to return to the door.....\n");
    if (TDDropToDOS)
        TDDropToDOS();
    else
        pc::spawnlp(pc::P_WAIT, "COMMAND.COM", "COMMAND.COM", nullptr); // nothing to report
    pc::setdisk(drive);
    if (directory_known) pc::chdir(directory);
    UIRestore(1, 1, 25, 80, videobuffer);
    UICursorMove(std::int16_t(row), std::int16_t(column));
    TDResendScreen(videobuffer, TDAnsiColor != 0);
    TDSetColor(fore, back);
    TDPuts(" \b");
    TDGotoXY(column, row);
}
