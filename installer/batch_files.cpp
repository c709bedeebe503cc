/*
 * Takes a node's settings from the console and turns them into the text files that start Kelvane.
 * The answers stay in the installer's shared fields, which writecfgfile() and writebatch() print
 * as they stand, so those must be filled first. The batch file names one of the configuration
 * files by stem and node number, so the stems in kBbsTypes and config_stem() must agree, letter
 * case aside.
 */
#include "installer/batch_files.h"

#include "installer/answers.h"
#include "installer/bulletin.h"
#include "installer/installer_state.h"
#include "platform/console.h"
#include "platform/files.h"

#include <cstdio>
#include <cstring>

namespace kelinst {
namespace {

struct Setting {
    const char* prompt;
    char* field;
    int size;
};

struct BbsType {
    const char* keyword;
    const char* stem;
};

// In the order they are written; the door kit picks the drop file by line 1.
constexpr BbsType kBbsTypes[] = {
    {"TRIBBS", "TRIBBS"}, {"PCB", "PCB"}, {"GAP", "doorsys"}, {"SF", "SF"},
    {"RBBS", "RBBS"},     {"WC", "WC"},   {"WWIV", "WWIV"},
};

// Stem "doorsys" with node "2" gives "doorsys2.cfg", the same form writebatch() puts on the
// kelvane command line.
void config_name(char* out, std::size_t n, const char* stem) {
    std::snprintf(out, n, "%s%s.cfg", stem, nodecount);
}

} // namespace

void getcfgstat() {
    const Setting settings[] = {
        {"\r Node Number: ", nodecount, sizeof nodecount},
        {"\r IRQ #  for this node's com port: ", irq, sizeof irq},
        {"\r Locked Baud Rate (0 if not locked): ", baudrate, sizeof baudrate},
        {"\r Initial number of points to give each user: ", initpts, sizeof initpts},
        {"\r Message Post -> Points Multiplication Factor: ", mult, sizeof mult},
        {"\r Upload -> Points Multiplication Factor (per 100K): ", mult2, sizeof mult2},
        {"\r Download -> Points Multiplication Factor (per 100K): ", mult3, sizeof mult3},
        {"\r Minimum Sec. Level for Exemption from Kelvane: ", exempt, sizeof exempt},
    };
    for (const Setting& s : settings) {
        pc::cputs(s.prompt);
        read_answer(s.field, s.size);
    }
}

bool writecfgfile() {
    bool all = true;
    for (const BbsType& type : kBbsTypes) {
        char name[32];
        config_name(name, sizeof name, type.stem);
        pc::FILE* f = pc::fopen(name, "w");
        if (!f) {
            pc::cprintf("\r\n Unable to create %s", name);
            all = false;
            continue;
        }
        pc::fprintf(f, "%s\n%s\\\n%s\n%s\n%s\n%s %s %s %s %s\n", type.keyword, maindir, bbsname,
                    sysop, baudrate, initpts, mult, mult2, mult3, exempt);
        // The error state must be read before fclose() ends the stream; fclose() can itself fail
        // while flushing buffered text.
        bool written = pc::ferror(f) == 0;
        if (pc::fclose(f) != 0 || !written) {
            pc::cprintf("\r\n Unable to write %s", name);
            all = false;
        }
    }
    return all;
}

const char* config_stem(char type) {
    switch (type) {
    case 'D':
        return "doorsys";
    case 'P':
        return "pcb";
    case 'R':
        return "rbbs";
    case 'S':
        return "sf";
    case 'T':
        return "tribbs";
    case 'W': // CALLINFO.BBS is the WC type's drop file, and WC<node>.cfg is written for it
        return "WC";
    default: // U (UTIDOOR.TXT) is no BBS type of the door kit; nothing is written for it
        return nullptr;
    }
}

bool writebatch() {
    const char* stem = config_stem(doortype);
    if (!stem) {
        configfile[0] = '\0';
        pc::cprintf("\r\n No configuration file serves door type %c: %s is not written", doortype,
                    batchfile);
        return false;
    }
    std::snprintf(configfile, sizeof configfile, "%s", stem);
    pc::FILE* f = pc::fopen(batchfile, "w");
    if (!f) {
        pc::cprintf("\r\n Unable to create batch file %s", batchfile);
        return false;
    }
    // Comes after the open succeeded, so a door whose batch file cannot be created is not listed.
    write_bulletin_line();
    // Drive numbers count from 0, so 2 prints as C. "if errorlevel n" is true for n or higher, so
    // 99 must be tested before 0, which would also match it: exit code 99 goes to the board, 0 to
    // 98 run the door.
    pc::fprintf(f,
                "%c:\ncd %s\necho off\nREM *** command line values: Kelvane.exe, Config. file, "
                "IRQ #, Pts_to_deduct\nkelvane %s%s.cfg %s %s\n%c:\ncd %s\nif errorlevel 99 goto "
                "bbs\nif errorlevel 0 goto rundoor\n:rundoor\nREM put the name of the door batch "
                "file on the next line\n%s\n:bbs\nREM return to the BBS\nboard\n",
                char('A' + olddrive), oldpath, configfile, nodecount, irq, points,
                char('A' + drive), maindir, batchback);
    bool written = pc::ferror(f) == 0;
    if (pc::fclose(f) != 0 || !written) {
        pc::cprintf("\r\n Unable to write batch file %s", batchfile);
        return false;
    }
    return true;
}

} // namespace kelinst
