#include "installer/door_menu.h"

#include "installer/answers.h"
#include "installer/installer_state.h"
#include "installer/new_version.h"
#include "platform/console.h"
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kelinst {
namespace {

// The new menu is made whole here before it takes the menu's name; the old one waits here
// until the new one has it.
constexpr const char* kNewMenu = "nwork\\doors.new";
constexpr const char* kOldMenu = "nwork\\doors.old";
constexpr std::size_t kCopyBlock = 2048;

enum class End { comma, line, file };

char capital(int c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c);
}

// Reads up to the next comma (when `at_comma`), line end or end of file, keeping at most
// `width` characters in `out`; the comma or line end is taken.
End read_field(char* out, std::size_t width, bool at_comma) {
    std::size_t n = 0;
    End end = End::file;
    for (int c = pc::fgetc(doormenu); c != EOF; c = pc::fgetc(doormenu)) {
        if (c == '\n') {
            end = End::line;
            break;
        }
        if (c == ',' && at_comma) {
            end = End::comma;
            break;
        }
        if (n < width) out[n++] = char(c);
    }
    out[n] = '\0';
    return end;
}

bool exists(const char* path) {
    return file_exists(path);
}

constexpr char kCtrlZ = '\x1A';

enum class Copied { done, no_input, no_output, read_failed, write_failed };

// The bytes of `from` as the new version of `to`; `to` stays as it was unless all of them are.
Copied copy_whole(const char* from, const char* to) {
    pc::FILE* in = pc::fopen(from, "rb");
    if (!in) return Copied::no_input;
    pc::FILE* out = open_new_version(to, "wb");
    if (!out) {
        pc::fclose(in);
        return Copied::no_output;
    }
    char block[kCopyBlock];
    for (std::size_t n; (n = pc::fread(block, 1, sizeof block, in)) > 0;)
        if (pc::fwrite(block, 1, n, out) != n) break;
    bool read_failed = pc::ferror(in) != 0;
    pc::fclose(in);
    if (read_failed) {
        drop_new_version(out);
        return Copied::read_failed;
    }
    return put_new_version(out, to) ? Copied::done : Copied::write_failed;
}

const char* copy_message(Copied c) {
    switch (c) {
    case Copied::no_input:
        return "Unable to open input file %s";
    case Copied::no_output:
        return "Unable to open output file %s";
    case Copied::read_failed:
        return "Unable to read input file %s";
    default:
        return "Unable to write output file %s";
    }
}

bool copy_noted(const char* from, const char* to) {
    Copied c = copy_whole(from, to);
    if (c == Copied::done) return true;
    note_problem(copy_message(c), c == Copied::no_input || c == Copied::read_failed ? from : to);
    return false;
}

} // namespace

int read_dmenu_line() {
    int c = pc::fgetc(doormenu);
    while (c == '\n')
        c = pc::fgetc(doormenu);
    if (c == EOF) return 0;
    doortype = capital(c);
    char ignored[1];
    End end = read_field(ignored, 0, true); // the comma after the type letter
    char name[sizeof doorname];
    name[0] = '\0';
    batchfile[0] = '\0';
    security[0] = '\0';
    if (end == End::comma) end = read_field(name, sizeof doorname - 1, true);
    if (end == End::comma) end = read_field(batchfile, sizeof batchfile - 1, true);
    if (end == End::comma) read_field(security, 4, false);
    if (mainchoice == kEditDoors && doorcount >= 0 && doorcount < kListSlots) {
        std::memcpy(dname[doorcount], name, sizeof name);
        std::memcpy(doorname, dname[doorcount], sizeof doorname);
    } else {
        std::memcpy(doorname, name, sizeof name);
    }
    // A last line without its line end is still a whole entry: the end of the file is
    // reported by the next call.
    pc::clearerr(doormenu);
    return 1;
}

void write_dmenu_line() {
    pc::fprintf(temp, "%c,%s,%s,%s\n", doortype, doorname, batchfile, security);
}

int copy_menu_header() {
    int c = pc::fgetc(doormenu);
    if (c == EOF) return 0;
    for (; c != EOF; c = pc::fgetc(doormenu)) {
        pc::fputc(c, temp);
        if (c == '\n') break;
    }
    pc::clearerr(doormenu);
    return 1;
}

void copy(const char* from, const char* to) {
    if (pc::same_file(from, to)) return; // a copy onto itself would only empty it
    Copied c = copy_whole(from, to);
    if (c == Copied::done) return;
    end_with_error(3, copy_message(c),
                   c == Copied::no_input || c == Copied::read_failed ? from : to);
}

void recover_door_menu() {
    if (!exists(kDoorMenu)) {
        // Stopped between the two renames: the new menu is whole, or else the old one is.
        if (exists(kNewMenu))
            pc::rename(kNewMenu, kDoorMenu);
        else if (exists(kOldMenu))
            pc::rename(kOldMenu, kDoorMenu);
    }
    if (exists(kDoorMenu)) {
        if (exists(kNewMenu)) pc::unlink(kNewMenu); // a copy that never took the menu's place
        if (exists(kOldMenu)) pc::unlink(kOldMenu);
    }
    // New versions a stop left half-written beside the node's files.
    char work[24];
    std::snprintf(work, sizeof work, "nwork\\%s", kWorkName);
    for (const char* name : {kWorkName, static_cast<const char*>(work)})
        if (exists(name)) pc::unlink(name);
}

namespace {
// The new menu, whole in kNewMenu, takes the menu's name in one step, so that the board,
// reading the menu for a caller meanwhile, finds the old menu or the new one and never none.
bool install_new_menu() {
    if (!exists(kDoorMenu)) {
        if (pc::rename(kNewMenu, kDoorMenu) == 0) return true;
    } else if (pc::replace_file(kNewMenu, kDoorMenu) == 0) {
        return true;
    }
    pc::unlink(kNewMenu);
    note_problem("Unable to replace %s", kDoorMenu);
    return false;
}

bool copy_to_new_menu(const char* source) {
    pc::FILE* in = pc::fopen(source, "rb");
    if (!in) {
        note_problem("Unable to open input file %s", source);
        return false;
    }
    pc::FILE* out = pc::fopen(kNewMenu, "wb");
    bool good = out != nullptr;
    char block[kCopyBlock];
    for (std::size_t n; good && (n = pc::fread(block, 1, sizeof block, in)) > 0;)
        good = pc::fwrite(block, 1, n, out) == n;
    if (pc::ferror(in)) good = false;
    pc::fclose(in);
    if (out && pc::fclose(out) != 0) good = false;
    if (good) return true;
    pc::unlink(kNewMenu);
    note_problem("Unable to write %s (is the disk full?)", kDoorMenu);
    return false;
}
} // namespace

bool put_menu_in_place(const char* source) {
    recover_door_menu();
    return copy_to_new_menu(source) && install_new_menu();
}

bool backup_before_new_installation() {
    recover_door_menu();
    return copy_noted(kDoorMenu, kFirstBackup);
}

namespace {
// True when the work file was written whole; a work file cut short never becomes the menu.
bool close_menu_files() {
    if (doormenu) pc::fclose(doormenu);
    bool whole = temp && pc::ferror(temp) == 0;
    if (temp && pc::fclose(temp) != 0) whole = false;
    doormenu = nullptr;
    temp = nullptr;
    if (!whole) {
        pc::unlink(kWorkMenu);
        note_problem("Unable to write TEMP.MNU (is the disk full?): DOORS.MNU is unchanged");
    }
    return whole;
}
} // namespace

bool finish_new_installation() {
    if (!close_menu_files()) return false;
    bool placed = put_menu_in_place(kWorkMenu);
    pc::unlink(kWorkMenu);
    return placed;
}

bool finish_edit() {
    if (!close_menu_files()) return false;
    if (!copy_noted(kDoorMenu, kEditBackup)) {
        pc::unlink(kWorkMenu);
        return false;
    }
    return put_menu_in_place(kWorkMenu);
}

bool restore_original_menu() {
    recover_door_menu();
    if (!exists(kFirstBackup)) end_with_error(3, "Unable to open input file %s", kFirstBackup);
    return put_menu_in_place(kFirstBackup);
}

bool append_door_entry() {
    recover_door_menu();
    // The menu as it is up to an end-of-file mark (the board's text reader stops there), on a
    // line of its own, then the entry: written whole beside the menu, then put in its place.
    std::string text;
    if (pc::FILE* menu = pc::fopen(kDoorMenu, "rb")) {
        char block[kCopyBlock];
        for (std::size_t n; (n = pc::fread(block, 1, sizeof block, menu)) > 0;)
            text.append(block, n);
        bool read_failed = pc::ferror(menu) != 0;
        pc::fclose(menu);
        if (read_failed) {
            note_problem("Unable to read %s", kDoorMenu);
            return false;
        }
    }
    // Whatever follows the mark is kept behind it, and the menu as it was in the edit backup.
    std::size_t mark = text.find(kCtrlZ);
    std::string after;
    if (mark != std::string::npos) {
        if (!copy_noted(kDoorMenu, kEditBackup)) return false;
        after = text.substr(mark);
        text.resize(mark);
    }
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    char entry[80];
    std::snprintf(entry, sizeof entry, "%c,%s,%s,%s\r\n", doortype, doorname, batchfile, security);
    text += entry + after;
    pc::FILE* out = pc::fopen(kNewMenu, "wb");
    bool good = out != nullptr && pc::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (out && pc::fclose(out) != 0) good = false;
    if (!good) {
        pc::unlink(kNewMenu);
        note_problem("Unable to write %s (is the disk full?)", kDoorMenu);
        return false;
    }
    return install_new_menu();
}

} // namespace kelinst
