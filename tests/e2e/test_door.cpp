// A small door for the end-to-end tests: it starts the kit, writes a few lines of coloured text
// and then, by argument 3:
//   (none)      waits for one key from the caller or the sysop and reports it;
//   EXIT        ends as soon as the kit is up;
//   KEYS        reports every key until one is "q";
//   LINE        reads lines of at most 20 characters and reports each, until the line "q";
//   SHOW file   shows the file with the plain more prompt, then waits for one key;
//   BREAK file  the same with the breakable display.
// Every wait goes through the kit, with its limits and sysop keys.
#include "kit/door/display.h"
#include "kit/door/door_state.h"
#include "kit/door/input.h"
#include "kit/door/output.h"
#include "kit/door/startup.h"

#include <cstring>

namespace {

bool mode_is(int argc, char** argv, const char* mode) {
    return argc > 3 && std::strcmp(argv[3], mode) == 0;
}

void report_key() {
    int key = TDGetch();
    TDPrintf("GOT %d\r\n", key);
}

} // namespace

int main(int argc, char** argv) {
    TDInitialize(argc, argv);
    std::strcpy(TDDoorName, "TEST DOOR");
    TDStatusLine();
    if (mode_is(argc, argv, "EXIT")) return 0;

    TDSetColor(14, 1);
    TDPuts("Yellow on blue \xFE\r\n");
    TDSetColor(10, 0);
    TDPuts("Light green \xC9\xCD\xBB ");
    TDSetColor(4, 7);
    TDPuts("red on grey\r\n");
    TDSetColor(15, 4);
    TDPuts("White on red");
    TDSetColor(7, 0);
    TDPrintf("\r\nCaller %s, first name %s\r\n", TDUserName, TDUserFirstName);
    TDSetColor(11, 0);
    TDPuts("READY\r\n");

    if (mode_is(argc, argv, "KEYS")) {
        for (;;) {
            int key = TDGetch();
            TDPrintf("GOT %d\r\n", key);
            if (key == 'q') return 0;
        }
    }
    if (mode_is(argc, argv, "LINE")) {
        for (;;) {
            char line[21];
            TDPuts("Line: ");
            TDGets(line, sizeof line);
            TDPrintf("LINE [%s]\r\n", line);
            if (std::strcmp(line, "q") == 0) return 0;
        }
    }
    bool show = mode_is(argc, argv, "SHOW"), breakable = mode_is(argc, argv, "BREAK");
    if ((show || breakable) && argc > 4) {
        int result = show ? TDDisplayFile(argv[4]) : TDDisplayBreakableFile(argv[4]);
        TDPrintf("SHOWN %d\r\n", result);
    }
    report_key();
    return 0;
}
