// The caller's modem and terminal: modem command strings, hanging up, and asking the
// terminal whether it speaks ANSI or RIPscrip.
#pragma once

// "~" pauses 500 ms, "^x" sends control character x - 64; 50 ms after each character sent.
void TDCommModemString(const char* s);
void TDHangUp();
int TDDetectANSI();
int TDDetectRIPScrip();
// The next byte from the caller within `seconds`, else -1. Ends the door with exit code 0
// when the carrier goes while it waits.
int TDWaitRemoteKey(int seconds);
