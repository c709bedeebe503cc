// What each program says about itself when its first argument asks: usage (--help) or
// version (--version). Any other command line is left to the program.
#pragma once

#include <string>

// The programs, by the name they are installed under.
enum class Program { kelvane, kelsub, kelmod, kelinst };

// Not asked: the program runs as usual.
inline constexpr int ABOUT_NOT_ASKED = -1;

// With a leading --help or --version, prints the text on standard output and returns the exit
// code (0); otherwise ABOUT_NOT_ASKED.
int about_program(Program program, int argc, char** argv);

// The texts, for the tests and the man pages' checks.
std::string about_usage(Program program);
const char* about_version(Program program);
