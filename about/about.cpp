/*
 * Keeps the help and version texts of four programs as string constants and prints the one that
 * the first argument selects. A table with one row per program ties the texts together, and
 * about_program, about_usage and about_version reach them through that lookup. A request runs from
 * the argument check to the text, then to a print helper whose result becomes the exit code. The
 * table and its strings are constant, so the functions can be called in any order.
 */
#include "about/about.h"

#include "platform/files.h"

#include <cstring>
#include <string>

namespace {

// The PC's wiring, as every door reads it from the environment.
constexpr const char* kDoorWiring =
    "Wiring (environment):\n"
    "  PC_COM1 ... PC_COM4   line of COM n: a device path, stdio, fd:N or telnet:N,\n"
    "                        with ,irq=N to jumper the UART's interrupt line\n"
    "                        (default /dev/ttyS0 ... /dev/ttyS3)\n"
    "  PC_FOSSIL=0|1         FOSSIL driver resident (default 1)\n"
    "  PC_CONSOLE            local console: a terminal device or none\n"
    "                        (default the controlling terminal, unless it is the caller's)\n"
    "  PC_DRIVE_C=DIR ...    DOS drive map, one variable per letter (default /)\n"
    "  PC_SHARE=0|1          SHARE resident (default 1)\n"
    "  PC_MULTITASKER        none, desqview, windows, os2-20 or os2-21\n"
    "  PC_VIDEO              vga, mono or cga (default vga)\n";

// Shared by kelmod and kelinst: the door list without the COM, FOSSIL and multitasker variables.
// The drive, SHARE and video lines repeat those in kDoorWiring, so a change to one of them belongs
// in both.
constexpr const char* kToolWiring =
    "Wiring (environment):\n"
    "  PC_DRIVE_C=DIR ...    DOS drive map, one variable per letter (default /)\n"
    "  PC_SHARE=0|1          SHARE resident (default 1)\n"
    "  PC_CONSOLE            local console: a terminal device or none\n"
    "  PC_VIDEO              vga, mono or cga (default vga)\n";

// Each usage text ends with an empty line, which separates it from the wiring block that follows.
// A doubled backslash prints as one, so the path reads C:\KELVANE\NODE1.CFG.
constexpr const char* kKelvaneUsage =
    "Usage: kelvane CONFIG IRQ|LOCAL PRICE\n"
    "       kelvane --help | --version\n"
    "The points controller door: settles the caller's points, offers the door at its\n"
    "price and tells the door batch file by its exit code whether to start the door.\n"
    "Run it in the installation directory, beside the ledger callers.pts.\n"
    "\n"
    "Arguments:\n"
    "  CONFIG     the node's door configuration file, a DOS path (C:\\KELVANE\\NODE1.CFG)\n"
    "  IRQ|LOCAL  LOCAL for a caller at the local console, else the serial port's\n"
    "             interrupt line when no FOSSIL driver is resident (0 the port's own)\n"
    "  PRICE      the door's price in points\n"
    "\n";

constexpr const char* kKelvaneCodes =
    "\n"
    "Exit codes:\n"
    "  0   start the door: the caller is exempt or has paid; also when the door kit\n"
    "      ends the run (carrier lost, time used up, no key, the sysop's quit key)\n"
    "  99  return to the board: refused, declined, no answer, DOORS.TMP missing,\n"
    "      arguments missing, the configuration file unreadable, or a board file or\n"
    "      ledger that cannot serve the caller (nothing charged)\n"
    "  1   a start-up failure (a message on standard output)\n"
    "\n"
    "See kelvane(1) and kelvane(5).\n";

constexpr const char* kKelsubUsage =
    "Usage: kelsub CONFIG [IRQ|LOCAL]   access run, at log-on\n"
    "       kelsub CONFIG NODE          deduction run, at log-off\n"
    "       kelsub --help | --version\n"
    "The subscription door: one point is one minute on the board. The run letter on\n"
    "line 6 of CONFIG chooses the run: B or b the deduction, any other the access run.\n"
    "Run it in the installation directory, beside the ledger callers.pts.\n"
    "\n"
    "Arguments:\n"
    "  CONFIG     the door configuration file, a DOS path (C:\\KELVANE\\SUB1.CFG)\n"
    "  IRQ|LOCAL  access run: LOCAL for a local log-on, else the serial port's\n"
    "             interrupt line when no FOSSIL driver is resident\n"
    "  NODE       deduction run: the node number, one or two digits (its .who file)\n"
    "\n";

// Code 1 is listed twice because its meaning depends on the run: a finished access run or a
// start-up failure in one, nothing deducted in the other. A batch file has to know which run it
// started before it tests the code.
constexpr const char* kKelsubCodes =
    "\n"
    "Exit codes:\n"
    "  1   access run done, or a start-up failure (a message on standard output)\n"
    "  99  access run: the node's DOORS.TMP does not exist\n"
    "  0   access run ended by the door kit (carrier lost, no key, time used up,\n"
    "      the sysop's quit key)\n"
    "  30  deduction run done: minutes deducted, the .who file deleted\n"
    "  1   deduction run: nothing deducted (no usable .who file or ledger line)\n"
    "\n"
    "See kelsub(1) and kelvane(5).\n";

constexpr const char* kKelmodUsage =
    "Usage: kelmod\n"
    "       kelmod --help | --version\n"
    "The points modifier: the sysop finds a caller in the ledger callers.pts of the\n"
    "current directory by part of the name and adds or subtracts points. It asks for\n"
    "everything at the console and takes no arguments.\n"
    "\n";

constexpr const char* kKelmodCodes =
    "\n"
    "Exit codes:\n"
    "  0   always (a ledger that cannot be opened is reported on standard output)\n"
    "\n"
    "See kelmod(1) and kelvane(5).\n";

constexpr const char* kKelinstUsage =
    "Usage: kelinst\n"
    "       kelinst --help | --version\n"
    "The installer, a full-screen program for the sysop: door configuration files,\n"
    "the door menu, batch files and the points bulletin. Start it with no arguments\n"
    "in the installation directory, with the board's drive map.\n"
    "\n";

constexpr const char* kKelinstCodes =
    "\n"
    "Exit codes:\n"
    "  0   done (Exit from the main menu)\n"
    "  3   a file could not be copied (sysdat2.dat or doors.bak); the menu is untouched\n"
    "\n"
    "See kelinst(1) and kelvane(5).\n";

// One program's row. The first three parts are joined in the order usage, wiring, codes; version
// is a complete line with its own newline.
struct Texts {
    const char* usage;
    const char* wiring;
    const char* codes;
    const char* version;
};

// The enumerator's value is the row index, with no range check: Program::kelmod is 2 and picks the
// third row. Rows must therefore keep the order of the enum, and a new program needs its row at
// the matching position. KEL_VERSION has to be a string literal, since it is joined to its
// neighbours at compile time.
const Texts& texts(Program program) {
    static const Texts table[] = {
        {kKelvaneUsage, kDoorWiring, kKelvaneCodes, "kelvane " KEL_VERSION "\n"},
        {kKelsubUsage, kDoorWiring, kKelsubCodes, "kelsub " KEL_VERSION "\n"},
        {kKelmodUsage, kToolWiring, kKelmodCodes, "kelmod " KEL_VERSION "\n"},
        {kKelinstUsage, kToolWiring, kKelinstCodes, "kelinst " KEL_VERSION "\n"},
    };
    return table[static_cast<int>(program)];
}

int print(const std::string& text) {
    pc::fputs(text.c_str(), pc::std_out());
    // The flush decides the exit code, 0 or 1. Neither equals ABOUT_NOT_ASKED (-1), so a failed
    // print is still told apart from an ordinary command line.
    return pc::fflush(pc::std_out()) == 0 ? 0 : 1;
}

} // namespace

std::string about_usage(Program program) {
    const Texts& t = texts(program);
    // The first operand is made a std::string because two plain char pointers cannot be added.
    return std::string(t.usage) + t.wiring + t.codes;
}

// The pointer refers to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* about_version(Program program) {
    return texts(program).version;
}

// Only argv[1] is compared, exactly and with case: "kelvane --help x" prints the usage, while
// "kelvane NODE1.CFG --help" and "--HELP" return ABOUT_NOT_ASKED.
int about_program(Program program, int argc, char** argv) {
    // The count is tested first, so argv[1] is not read when argc is 0; the null test then keeps
    // strcmp from a null pointer.
    if (argc < 2 || argv[1] == nullptr) return ABOUT_NOT_ASKED;
    if (std::strcmp(argv[1], "--help") == 0) return print(about_usage(program));
    if (std::strcmp(argv[1], "--version") == 0) return print(about_version(program));
    return ABOUT_NOT_ASKED;
}
