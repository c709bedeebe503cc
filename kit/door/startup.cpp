#include "kit/door/startup.h"

#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/dropfiles.h"
#include "kit/door/output.h"
#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/slice.h"
#include "kit/door/ui/video.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kTextLimit = 80; // characters of a text global, before its NUL

int g_argc = 0;
char** g_argv = nullptr;

[[noreturn]] void fail(const char* message, const char* text = "") {
    pc::printf(message, text);
    std::exit(TDStartupExitCode);
}

// Upper-cases the letters a to z, as the DOS runtime's strupr does; code page 437 letters
// above 127 stay as they are.
char* upper_case(char* text) {
    for (char* p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
    return text;
}

// A line's text, cut at what a text global holds.
void copy_text(char* field, const char* text) {
    const void* end = std::memchr(text, '\0', kTextLimit);
    std::size_t n = end ? std::size_t(static_cast<const char*>(end) - text) : kTextLimit;
    std::memcpy(field, text, n);
    field[n] = '\0';
}

void clear_local_screen() {
    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
}

void local_logon() {
    pc::printf("\xFE Local Logon\n");
    do {
        pc::printf("\xFE Please enter your name: ");
        // The console has ended: no name can ever come, so do not ask forever.
        if (!pc::gets_s(gline, sizeof gline)) fail("\n\xFE ERROR: No name entered!\a\a\n");
        TDCallerText(TDUserName, gline); // typed keys as a drop file's name is read
    } while (TDUserName[0] == '\0');
    std::memcpy(TDAlias, TDUserName, sizeof TDAlias);
}

// The drop file path always ends in a backslash, which must fit in the global too. A path
// cut to fit would name another directory (NODE12 read as NODE1), so it is refused instead.
void complete_door_file_path(bool whole) {
    std::size_t length = std::strlen(doorfilepath);
    const bool add_backslash = length == 0 || doorfilepath[length - 1] != '\\';
    if (!whole || (add_backslash && length == kTextLimit)) {
        pc::printf("\xFE ERROR: Drop file path on line 2 of %s is too long!\a\a\n", gfilename);
        TDReportHostFile(gfilename);
        fail("");
    }
    if (add_backslash) {
        doorfilepath[length++] = '\\';
        doorfilepath[length] = '\0';
    }
    upper_case(doorfilepath);
}

struct BBSType {
    const char* keyword;
    void (*reader)();
};

constexpr BBSType kBBSTypes[] = {
    {"GAP", TDReadDoorSys},   {"PCB", TDReadPCBoardSys}, {"SF", TDReadSFDoors},
    {"RBBS", TDReadDorinfo},  {"WC", TDReadCallinfo},    {"TRIBBS", TDReadTriBBSSys},
    {"WWIV", TDReadChainTxt},
};

} // namespace

void TDReadConfig() {
    if (g_argc < 2) fail("\xFE ERROR: Config file name not specified on command line!\a\a\n");
    upper_case(g_argv[1]);
    // A name cut to fit the buffer could open some other file.
    if (std::strlen(g_argv[1]) < sizeof gfilename) {
        std::strcpy(gfilename, g_argv[1]);
        gfile = pc::fopen(gfilename, "rt");
    }
    if (!gfile) {
        pc::printf("\xFE ERROR: Unable to open file: %s!\a\a\n", g_argv[1]);
        TDReportHostFile(g_argv[1]);
        fail("");
    }

    char bbs_type[256];
    std::strcpy(bbs_type, TDReadLine());
    const bool path_whole = std::strlen(TDReadLine()) <= kTextLimit;
    copy_text(doorfilepath, gline);
    copy_text(TDBBSName, TDReadLine());
    copy_text(TDSysopName, TDReadLine());
    TDLockedBaudRate = std::int32_t(std::strtol(TDReadLine(), nullptr, 10));
    pc::fclose(gfile);
    gfile = nullptr;

    if (g_argc > 2 && std::strcmp(upper_case(g_argv[2]), "LOCAL") == 0) {
        local_logon();
        return;
    }
    complete_door_file_path(path_whole);
    upper_case(bbs_type);
    for (const BBSType& type : kBBSTypes)
        if (std::strcmp(bbs_type, type.keyword) == 0) {
            type.reader();
            return;
        }
    fail("\xFE Invalid BBS type %s!\a\a\n", bbs_type);
}

void TDInitialize(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
    detect_multitasker();
    UIInitialize();
    TDReadConfig();

    std::memcpy(TDUserFirstName, TDUserName, sizeof TDUserFirstName);
    if (char* space = std::strchr(TDUserFirstName, ' ')) *space = '\0';

    TDDetectFOSSIL();
    if (!TDFOSSIL && argc > 2) {
        long line = std::strtol(argv[2], nullptr, 10);
        if (line < 0 || line > 15) fail("\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n");
        TDNonStandardIRQ = std::int16_t(line);
    }

    TDCommOpen(TDSerialPort);
    TDCommSetPort(TDLockedBaudRate != 0 ? TDLockedBaudRate : TDBaudRate, 8, 0, 1);
    std::atexit(TDExitHandler);
    // A wait for another node's lock ends when the caller hangs up: nothing is done for a
    // caller who has left.
    pc::set_lock_wait_check([] { return TDBaudRate == 0 || TDCommIsCarrier() ? 1 : 0; });

    pc::time now{};
    pc::gettime(&now);
    timeonh = now.ti_hour;
    timeonm = now.ti_min;
    timeons = now.ti_sec;

    clear_local_screen();
    TDStatusLine();
}

void TDExitHandler() {
    TDSetColor(7, 0);
    pc::delay(1000);
    TDCommClose();
    clear_local_screen();
}
