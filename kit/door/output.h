// Output to the caller, echoed on the local screen first. Colours are PC text attributes,
// sent as ANSI sequences to a caller whose terminal takes them (TDAnsiColor); a caller
// without ANSI gets plain text, and colour and cursor positioning are dropped on both sides.
#pragma once

int TDPutch(int ch);
void TDPuts(const char* s);
int TDPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TDSetColor(int foreground, int background);
int TDGetForeground();
int TDGetBackground();
void TDClrScr();
void TDGotoXY(int x, int y); // column, then row
void TDBeepRemote();
