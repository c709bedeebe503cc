// Kelinst's screen, menus and dialogs, and the five operations of its main menu.
#include "installer/kelinst.h"

#include "installer/answers.h"
#include "installer/batch_files.h"
#include "installer/bulletin.h"
#include "installer/door_menu.h"
#include "installer/installer_state.h"
#include "installer/new_version.h"
#include "platform/charges_log.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/text_windows.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelinst {

std::int16_t editchoice;
std::int16_t editdoor;
char line;
char yesno, repeat, again;
char sysdat[sizeof maindir + 12];

namespace {

char main0[] = "New Installation", main1[] = "Add New Door", main2[] = "Edit/Delete Door",
     main3[] = "Restore Original DOORS.MNU", main4[] = "Exit";
char* mainmenu[] = {main0, main1, main2, main3, main4, nullptr};
char edit0[] = "    Modify    ", edit1[] = "    Delete    ", edit2[] = "Insert Before",
     edit3[] = "Return to Menu";
char* editstr[] = {edit0, edit1, edit2, edit3, nullptr};

enum Main : std::int16_t { kNewInstallation, kAddNewDoor, kEditDelete, kRestore, kExit };
enum Edit : std::int16_t { kModify, kDelete, kInsertBefore, kReturnToMenu };

constexpr const char* kNewInstallationPath = "\r Drive & Path to drop file (e.g. c:\\tribbs): ";
constexpr const char* kDoorPath = "\r\n     Drive & Path to drop file (e.g. c:\\tribbs): ";
constexpr const char* kRestorePath =
    "\r\n     Drive & Path node's main directory (e.g. c:\\tribbs): ";

// Where the installer was started, to go back there at Exit.
int startdrive;
char startpath[sizeof oldpath];

bool is_yes(int c) {
    return c == 'Y' || c == 'y';
}
bool is_no(int c) {
    return c == 'N' || c == 'n';
}
char capital(int c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c);
}

// A comma would end the field early when the board reads the menu.
void drop_commas(char* field) {
    char* to = field;
    for (const char* from = field; *from; ++from)
        if (*from != ',') *to++ = *from;
    *to = '\0';
}
void drop_entry_commas() {
    drop_commas(doorname);
    drop_commas(batchfile);
    drop_commas(security);
}

constexpr int kEscKey = 0x1B;

// One key, echoed when it has a character; a key without one reads as 0 (its scan code is
// taken). With the keyboard gone the installer ends.
int key(bool echo) {
    int c = pc::getch();
    if (c < 0) {
        end_if_keyboard_gone();
        return kEscKey; // the end of input: no answer will come
    }
    if (c == 0) {
        pc::getch();
        return 0;
    }
    if (echo && c >= 32 && c != 0x7F) pc::putch(c);
    return c;
}

void reset_screen() {
    pc::window(1, 1, 80, 25);
    pc::textattr(7);
    pc::clrscr();
}

[[noreturn]] void leave(unsigned pause, bool reset) {
    pc::sleep(pause);
    if (reset) reset_screen();
    pc::fcloseall();
    std::exit(0);
}

void lay_out_screen() {
    reset_screen();
    pc::gotoxy(33, 1);
    pc::textattr(4);
    pc::cputs("Kelvane Installer");
    pc::window(2, 4, 78, 23);
    pc::textattr(0x71);
    pc::clrscr();
    draw_box(2, 1, 76, 20);
    pc::window(5, 5, 75, 22);
    pc::textattr(0x1e);
    pc::clrscr();
}

// A batch file names the installation directory; one too long for DOS's buffer would leave
// its "cd" empty, and Kelvane would start in the wrong directory.
bool record_installation_directory() {
    olddrive = std::int16_t(pc::getdisk());
    if (!pc::current_directory_mapped()) {
        oldpath[0] = '\0';
        report("Kelinst was started in a directory outside drive %c: (the drive map, "
               "PC_DRIVE_%c), so it has no DOS name for a batch file. Start Kelinst in the "
               "installation directory on the board's drive. Nothing was written.",
               'A' + olddrive, 'A' + olddrive);
        return false;
    }
    if (!pc::getcwd(oldpath, sizeof oldpath)) {
        oldpath[0] = '\0';
        report("The installation directory is longer than %d characters, more than DOS can "
               "name in a batch file. Move Kelvane to a shorter directory and start Kelinst "
               "there. Nothing was written.",
               int(sizeof oldpath) - 1);
        return false;
    }
    std::memcpy(currpath, oldpath, sizeof currpath);
    return true;
}

void back_to_installation_directory() {
    pc::setdisk(olddrive);
    pc::chdir(oldpath);
}

// The directory as typed, one trailing backslash removed, and its drive; a path without a
// drive letter is on the current drive. False on Esc.
bool read_node_directory() {
    if (!read_answer(maindir, sizeof maindir)) return false;
    std::size_t len = std::strlen(maindir);
    if (len > 0 && maindir[len - 1] == '\\') maindir[len - 1] = '\0';
    char first = capital(maindir[0]);
    bool lettered = first >= 'A' && first <= 'Z' && maindir[1] == ':';
    drive = std::int16_t(lettered ? first - 'A' : pc::getdisk());
    return true;
}

// A replacement of the door menu that a stop cut short is finished (or undone) first.
bool change_to_node_directory() {
    pc::setdisk(drive);
    if (pc::chdir(maindir) != 0) return false;
    recover_door_menu();
    return true;
}

// The path prompt and the change to the node's directory. False when the sysop left with Esc,
// or, after a message, when the directory cannot be entered: no node file is then touched.
bool enter_node_directory(const char* prompt) {
    pc::cputs(prompt);
    if (!read_node_directory()) return false;
    if (change_to_node_directory()) return true;
    report("didn't change directory: %s cannot be entered.", maindir);
    return false;
}

// The installation directory's file `name`, seen from a node's directory.
bool installed_file_exists(const char* name) {
    char path[sizeof oldpath + 20];
    std::snprintf(path, sizeof path, "%s%s%s", oldpath,
                  oldpath[0] && oldpath[std::strlen(oldpath) - 1] == '\\' ? "" : "\\", name);
    return file_exists(path);
}

// A console question asked again, with the reason, until `ok` takes the answer.
template <class Check> bool ask_checked(const char* prompt, char* field, int size, Check ok) {
    for (;;) {
        pc::cputs(prompt);
        char typed[sizeof doorname];
        std::memcpy(typed, field, std::min<std::size_t>(std::size_t(size), sizeof typed));
        typed[sizeof typed - 1] = '\0';
        int n = std::min(size, int(sizeof typed));
        if (!read_answer(typed, n)) return false;
        const char* why = ok(typed);
        if (!why) {
            std::memcpy(field, typed, std::strlen(typed) + 1);
            return true;
        }
        pc::cprintf("     %s\r\n", why);
    }
}

const char* bad_batch_name(const char* name) {
    return is_batch_name(name)
               ? nullptr
               : "A batch file name is up to 8 characters, then .BAT: type it again.";
}

void skip_header() {
    for (int c = pc::fgetc(doormenu); c != EOF && c != '\n'; c = pc::fgetc(doormenu)) {
    }
}

// Whether `name` is a batch file that an entry of the node's door menu names.
bool menu_names(const char* batch) {
    pc::FILE* saved = doormenu;
    doormenu = pc::fopen(kDoorMenu, "r");
    bool named = false;
    if (!doormenu) {
        named = true; // unknown: keep the file
    } else {
        skip_header();
        while (!named && read_dmenu_line())
            named = same_name(batchfile, batch);
        pc::fclose(doormenu);
    }
    doormenu = saved;
    return named;
}

// A new Kelvane batch file may replace only a Kelvane batch file that no entry uses: never the
// door's own (the door would run itself through Kelvane for ever), nor a file of the board's.
// Null when `name` is free for the door whose own batch file is `own`.
char why_not[160];
const char* taken_batch_name(const char* name, const char* own) {
    if (const char* bad = bad_batch_name(name)) return bad;
    char next[sizeof batchfile], price[8];
    if (same_name(name, own))
        std::snprintf(why_not, sizeof why_not,
                      "%s is the door's own batch file: choose a new name such as PTS_xxxx.BAT.",
                      name);
    else if (!file_exists(name))
        return nullptr;
    else if (!read_kelvane_batch(name, next, sizeof next, price, sizeof price))
        std::snprintf(why_not, sizeof why_not,
                      "%s is a batch file of the board's own: choose another name.", name);
    else if (menu_names(name))
        std::snprintf(why_not, sizeof why_not,
                      "%s already runs Kelvane for a door of this menu: choose another name.",
                      name);
    else
        return nullptr;
    return why_not;
}

// Ends with a message on the restored terminal when the door menu cannot be opened at all.
void check_menu_can_be_added_to() {
    bool existed = file_exists(kDoorMenu);
    pc::FILE* menu = pc::fopen(kDoorMenu, "a");
    if (!menu) end_with_error(0, "Unable to open DOORS.MNU file in %s", maindir);
    pc::fclose(menu);
    if (!existed) pc::unlink(kDoorMenu); // nothing is written before the questions are answered
}

// The door questions of Add New Door and Insert Before, each checked as it is typed. A key
// without a character at the drop file type ends the installer at once; Esc leaves (false).
bool ask_door() {
    if (!ask_number("\r\n     IRQ Number for this node: ", irq, sizeof irq)) return false;
    pc::cputs("\n\r     Drop File Type: ");
    int type = key(true);
    if (type == 0) {
        pc::fcloseall();
        std::exit(0);
    }
    if (type == kEscKey) return false;
    doortype = capital(type);
    if (!ask_checked("\n\r     Name of Door Program: ", doorname, sizeof doorname,
                     [](const char* t) -> const char* {
                         return *t ? nullptr : "A door needs a name: type it again.";
                     }))
        return false;
    if (!ask_checked("\r     Name of Current Batch File: ", batchback, sizeof batchback,
                     [](const char* t) -> const char* {
                         if (const char* bad = bad_batch_name(t)) return bad;
                         char own[sizeof batchback];
                         if (!own_batch_file(t, own, sizeof own))
                             return "Its Kelvane batch files run each other: name the door's own "
                                    "batch file.";
                         return nullptr;
                     }))
        return false;
    // A door already under Kelvane is put in front of its own batch file, never of another
    // Kelvane batch file.
    char own[sizeof batchback];
    if (own_batch_file(batchback, own, sizeof own)) std::memcpy(batchback, own, sizeof own);
    if (!ask_number("\r     Minimum Security Level for Access to Door: ", security, 5))
        return false;
    if (!ask_checked("\r     Name of New Batch File: ", batchfile, sizeof batchfile,
                     [](const char* t) { return taken_batch_name(t, batchback); }))
        return false;
    if (!ask_number("\r     Number of Points to Deduct: ", points, sizeof points)) return false;
    for (;;) {
        if (!ask_number("\r     Node Number: ", nodecount, sizeof nodecount)) return false;
        const char* stem = config_stem(doortype);
        char cfg[24];
        std::snprintf(cfg, sizeof cfg, "%s%s.cfg", stem ? stem : "", nodecount);
        if (!stem || installed_file_exists(cfg)) break;
        pc::cprintf("     No configuration file %s in %s: run New Installation for node %s "
                    "first, or type another node.\r\n",
                    cfg, oldpath, nodecount);
    }
    drop_entry_commas();
    return true;
}

// Opens the door menu for reading and the work file for writing; false, after the message,
// with neither left open.
bool open_menu_files() {
    doormenu = pc::fopen(kDoorMenu, "r");
    if (!doormenu) {
        report("Unable to open DOORS.MNU file");
        return false;
    }
    temp = pc::fopen(kWorkMenu, "w");
    if (!temp) {
        report("Unable to open TEMP.MNU file");
        pc::fclose(doormenu);
        doormenu = nullptr;
        return false;
    }
    return true;
}

void close_menu_files() {
    if (doormenu) pc::fclose(doormenu);
    if (temp) pc::fclose(temp);
    doormenu = temp = nullptr;
}

// An operation left before its change: the work file goes, the menu stays.
void drop_menu_files() {
    close_menu_files();
    pc::unlink(kWorkMenu);
}

void copy_entries(int count) {
    for (int i = 0; i < count && read_dmenu_line(); ++i)
        write_dmenu_line();
}
void copy_remaining_entries() {
    while (read_dmenu_line())
        write_dmenu_line();
}

// A door entry held while New Installation asks about a node's doors, written only once all
// are answered.
struct Entry {
    char type;
    char name[sizeof doorname];
    char batch[sizeof batchfile];
    char level[sizeof security];
};

Entry current_entry() {
    Entry e{};
    e.type = doortype;
    std::memcpy(e.name, doorname, sizeof e.name);
    std::memcpy(e.batch, batchfile, sizeof e.batch);
    std::memcpy(e.level, security, sizeof e.level);
    return e;
}
void make_current(const Entry& e) {
    doortype = e.type;
    std::memcpy(doorname, e.name, sizeof doorname);
    std::memcpy(batchfile, e.batch, sizeof batchfile);
    std::memcpy(security, e.level, sizeof security);
}

enum class Choice { keep, free, charge };

struct Plan {
    Entry was;                  // as the menu holds it
    bool was_kelvane = false;   // its batch file runs Kelvane in front of the door
    char was_price[8] = "";     // and passes this price
    char own[sizeof batchback]; // the door's own batch file
    Choice choice = Choice::keep;
    char batch[sizeof batchfile]; // with charge: the Kelvane batch file
    char price[sizeof points];
    bool created = false; // its batch file is new in this pass
};

bool named_in(const std::vector<Plan>& plans, std::size_t upto, const char* batch) {
    for (std::size_t i = 0; i < upto; ++i)
        if (plans[i].choice == Choice::charge && same_name(plans[i].batch, batch)) return true;
    return false;
}

// One entry of New Installation: shown and answered. A door already under Kelvane keeps its
// Kelvane batch file in front of its own, with its price offered for change. False on Esc.
bool ask_entry(std::vector<Plan>& plans, std::size_t at) {
    Plan& p = plans[at];
    make_current(p.was);
    p.was_kelvane =
        read_kelvane_batch(batchfile, p.own, sizeof p.own, p.was_price, sizeof p.was_price);
    bool lost = p.was_kelvane && !own_batch_file(batchfile, p.own, sizeof p.own);
    if (!p.was_kelvane) std::memcpy(p.own, batchfile, sizeof p.own);
    std::memcpy(batchback, p.own, sizeof batchback);
    pc::wopen(10, 10, 20, 65, 0, 0x1b, 0x1a);
    pc::wtitle(" Current DOORS.MNU Entry ", pc::kTitleCentre, 0x7e);
    pc::wprintf(" Door Type: %c\n Door Name: %s\n Batchfile Name: %s\n Min. Security Level: %s\n",
                doortype, doorname, batchfile, security);
    if (lost) {
        pc::wclose();
        report("%s runs Kelvane, but the door's own batch file behind it is lost (its batch "
               "files run each other). The entry is left as it is.",
               batchfile);
        p.choice = Choice::keep;
        return true;
    }
    if (p.was_kelvane) pc::wprintf(" Under Kelvane: runs %s for %s points\n", p.own, p.was_price);
    pc::wputs("\n Use Kelvane on this Door (Y/n)? \xB0\b");
    for (;;) {
        int c = pc::wgetc();
        if (c == 0) end_if_keyboard_gone();
        if (c == kEscKey) {
            pc::wclose();
            return false;
        }
        if (is_yes(c) || is_no(c)) {
            yesno = char(c);
            break;
        }
        if (c >= 32 && c <= 126) pc::wputs("\b \b"); // only an echoed key is taken back
    }
    bool answered = true;
    if (is_yes(yesno) && p.was_kelvane) {
        std::snprintf(points, sizeof points, "%.*s", int(sizeof points - 1), p.was_price);
        answered = getpoints(true);
    } else if (is_yes(yesno)) {
        pc::wopen(4, 5, 9, 73, 0, 0x4f, 0x4f);
        pc::wputsw("Enter a new batchfile name for this door.  This new batchfile will first "
                   "call up Kelvane and then either load the existing batchfile or return to the "
                   "BBS.  Choose something like PTS_xxxx.BAT to make it easy to distinguish from "
                   "other batch files.");
        for (;;) {
            answered = getbatchname(false);
            const char* why = answered ? taken_batch_name(batchfile, p.own) : nullptr;
            if (answered && !why && named_in(plans, at, batchfile))
                why = "That batch file is "
                      "chosen for another door "
                      "of this menu.";
            if (!why) break;
            report("%s", why);
        }
        pc::wclose();
        if (answered) answered = getpoints(false);
    } else {
        std::strcpy(points, "0");
    }
    pc::wclose();
    if (!answered) return false;
    // Free of charge the door runs its own batch file again.
    p.choice = std::strcmp(points, "0") != 0 ? Choice::charge : Choice::free;
    std::memcpy(p.batch, batchfile, sizeof p.batch);
    std::memcpy(p.price, points, sizeof p.price);
    return true;
}

// Reads the node's door menu; false, after the message, when it cannot be read or has no
// header line.
bool read_entries(std::vector<Plan>& plans) {
    doormenu = pc::fopen(kDoorMenu, "r");
    if (!doormenu) {
        report("Unable to open DOORS.MNU file");
        return false;
    }
    skip_header();
    bool has_header = pc::ftell(doormenu) > 0;
    while (has_header && read_dmenu_line()) {
        plans.emplace_back();
        plans.back().was = current_entry();
    }
    pc::fclose(doormenu);
    doormenu = nullptr;
    if (!has_header) report("DOORS.MNU is empty: it has no header line.");
    return has_header;
}

// The backup New Installation makes: the menu as it is, but with every door already under
// Kelvane naming its own batch file again, so that it always names the board's own doors.
bool back_up_original_doors(const std::vector<Plan>& plans) {
    bool any = false;
    for (const Plan& p : plans)
        any = any || p.was_kelvane;
    if (!any) return backup_before_new_installation();
    doormenu = pc::fopen(kDoorMenu, "r");
    temp = doormenu ? open_new_version(kFirstBackup, "w") : nullptr;
    bool good = doormenu && temp && copy_menu_header();
    if (doormenu) pc::fclose(doormenu);
    doormenu = nullptr;
    if (!temp) {
        note_problem("Unable to open output file %s", kFirstBackup);
        return false;
    }
    for (const Plan& p : plans) {
        make_current(p.was);
        if (p.was_kelvane && p.choice != Choice::keep) std::memcpy(batchfile, p.own, sizeof p.own);
        write_dmenu_line();
    }
    good = put_new_version(temp, kFirstBackup) && good;
    temp = nullptr;
    if (!good) note_problem("Unable to write output file %s (is the disk full?)", kFirstBackup);
    return good;
}

// The node's answers written: backup, batch files, the menu in one step, then the bulletin.
// A door whose batch file cannot be written keeps its entry as it was. False, after the message,
// when the menu stays as it was.
bool write_node(std::vector<Plan>& plans) {
    pc::cputs("\r\n Creating backup copy of original DOORS.MNU file");
    pc::sleep(1);
    if (!back_up_original_doors(plans)) {
        report("%s. DOORS.MNU is unchanged.", problem);
        return false;
    }
    // The node's batch files change together: all are written whole first, and put in place
    // only when every one of them was; else the node stays as it was.
    auto each_charged = [&](auto step) {
        for (Plan& p : plans) {
            if (p.choice != Choice::charge) continue;
            make_current(p.was);
            std::memcpy(batchfile, p.batch, sizeof batchfile);
            std::memcpy(batchback, p.own, sizeof batchback);
            std::memcpy(points, p.price, sizeof points);
            if (!step(p)) return false;
        }
        return true;
    };
    bool staged = each_charged([](Plan& p) {
        p.created = !file_exists(p.batch);
        return stage_batch();
    });
    if (!staged) {
        char why[sizeof problem];
        std::memcpy(why, problem, sizeof why);
        each_charged([](Plan& p) {
            drop_staged(p.batch);
            return true;
        });
        report("%s. DOORS.MNU and the node's batch files are unchanged.", why);
        return false;
    }
    bool all_placed = each_charged([](Plan&) {
        if (!place_batch()) return false;
        pc::textattr(0x1c);
        pc::cprintf("\r\n\n\n\n        Writing %s and updating doors.mnu file.", batchfile);
        pc::textattr(0x1e);
        pc::sleep(1);
        return true;
    });
    if (!all_placed) {
        report("%s. DOORS.MNU is unchanged.", problem);
        return false;
    }
    bool placed = false;
    doormenu = pc::fopen(kDoorMenu, "r");
    temp = doormenu ? pc::fopen(kWorkMenu, "w") : nullptr;
    if (doormenu && temp && copy_menu_header()) {
        for (const Plan& p : plans) {
            make_current(p.was);
            if (p.choice == Choice::charge) std::memcpy(batchfile, p.batch, sizeof batchfile);
            if (p.choice == Choice::free) std::memcpy(batchfile, p.own, sizeof batchfile);
            write_dmenu_line();
        }
        placed = finish_new_installation();
    } else {
        drop_menu_files();
        note_problem("Unable to open TEMP.MNU file");
    }
    if (!placed) {
        for (const Plan& p : plans)
            if (p.choice == Choice::charge && p.created) pc::unlink(p.batch);
        report("%s. DOORS.MNU is unchanged.", problem);
        return false;
    }
    // A Kelvane batch file that no entry names any more goes; the door's own always stays.
    for (const Plan& p : plans)
        if (p.was_kelvane && p.choice == Choice::free && !menu_names(p.was.batch))
            pc::unlink(p.was.batch);
    back_to_installation_directory();
    // Every door the menu runs through Kelvane is listed: one kept as it was at its old price.
    for (const Plan& p : plans) {
        if (p.choice == Choice::free || (p.choice == Choice::keep && !p.was_kelvane)) continue;
        make_current(p.was);
        std::memcpy(points, p.choice == Choice::charge ? p.price : p.was_price, sizeof points);
        write_bulletin_line();
    }
    if (!save_bulletin()) report("%s", problem);
    return true;
}

// One node of New Installation, from its settings to the rewritten door menu. False when the
// operation ends here.
bool install_node() {
    if (!getcfgstat()) return false;
    pc::cputs("\r\n\n Creating Kelvane Configuration Files...");
    if (!writecfgfile()) {
        report("%s. This node is not set up.", problem);
        return false;
    }
    pc::cputs("\r\n Configuration files created...\r\n");
    pc::cprintf(" Copying SYSDAT2.DAT file from %s\r\n", maindir);
    std::snprintf(sysdat, sizeof sysdat, "%s\\sysdat2.dat", maindir);
    copy(sysdat, "sysdat2.dat");
    if (!change_to_node_directory()) {
        report("didn't change directory: %s cannot be entered. DOORS.MNU is unchanged.", maindir);
        return false;
    }
    pc::cputs(" Continue with modification of your DOORS.MNU file (Y/n): ");
    int c = key(false);
    if (c == kEscKey) return false;
    if (is_no(c)) {
        pc::clrscr();
        leave(0, false);
    }
    std::vector<Plan> plans;
    if (!read_entries(plans)) return false;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        pc::clrscr();
        if (!ask_entry(plans, i)) return false;
    }
    pc::clrscr();
    return write_node(plans);
}

void new_installation() {
    char here[sizeof oldpath];
    if (!pc::current_directory_mapped() || !pc::getcwd(here, sizeof here)) {
        record_installation_directory(); // says why
        return;
    }
    pc::cprintf("\n\r\n\r Your current directory is %s\n\r Is this where you want to install "
                "Kelvane (Y/n)? \xB1\b",
                here);
    int c = key(true);
    if (c == kEscKey) return;
    if (is_no(c)) {
        pc::cputs("\r\n\n   Please change to proper directory and run Kelvane Installer "
                  "again.\r\n   Exiting from Kelvane Installer......");
        leave(3, true);
    }
    pc::clrscr();
    if (!record_installation_directory()) return;
    open_bulletin(false);
    pc::cputs("\r\n Name of BBS: ");
    bool going = read_answer(bbsname, sizeof bbsname);
    if (going) pc::cputs("\r Sysop's Name: ");
    going = going && read_answer(sysop, sizeof sysop);
    bool asked = false; // the next node's directory was given at the question for it
    while (going) {
        pc::textattr(0x1e);
        if (!asked) {
            pc::cputs(kNewInstallationPath);
            if (!read_node_directory()) break;
        }
        going = install_node();
        back_to_installation_directory();
        if (!going) break;
        pc::textattr(0x1c);
        pc::clrscr();
        pc::cputs("\r\n   Don't forget that you can write your own customized message \r\n   to "
                  "tell the callers how to get more points when they don't \r\n   have enough "
                  "points to use the doors!!  Just use any text \r\n   editor to create a "
                  "message - up to 4 lines of 60 characters.\r\n   Save the file as "
                  "SORRYPTS.TXT in the Kelvane directory.");
        pc::textattr(0x1b);
        pc::cputs("\r\n\n    Do you want to set up Kelvane on another node (y/N)?: ");
        again = char(key(false));
        if (!is_yes(again)) break;
        pc::textattr(0x0e);
        pc::cputs("\r\nEnter the directory of the next node (e.g. c:\\tribbs2): ");
        if (!read_node_directory()) break;
        asked = maindir[0] != '\0';
    }
    close_bulletin();
}

void add_new_door() {
    if (!record_installation_directory()) return;
    open_bulletin(true);
    do {
        pc::clrscr();
        if (!enter_node_directory(kDoorPath)) break;
        check_menu_can_be_added_to();
        if (!ask_door()) break;
        // The entry goes in only with its batch file, and the bulletin lists the door only
        // once both are in place.
        bool created = !file_exists(batchfile);
        if (!writebatch()) {
            report("%s. The door was not added to DOORS.MNU.", problem);
        } else if (!append_door_entry()) {
            if (created) pc::unlink(batchfile);
            report("%s. The door was not added to DOORS.MNU.", problem);
        } else {
            back_to_installation_directory();
            write_bulletin_line();
            if (!save_bulletin()) report("%s", problem);
        }
        pc::cputs("\r\n     Do you want to install another door?: ");
        repeat = char(key(true));
        back_to_installation_directory();
    } while (is_yes(repeat));
    close_bulletin();
}

// The bulletin lists a door by its name and price; an edit that changes those changes it too.
void change_bulletin(const char* name, const char* price, const char* new_name) {
    back_to_installation_directory();
    if (!change_bulletin_lines(name, price, new_name)) report("%s", problem);
    change_to_node_directory();
}

// Esc leaves the lines window with nothing changed (false); "5" finishes.
bool modify_entry() {
    for (;;) {
        pc::wopen(10, 10, 18, 65, 0, 0x71, 0x71);
        pc::wprintf("1) Door Type: %c\n2) Door Name: %s\n3) Batchfile Name: %s\n4) Min. Security "
                    "Level: %s\n5) Finish Editing\n",
                    doortype, doorname, batchfile, security);
        pc::wputs("\n    Choose which line number to edit: \xB0\b");
        line = char(pc::wgetc());
        if (line == 0) end_if_keyboard_gone();
        pc::wclose();
        switch (line) {
        case '1':
            getdroptype();
            break;
        case '2':
            getdoorname(true);
            break;
        case '3':
            getbatchname(true);
            break;
        case '4':
            getseclevel(true);
            break;
        case '5':
            return true;
        case kEscKey:
            return false;
        default:
            break;
        }
    }
}

// The door list of the menu's entries, at most kMostListed of them; true when the menu holds
// more.
bool collect_door_list() {
    doorcount = 0;
    while (doorcount < kMostListed && read_dmenu_line()) {
        pickstr[doorcount] = dname[doorcount];
        ++doorcount;
    }
    pickstr[doorcount] = nullptr;
    int saved = doorcount;
    doorcount = kMostListed; // a look past the list goes into the spare slot
    bool more = saved == kMostListed && read_dmenu_line();
    doorcount = saved;
    return more;
}

// One pass of Edit/Delete Door. False when the operation ends.
bool edit_pass() {
    if (!open_menu_files()) return false;
    editchoice = std::int16_t(pc::wpickstr(10, 30, 15, 55, 0, 0x3e, 0x31, 0x74, editstr, 0, title));
    if (editchoice < 0) end_if_keyboard_gone();
    if (editchoice == kReturnToMenu || editchoice < 0) { // Esc leaves, as Return to Menu does
        drop_menu_files();
        return false;
    }
    if (!copy_menu_header()) {
        drop_menu_files();
        report("DOORS.MNU is empty: it has no header line.");
        return false;
    }
    bool more = collect_door_list();
    if (doorcount == 0 && editchoice != kInsertBefore) {
        drop_menu_files();
        report("DOORS.MNU holds no door entries.");
        pc::clrscr();
        return true;
    }
    pc::clrscr();
    if (more)
        pc::cprintf("\r\n     DOORS.MNU holds more than %d doors: only the first %d are "
                    "listed.\r\n     The others stay as they are.",
                    kMostListed, kMostListed);
    editdoor = 0;
    if (doorcount > 0) {
        editdoor =
            std::int16_t(pc::wpickstr(10, 30, 20, -1, 0, 0x3e, 0x31, 0x74, pickstr, 0, nullptr));
        if (editdoor < 0) end_if_keyboard_gone();
        if (editdoor < 0) { // no door chosen: nothing changes
            drop_menu_files();
            return true;
        }
    }
    // Names read from here on go into the spare slot, never over the list.
    doorcount = kMostListed;
    pc::rewind(doormenu);
    skip_header();
    copy_entries(editdoor);
    switch (editchoice) {
    case kDelete: {
        read_dmenu_line();
        Entry deleted = current_entry();
        char own[sizeof batchback], price[8];
        bool kelvane = read_kelvane_batch(deleted.batch, own, sizeof own, price, sizeof price);
        copy_remaining_entries();
        if (!finish_edit()) {
            report("%s. Nothing was deleted.", problem);
            return true;
        }
        // The deleted door's Kelvane batch file and bulletin line go with it, unless another
        // entry still names that file; the door's own batch file always stays.
        if (kelvane && !menu_names(deleted.batch)) {
            pc::unlink(deleted.batch);
            change_bulletin(deleted.name, price, nullptr);
        }
        return true;
    }
    case kInsertBefore: {
        if (!ask_door()) {
            drop_menu_files();
            return false;
        }
        bool created = !file_exists(batchfile);
        if (!writebatch()) {
            drop_menu_files();
            report("%s. The door was not inserted into DOORS.MNU.", problem);
            return false;
        }
        Entry inserted = current_entry();
        char price[sizeof points];
        std::memcpy(price, points, sizeof price);
        write_dmenu_line();
        copy_remaining_entries();
        if (!finish_edit()) {
            if (created) pc::unlink(inserted.batch);
            report("%s. The door was not inserted into DOORS.MNU.", problem);
            return false;
        }
        // The inserted door gets a block of its own in the bulletin, as an added one does.
        back_to_installation_directory();
        open_bulletin(true);
        make_current(inserted);
        std::memcpy(points, price, sizeof points);
        write_bulletin_line();
        if (!save_bulletin()) report("%s", problem);
        close_bulletin();
        return false;
    }
    default: {
        read_dmenu_line();
        Entry before = current_entry();
        if (!modify_entry()) {
            drop_menu_files();
            return true;
        }
        Entry after = current_entry();
        write_dmenu_line();
        copy_remaining_entries();
        if (!finish_edit()) {
            report("%s. The entry is unchanged.", problem);
            return true;
        }
        char own[sizeof batchback], price[8];
        if (std::strcmp(before.name, after.name) != 0 && same_name(before.batch, after.batch) &&
            read_kelvane_batch(after.batch, own, sizeof own, price, sizeof price))
            change_bulletin(before.name, price, after.name);
        return true;
    }
    }
}

void edit_delete_door() {
    pc::clrscr();
    if (!record_installation_directory()) return;
    if (!enter_node_directory(kDoorPath)) return;
    while (edit_pass()) {
    }
}

// The Kelvane batch files the menu names, with their doors' names and prices.
struct Routed {
    Entry entry;
    char price[8];
};
std::vector<Routed> routed_doors() {
    std::vector<Routed> found;
    doormenu = pc::fopen(kDoorMenu, "r");
    if (!doormenu) return found;
    skip_header();
    std::vector<Entry> entries;
    while (read_dmenu_line())
        entries.push_back(current_entry());
    pc::fclose(doormenu);
    doormenu = nullptr;
    for (const Entry& e : entries) {
        Routed r{e, ""};
        char own[sizeof batchback];
        if (read_kelvane_batch(e.batch, own, sizeof own, r.price, sizeof r.price))
            found.push_back(r);
    }
    return found;
}

void restore_original() {
    pc::clrscr();
    if (!record_installation_directory()) return;
    if (!enter_node_directory(kRestorePath)) return;
    std::vector<Routed> before = routed_doors();
    if (!restore_original_menu()) {
        report("%s. DOORS.MNU is unchanged.", problem);
        return;
    }
    // The doors the restored menu no longer runs through Kelvane lose their Kelvane batch
    // files and bulletin lines.
    for (const Routed& r : before)
        if (!menu_names(r.entry.batch)) {
            pc::unlink(r.entry.batch);
            change_bulletin(r.entry.name, r.price, nullptr);
        }
    report("DOORS.MNU in %s is restored from DOORS.BAK.", maindir);
}

} // namespace

void title() {
    pc::wtitle(" Choose an Option ", pc::kTitleCentre, 0x39);
}

void draw_box(int Left, int Up, int Right, int Down) {
    auto across = [&](int row, char left, char right) {
        pc::gotoxy(Left, row);
        pc::putch(left);
        for (int col = Left + 1; col < Right; ++col)
            pc::putch('\xCD');
        pc::putch(right);
    };
    across(Up, '\xC9', '\xBB');
    for (int row = Up + 1; row < Down; ++row) {
        pc::gotoxy(Left, row);
        pc::putch('\xBA');
        pc::gotoxy(Right, row);
        pc::putch('\xBA');
    }
    across(Down, '\xC8', '\xBC');
}

bool getdroptype() {
    pc::wopen(10, 20, 20, 50, 0, 0x34, 0x34);
    pc::wtitle(" Choose a Dropfile Type ", pc::kTitleCentre, 0x3e);
    pc::wputs("\"D\" for DOOR.SYS\n\"P\" for PCBOARD.SYS\n\"R\" for DORINFOx.DEF\n\"S\" for "
              "SFDOORS.SYS\n\"T\" for TRIBBS.SYS\n\"W\" for CALLINFO.BBS\n\"U\" for "
              "UTIDOOR.TXT\n\t\t\xB0\b");
    int c = pc::wgetc();
    if (c == 0) end_if_keyboard_gone();
    bool chosen = c > ' ' && c != kEscKey; // Esc or a key without a character keeps the type
    if (chosen) doortype = capital(c);
    pc::wclose();
    return chosen;
}

namespace {
// A field prompt dialog, asked again with the reason until `ok` takes the answer (null reason).
template <class Check>
bool field_dialog(const char* heading, const char* prompt, char* field, std::size_t size,
                  bool current, Check ok) {
    char typed[sizeof doorname];
    std::snprintf(typed, std::min(size, sizeof typed), "%s", current ? field : "");
    for (;;) {
        pc::wopen(17, 20, 19, 60, 0, 0x34, 0x34);
        pc::wtitle(heading, pc::kTitleCentre, 0x3e);
        pc::wputs(prompt);
        bool answered = window_answer(typed, std::min(size, sizeof typed));
        pc::wclose();
        if (!answered) return false;
        drop_commas(typed);
        const char* why = ok(typed);
        if (!why) break;
        report("%s", why);
    }
    std::memcpy(field, typed, std::strlen(typed) + 1);
    return true;
}
const char* a_number(const char* t) {
    return is_number(t) ? nullptr : "Please type a number.";
}
} // namespace

bool getdoorname(bool current) {
    return field_dialog(
        " Enter Name for Door ", "Door Name: ", doorname, sizeof doorname, current,
        [](const char* t) -> const char* { return *t ? nullptr : "A door needs a name."; });
}

bool getbatchname(bool current) {
    return field_dialog(" Enter New Name for Batchfile ", "Batchfile Name: ", batchfile,
                        sizeof batchfile, current, bad_batch_name);
}

bool getseclevel(bool current) {
    return field_dialog(" Enter New Min. Security Level ", "Min. Security Level: ", security, 5,
                        current, a_number);
}

bool getpoints(bool current) {
    return field_dialog(" Points Required for Access ", "# of Points: ", points, sizeof points,
                        current, a_number);
}

} // namespace kelinst

int kelinst_main(int, char**) {
    using namespace kelinst;
    pc::charges_log_begin("kelinst");
    startdrive = pc::getdisk();
    if (!pc::getcwd(startpath, sizeof startpath)) startpath[0] = '\0';
    pc::unlink(kWorkName); // a file a stop left half-written
    // An operation left before it recorded the installation directory goes back here.
    olddrive = std::int16_t(startdrive);
    std::memcpy(oldpath, startpath, sizeof oldpath);
    pc::textmode(pc::C80);
    for (;;) {
        lay_out_screen();
        mainchoice =
            std::int16_t(pc::wpickstr(10, 25, 16, -1, 0, 0x3e, 0x31, 0x74, mainmenu, 0, title));
        if (mainchoice < 0) { // Esc starts nothing
            end_if_keyboard_gone();
            continue;
        }
        switch (mainchoice) {
        case kAddNewDoor:
            add_new_door();
            break;
        case kEditDelete:
            edit_delete_door();
            break;
        case kRestore:
            restore_original();
            break;
        case kExit:
            pc::setdisk(startdrive);
            pc::chdir(startpath);
            pc::cputs("\r\n\n                Exiting from Kelvane Installer.... ");
            pc::sleep(1);
            reset_screen();
            pc::fcloseall();
            return 0;
        default:
            new_installation();
            break;
        }
        back_to_installation_directory();
    }
}
