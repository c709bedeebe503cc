// Keys from the caller and from the local keyboard. Every wait for a key also enforces the
// door's limits (carrier, three minutes without a key, the caller's time) and serves the
// sysop keys, which only the local keyboard can give.
#pragma once

// Key codes: 0 to 255 a character from either side, 256 + scan code a local key without one.
inline constexpr int kKeyAltD = 256 + 0x20;
inline constexpr int kKeyF6 = 256 + 0x40;
inline constexpr int kKeyF7 = 256 + 0x41;
inline constexpr int kKeyF9 = 256 + 0x43;
inline constexpr int kKeyF10 = 256 + 0x44;
inline constexpr int kKeyHome = 256 + 0x47;

// The next key from either side; a local key wins when both are waiting. May end the door
// instead, with exit code 0.
int TDGetch();
// Which side gave the key TDGetch returned last: 1 the local keyboard, 0 the caller. Chat
// mode shows each key on its own side's half by it.
extern int lastkeylocal;
// One line of at most size - 1 characters with echo, ended by carriage return; backspace
// is the only editing key.
char* TDGets(char* buffer, int size);
// 1 when a key waits on either side; neither takes the key nor checks the limits.
int TDKeyPressed();
// Takes one local key and acts on it when it is a sysop key: 0 for a handled key, else its
// code.
int TDSysopKey();
