/*
 * Turns the installer's shared fields into the node's configuration files and the batch files in
 * front of the doors, and reads such batch files back. getcfgstat fills the fields that the
 * writers print. stage_batch and place_batch work on the same `batchfile`, in that order, and
 * writebatch joins them. read_kelvane_batch knows a file by the literal lines stage_batch prints,
 * so the two texts must change together; own_batch_file uses it to follow a chain of batch files.
 */
#include "installer/batch_files.h"

#include "installer/answers.h"
#include "installer/installer_state.h"
#include "installer/new_version.h"
#include "platform/console.h"
#include "platform/files.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kelinst {
namespace {

// `field` points at the shared field itself, so an accepted answer takes effect at once; `size`
// includes its NUL.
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

// Stem "SF" on node "2" gives "SF2.cfg".
void config_name(char* out, std::size_t n, const char* stem) {
    std::snprintf(out, n, "%s%s.cfg", stem, nodecount);
}

} // namespace

bool getcfgstat() {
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
        // Kelvane reads the points settings as signed numbers.
        bool signed_value = s.field != nodecount && s.field != irq && s.field != baudrate;
        // Esc stops the questions but undoes nothing: left at the third, the new node number and
        // IRQ stay.
        if (!ask_number(s.prompt, s.field, s.size, signed_value)) return false;
    }
    return true;
}

bool writecfgfile() {
    std::string failed;
    for (const BbsType& type : kBbsTypes) {
        char name[32];
        config_name(name, sizeof name, type.stem);
        pc::FILE* f = open_new_version(name, "w");
        if (f) {
            pc::fprintf(f, "%s\n%s\\\n%s\n%s\n%s\n%s %s %s %s %s\n", type.keyword, maindir, bbsname,
                        sysop, baudrate, initpts, mult, mult2, mult3, exempt);
            // Only a file put in place skips the failure list below; a failed open and a failed
            // finish both end up there.
            if (put_new_version(f, name)) continue;
        }
        failed += failed.empty() ? "" : ", ";
        failed += name;
    }
    if (failed.empty()) return true;
    note_problem("Unable to create %s (is the disk full or read-only?)", failed.c_str());
    return false;
}

// The stems must match those in kBbsTypes except for case, which DOS ignores: 'P' gives "pcb" for
// the file written as PCB<node>.cfg. 'D' leads to the file with the GAP keyword.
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

bool stage_batch() {
    const char* stem = config_stem(doortype);
    if (!stem) {
        // Emptied so that the stem of an earlier entry does not linger.
        configfile[0] = '\0';
        note_problem("No configuration file serves door type %c: %s is not written", doortype,
                     batchfile);
        return false;
    }
    std::snprintf(configfile, sizeof configfile, "%s", stem);
    pc::FILE* f = open_staged(batchfile, "w");
    if (!f) {
        note_problem("Unable to create batch file %s", batchfile);
        return false;
    }
    // The drives count from 0, so 2 prints "C:". "if errorlevel 99" holds for 99 and above and "if
    // errorlevel 0" for any code, so the 99 test must come first: 99 goes to the board, 5 to the
    // door. The price stays last on the kelvane line, where read_kelvane_batch looks for it.
    pc::fprintf(f,
                "%c:\ncd %s\necho off\nREM *** command line values: Kelvane.exe, Config. file, "
                "IRQ #, Pts_to_deduct\nkelvane %s%s.cfg %s %s\n%c:\ncd %s\nif errorlevel 99 goto "
                "bbs\nif errorlevel 0 goto rundoor\n:rundoor\nREM put the name of the door batch "
                "file on the next line\n%s\n:bbs\nREM return to the BBS\nboard\n",
                char('A' + olddrive), oldpath, configfile, nodecount, irq, points,
                char('A' + drive), maindir, batchback);
    if (!close_staged(f, batchfile)) {
        note_problem("Unable to write batch file %s (is the disk full?)", batchfile);
        return false;
    }
    return true;
}

bool place_batch() {
    if (place_staged(batchfile)) return true;
    note_problem("Unable to write batch file %s", batchfile);
    return false;
}

bool writebatch() {
    // Nothing is put in place unless the staged file was completed.
    return stage_batch() && place_batch();
}

namespace {
void cut_line_end(char* text) {
    std::size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        text[--n] = '\0';
}
} // namespace

// `price` is filled only on success, but `own` may already be overwritten when this returns false.
bool read_kelvane_batch(const char* name, char* own, std::size_t own_size, char* price,
                        std::size_t price_size) {
    pc::FILE* f = pc::fopen(name, "r");
    if (!f) return false;
    char text[160];
    bool marked = false, next_is_door = false, has_door = false;
    std::string pts;
    while (pc::fgets(text, sizeof text, f)) {
        cut_line_end(text);
        // Tested first, so the line after the marker is taken as the door's name whatever it says.
        if (next_is_door) {
            std::snprintf(own, own_size, "%s", text);
            has_door = true;
            next_is_door = false;
        } else if (std::strncmp(text, "REM *** command line values: Kelvane.exe", 40) == 0) {
            marked = true;
        } else if (std::strncmp(text, "kelvane ", 8) == 0) {
            // "kelvane sf2.cfg 4 10" gives the price "10".
            const char* last = std::strrchr(text, ' ');
            pts = last ? last + 1 : "";
        } else if (std::strcmp(text, "REM put the name of the door batch file on the next line") ==
                   0) {
            next_is_door = true;
        }
    }
    pc::fclose(f);
    if (!marked || !has_door) return false;
    std::snprintf(price, price_size, "%s", pts.c_str());
    return true;
}

// Each name is remembered before its successor is looked up. With A leading to B and B back to A,
// the second step finds A among the names seen and returns false. A chain of eight Kelvane files
// is given up too, as the loop has no further step.
bool own_batch_file(const char* name, char* own, std::size_t own_size) {
    char at[sizeof batchfile];
    std::snprintf(at, sizeof at, "%s", name);
    std::string seen[8];
    for (std::string& step : seen) {
        step = at;
        char next[sizeof batchfile], price[8];
        if (!read_kelvane_batch(at, next, sizeof next, price, sizeof price)) {
            std::snprintf(own, own_size, "%s", at);
            return true;
        }
        // Entries not reached yet are empty and are skipped.
        for (const std::string& before : seen)
            if (!before.empty() && same_name(before.c_str(), next)) return false;
        std::memcpy(at, next, sizeof at);
    }
    return false;
}

// The last dot must start the extension, with one to eight characters before it. Those may not
// include a dot, colon or backslash, so "A.B.BAT" and any name with a path fail, while "play.bat"
// passes.
bool is_batch_name(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (!dot || dot == name || dot - name > 8 || !same_name(dot, ".BAT")) return false;
    for (const char* c = name; c < dot; ++c) {
        unsigned char u = static_cast<unsigned char>(*c);
        if (u <= ' ' || std::strchr("\"*+,./:;<=>?[\\]|", u)) return false;
    }
    return true;
}

bool same_name(const char* a, const char* b) {
    auto capital = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    for (; *a && capital(*a) == capital(*b); ++a, ++b) {
    }
    // The loop stops at the end of `a` or at the first difference, so this holds only when both
    // names end together: "DOOR" and "DOOR1" compare NUL with '1'.
    return capital(*a) == capital(*b);
}

} // namespace kelinst
