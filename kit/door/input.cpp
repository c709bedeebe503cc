// The door's wait for a key, its limits and the sysop keys.
#include "kit/door/input.h"

#include "kit/door/chat.h"
#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/output.h"
#include "kit/door/shell.h"
#include "kit/door/ui/slice.h"
#include "kit/door/ui/video.h"
#include "platform/dos.h"

#include <cstdlib>

int lastkeylocal = 0;

namespace {

constexpr long kDaySeconds = 86400;
constexpr long kIdlePeriodSeconds = 60;
// The elapsed test is strict and works in whole seconds, so a period ends at 61 seconds and the
// third at about 183.
constexpr int kIdlePeriods = 3;

long seconds_of_day() {
    pc::time t{};
    pc::gettime(&t);
    return t.ti_hour * 3600L + t.ti_min * 60L + t.ti_sec;
}

// A baud rate of 0 is a local session, which has no carrier to lose and no line to poll.
bool remote() {
    return TDBaudRate != 0;
}

void end_without_carrier() {
    if (remote() && !TDCommIsCarrier()) std::exit(0);
}

// A limit has run out: tell both screens, let the caller read it, end the door.
[[noreturn]] void expire(const char* message) {
    TDSetColor(14, 0);
    TDPrintf("%s", message);
    pc::delay(1000);
    std::exit(0);
}

bool key_waiting() {
    return UIKeyPressed() || (remote() && TDCommKeyPressed());
}

} // namespace

int TDGetch() {
    for (;;) {
        // Taken anew on each outer pass, so time spent in the shell or chat after a sysop key is
        // not counted as idle.
        long mark = seconds_of_day();
        TDStatusLine();
        // Needed as well as the test in the loop, which is skipped when a key already waits.
        end_without_carrier();
        int idle_minutes = 0;
        while (!key_waiting()) {
            end_without_carrier();
            long now = seconds_of_day();
            long elapsed = now - mark;
            // With the mark at 86390 and now at 10, -86380 becomes 20 seconds.
            if (elapsed < 0) elapsed += kDaySeconds; // the mark was before midnight
            if (elapsed > kIdlePeriodSeconds) {
                TDStatusLine();
                mark = now;
                if (++idle_minutes == kIdlePeriods) expire("\nKeyboard input time has expired!\n");
            }
            if (TDTimeLeft() < 1) expire("\nSorry, your time has expired!\n");
            timeslice();
        }
        // Testing the local side first is what lets its key win; otherwise the waiting key must be
        // the caller's.
        if (!UIKeyPressed()) {
            lastkeylocal = 0;
            return TDCommGetch();
        }
        int code = TDSysopKey();
        if (code != 0) {
            lastkeylocal = 1;
            return code;
        }
        // A handled sysop key: the wait starts afresh, with the status line redrawn.
    }
}

int TDSysopKey() {
    int code = UIGetKey();
    switch (code) {
    case kKeyAltD:
        TDShellToDOS();
        return 0;
    case kKeyF6:
        TDMinutesLeft = std::int16_t(TDMinutesLeft - 5);
        TDStatusLine();
        return 0;
    case kKeyF7:
        TDMinutesLeft = std::int16_t(TDMinutesLeft + 5);
        TDStatusLine();
        return 0;
    case kKeyF9:
        // Exiting this way still runs TDExitHandler, registered by TDInitialize, which closes the
        // port.
        std::exit(0);
    case kKeyF10:
        // F10 pressed during a chat is swallowed instead of starting a second chat inside the
        // first.
        if (!chat) TDChatMode();
        return 0;
    case kKeyHome:
        help = help ? 0 : 1;
        TDStatusLine();
        return 0;
    default:
        return code;
    }
}

int TDKeyPressed() {
    if (UIKeyPressed()) return 1;
    if (remote()) return TDCommKeyPressed() ? 1 : 0;
    return 0;
}

char* TDGets(char* buffer, int size) {
    if (size < 1) return buffer; // no room even for the terminating NUL
    int length = 0;
    buffer[0] = '\0';
    for (;;) {
        int code = TDGetch();
        if (code == 8) {
            // On an empty line nothing is echoed, so a prompt before it is not rubbed out.
            if (length > 0) {
                buffer[--length] = '\0';
                TDPrintf("\b \b");
            }
        } else if (code == 13) {
            // A line feed is enough: the local echo and TDPutch each add the carriage return.
            TDPutch(10);
            return buffer;
        } else if (length < size - 1) {
            // One byte stays reserved for the NUL: size 10 takes 9 characters, and further ones
            // are dropped without echo until backspace or return.
            buffer[length++] = char(code & 0xFF);
            buffer[length] = '\0';
            TDPutch(code & 0xFF);
        }
    }
}
