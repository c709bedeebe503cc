// The local ANSI echo over any byte stream a door might send: the cursor stays in the text
// area, the colours stay PC colours, and the status line rows are never written.
#include "kit/door/door_state.h"
#include "kit/door/local_echo.h"
#include "kit/door/output.h"
#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/video.h"
#include "platform/host/host_time.h"
#include "platform/dos.h"
#include "platform/machine.h"

#include <cstdlib>
#include <cstring>

namespace {

std::uint8_t* screen() {
    return static_cast<std::uint8_t*>(pc::MK_FP(UIDisplaySeg, 0));
}

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool booted = [] {
        // The host clock: on a simulated one every service call gathers, which only slows
        // the fuzzer, and nothing the echo does depends on the time.
        pc::boot(pc::Wiring::detached(), pc::host::make_host_time());
        UIInitialize();
        TDBaudRate = 0;
        statusline = 0; // the marked status rows below must stay as they are
        return true;
    }();
    (void)booted;
    TDLocalPutch('Z'); // ends a sequence the last input left open
    UIFill(1, 1, 23, 80, '.', 0x17);
    UIFill(24, 1, 25, 80, '#', 0x70);
    UICursorMove(1, 1);
    UIFore = 7;
    UIBack = 0;
    crow = ccol = 1;
    std::uint8_t status[320];
    std::memcpy(status, screen() + 23 * 160, sizeof status);

    for (std::size_t i = 0; i < size; ++i) {
        TDPutch(data[i]);
        int row = UICursorRow(), column = UICursorColumn();
        check(row >= 1 && row <= 23 && column >= 1 && column <= 80);
        check(UIFore >= 0 && UIFore <= 15 && UIBack >= 0 && UIBack <= 15);
    }
    check(std::memcmp(status, screen() + 23 * 160, sizeof status) == 0);
    return 0;
}
