// Chat between the sysop and the caller, started by the sysop's F10: a split screen for a
// caller with ANSI, a plain line mode for the others.
#pragma once

#include <cstdint>

extern std::uint8_t chatbuffer[4000];  // the local screen when chat began, 25 rows of 80 cells
extern std::uint8_t scrollbuffer[640]; // four rows of 80 cells for a scroll or a carried word

// Runs until the sysop presses Esc, then puts both screens back as they were.
void TDChatMode();
// Line mode output of one character: a word cut by the end of the row goes on to the next.
void TDChatPutch(int ch);
// Makes room in one half of the split screen: its last four rows move to its top. `colour`
// names the half: 15 the sysop's, 11 the caller's.
void TDChatScroll(int colour);
// The key typed after a full row (`text`, 79 characters): rubs out the row's last partial
// word and leaves in `carried` what goes on the next row (that word and the key).
char* TDChatWrapWord(const char* text, char* carried, int key);

// Clears both screens and sends rows 1 to 23 of a saved local screen (4000 bytes) again,
// with the colour of every cell when `colours` is set. The last two cells of row 23 stay
// unsent, so that the caller's screen does not scroll.
void TDResendScreen(const std::uint8_t* saved, bool colours);
