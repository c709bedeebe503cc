// A small door for the start-up tests: it starts the kit, writes a few lines of coloured text
// and waits for a key from the caller or the sysop, which it reports before it ends. With EXIT as
// argument 3 it ends as soon as the kit is up.
#include "kit/door/door_state.h"
#include "kit/door/input.h"
#include "kit/door/output.h"
#include "kit/door/startup.h"

#include <cstring>

int main(int argc, char** argv) {
    TDInitialize(argc, argv);
    std::strcpy(TDDoorName, "TEST DOOR");
    TDStatusLine();
    if (argc > 3 && std::strcmp(argv[3], "EXIT") == 0) return 0;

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
    // One key from either side, through the kit's wait with its limits and sysop keys.
    int key = TDGetch();
    TDPrintf("GOT %d\r\n", key);
    return 0;
}
