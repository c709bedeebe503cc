#include "installer/door_menu.h"

#include "installer/installer_state.h"
#include "platform/console.h"
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    return pc::access(path, 0) == 0;
}

[[noreturn]] void fail_copy(const char* format, const char* name) {
    pc::cprintf(format, name);
    pc::window(1, 1, 80, 25);
    pc::textattr(7);
    pc::clrscr();
    std::exit(3);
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
    pc::FILE* in = pc::fopen(from, "rb");
    if (!in) fail_copy("Unable to open input file %s", from);
    pc::FILE* out = pc::fopen(to, "wb");
    if (!out) {
        pc::fclose(in);
        fail_copy("Unable to open output file %s", to);
    }
    char block[kCopyBlock];
    bool good = true;
    for (;;) {
        std::size_t n = pc::fread(block, 1, sizeof block, in);
        if (n == 0) break;
        if (pc::fwrite(block, 1, n, out) != n) {
            good = false;
            break;
        }
    }
    bool read_failed = pc::ferror(in) != 0;
    pc::fclose(in);
    if (pc::fclose(out) != 0) good = false;
    if (read_failed || !good) {
        pc::unlink(to);
        if (read_failed) fail_copy("Unable to read input file %s", from);
        fail_copy("Unable to write output file %s", to);
    }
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
}

void put_menu_in_place(const char* source) {
    recover_door_menu();
    copy(source, kNewMenu);
    // One step, so the board, reading the menu for a caller meanwhile, finds the old menu or
    // the new one and never none.
    if (!exists(kDoorMenu)) {
        if (pc::rename(kNewMenu, kDoorMenu) == 0) return;
    } else if (pc::replace_file(kNewMenu, kDoorMenu) == 0) {
        return;
    }
    pc::unlink(kNewMenu);
    fail_copy("Unable to replace %s", kDoorMenu);
}

void backup_before_new_installation() {
    recover_door_menu();
    copy(kDoorMenu, kFirstBackup);
}

namespace {
// True when the work file was written whole; a work file cut short never becomes the menu.
bool close_menu_files() {
    if (doormenu) pc::fclose(doormenu);
    bool whole = temp && pc::ferror(temp) == 0;
    if (temp && pc::fclose(temp) != 0) whole = false;
    doormenu = nullptr;
    temp = nullptr;
    if (!whole) pc::cprintf("\r\n Unable to write TEMP.MNU file; DOORS.MNU is unchanged");
    return whole;
}
} // namespace

bool finish_new_installation() {
    if (!close_menu_files()) return false;
    put_menu_in_place(kWorkMenu);
    pc::unlink(kWorkMenu);
    return true;
}

bool finish_edit() {
    if (!close_menu_files()) return false;
    copy(kDoorMenu, kEditBackup);
    put_menu_in_place(kWorkMenu);
    return true;
}

void restore_original_menu() {
    put_menu_in_place(kFirstBackup);
}

namespace {
// Whether the menu's last line was cut off before its line end; an entry appended then needs
// a line of its own, or it would run on into that line.
bool ends_mid_line() {
    pc::FILE* menu = pc::fopen(kDoorMenu, "rb");
    if (!menu) return false;
    bool cut = pc::fseek(menu, -1, SEEK_END) == 0 && pc::fgetc(menu) != '\n';
    pc::fclose(menu);
    return cut;
}
} // namespace

bool append_door_entry() {
    recover_door_menu();
    bool cut = ends_mid_line();
    pc::FILE* menu = pc::fopen(kDoorMenu, "a");
    if (!menu) return false;
    if (cut) pc::fputc('\n', menu);
    pc::fprintf(menu, "%c,%s,%s,%s\n", doortype, doorname, batchfile, security);
    bool written = pc::ferror(menu) == 0;
    return pc::fclose(menu) == 0 && written;
}

} // namespace kelinst
