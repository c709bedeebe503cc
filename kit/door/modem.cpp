#include "kit/door/modem.h"

#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/serial.h"
#include "platform/dos.h"

#include <cstdlib>

namespace {

constexpr double kHangUpWait = 10.0; // seconds, for each phase of a hang-up

// Returns when the carrier is gone or `seconds` have passed, testing it all the while.
void wait_for_carrier_loss(double seconds) {
    pc::clock_t start = pc::clock();
    while (TDCommIsCarrier() && double(pc::clock() - start) / pc::CLK_TCK < seconds) {
    }
}

// Sends a probe, then reads the terminal's answer: 1 when it starts with `expected`, the
// rest of the answer consumed; 0 with whatever else came left unread.
int probe(const char* bytes, int count, int expected) {
    while (TDCommIsCarrier() && TDCommKeyPressed())
        TDCommGetch();
    for (int i = 0; i < count; ++i)
        TDCommPutch(static_cast<unsigned char>(bytes[i]));
    int first = TDWaitRemoteKey(TDBaudRate >= 2400 ? 3 : 6);
    if (first != expected) return 0;
    while (TDCommIsCarrier() && TDWaitRemoteKey(1) != -1) {
    }
    return 1;
}

} // namespace

void TDCommModemString(const char* s) {
    if (TDBaudRate == 0) return;
    for (; *s; ++s) {
        if (*s == '~') {
            pc::delay(500);
            continue;
        }
        if (*s == '^') {
            if (s[1]) {
                ++s;
                TDCommPutch((static_cast<unsigned char>(*s) - 64) & 0xFF);
            }
            pc::delay(50);
            continue;
        }
        TDCommPutch(static_cast<unsigned char>(*s));
        pc::delay(50);
    }
}

void TDHangUp() {
    // A port that is not open has no line to drop.
    if (TDBaudRate == 0 || !port_open || !TDCommIsCarrier()) return;
    TDCommSetDTR(0);
    wait_for_carrier_loss(kHangUpWait);
    TDCommSetDTR(1);
    if (!TDCommIsCarrier()) return;
    TDCommModemString("~~~+++~~~ATH0^M");
    wait_for_carrier_loss(kHangUpWait);
}

int TDWaitRemoteKey(int seconds) {
    pc::clock_t start = pc::clock();
    for (;;) {
        if (!TDCommIsCarrier()) std::exit(0);
        if (TDCommKeyPressed()) return TDCommGetch();
        if (double(pc::clock() - start) / pc::CLK_TCK >= seconds) return -1;
    }
}

int TDDetectANSI() {
    if (TDBaudRate == 0) return 1;
    // A cursor position request, then backspace-space-backspace four times to rub it out on
    // a terminal that printed it.
    static const char ansi[16] = {'\x1b', '[',  '6',  'n', '\b', ' ',  '\b', '\b',
                                  ' ',    '\b', '\b', ' ', '\b', '\b', ' ',  '\b'};
    return probe(ansi, 16, 27);
}

int TDDetectRIPScrip() {
    if (TDBaudRate == 0) return 0;
    static const char rip[12] = {'\x1b', '[', '!',  '\b', ' ', '\b',
                                 '\b',   ' ', '\b', '\b', ' ', '\b'};
    return probe(rip, 12, 'R');
}
