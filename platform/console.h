// The DOS console: standard output and input as the runtime offers them (printf, scanf, gets)
// and the console I/O calls of conio (clrscr, getch, cprintf, window, ...).
//
// Text is code page 437 throughout; the platform converts only where it meets a UTF-8 host
// terminal or standard output. With standard input and output redirected the console still
// works, so plain console programs can be scripted.
#pragma once

#include <cstdarg>

namespace pc {

// Standard output.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vprintf(const char* format, std::va_list ap);
int puts(const char* s);
int putchar(int c);

// Standard input (cooked: echoed and edited line by line when it is the keyboard).
int scanf(const char* format, ...);
char* gets_s(char* buf, int n); // a line without its line end; null at end of input
int getchar();

// Console I/O. Once the local screen is up (textmode, or any video call) conio writes into
// its text window in the text attribute and reads the local keyboard.
inline constexpr int C80 = 3; // 80 x 25 colour text
void textmode(int mode);
void clrscr();
void clreol();
void gotoxy(int x, int y);
int wherex();
int wherey();
void window(int left, int top, int right, int bottom);
void textattr(int attr);
void textcolor(int color);
void textbackground(int color);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int cputs(const char* s);
int putch(int c);
int getch();  // a key, without echo
int getche(); // a key, echoed
// A line typed at the console keyboard, echoed and edited, without its line end: at most
// n - 1 characters, a key past them is refused with a bell. Null at the end of input.
char* cgets_s(char* buf, int n);
int kbhit();

} // namespace pc
