// Kelinst's screen, menus and dialogs, and the five operations of its main menu.
#include "installer/kelinst.h"

#include "installer/answers.h"
#include "installer/batch_files.h"
#include "installer/bulletin.h"
#include "installer/door_menu.h"
#include "installer/installer_state.h"
#include "platform/charges_log.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/text_windows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// With the sysop's keyboard gone there is no one to answer: the installer ends, leaving every
// file as the last finished step left it.
void end_if_keyboard_gone() {
    if (!pc::keyboard_gone()) return;
    pc::fcloseall();
    std::exit(0);
}

int key(bool echo) {
    int c = echo ? pc::getche() : pc::getch();
    if (c < 0) end_if_keyboard_gone();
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

void record_installation_directory() {
    olddrive = std::int16_t(pc::getdisk());
    if (!pc::getcwd(oldpath, sizeof oldpath)) oldpath[0] = '\0';
    std::memcpy(currpath, oldpath, sizeof currpath);
}

void back_to_installation_directory() {
    pc::setdisk(olddrive);
    pc::chdir(oldpath);
}

// The directory as typed, one trailing backslash removed, and its drive; a path without a
// drive letter is on the current drive.
void read_node_directory() {
    read_answer(maindir, sizeof maindir);
    std::size_t len = std::strlen(maindir);
    if (len > 0 && maindir[len - 1] == '\\') maindir[len - 1] = '\0';
    char first = capital(maindir[0]);
    bool lettered = first >= 'A' && first <= 'Z' && maindir[1] == ':';
    drive = std::int16_t(lettered ? first - 'A' : pc::getdisk());
}

// A replacement of the door menu that a stop cut short is finished (or undone) first.
bool change_to_node_directory() {
    pc::setdisk(drive);
    if (pc::chdir(maindir) != 0) return false;
    recover_door_menu();
    return true;
}

// The path prompt and the change to the node's directory. False, after a message, when the
// directory cannot be entered: no node file is then touched.
bool enter_node_directory(const char* prompt) {
    pc::cputs(prompt);
    read_node_directory();
    if (change_to_node_directory()) return true;
    pc::cputs("\r\n     didn't change directory\r\n");
    pc::sleep(2);
    return false;
}

void field_dialog(const char* heading, const char* prompt, char* field, std::size_t size) {
    pc::wopen(17, 20, 19, 60, 0, 0x34, 0x34);
    pc::wtitle(heading, pc::kTitleCentre, 0x3e);
    pc::wputs(prompt);
    if (pc::wgets(field, size) != 0) field[0] = '\0';
    pc::wclose();
}

// The door questions of Add New Door and Insert Before. A key without a character at the
// drop file type ends the installer at once.
void ask_door() {
    pc::cputs("\r\n     IRQ Number for this node: ");
    read_answer(irq, sizeof irq);
    pc::cputs("\n\r     Drop File Type: ");
    int type = key(true);
    if (type == 0) {
        pc::fcloseall();
        std::exit(0);
    }
    doortype = capital(type);
    pc::cputs("\n\r     Name of Door Program: ");
    read_answer(doorname, sizeof doorname);
    pc::cputs("\r     Name of Current Batch File: ");
    read_answer(batchback, sizeof batchback);
    pc::cputs("\r     Minimum Security Level for Access to Door: ");
    read_answer(security, 5); // the menu keeps four characters
    pc::cputs("\r     Name of New Batch File: ");
    read_answer(batchfile, sizeof batchfile);
    pc::cputs("\r     Number of Points to Deduct: ");
    read_answer(points, sizeof points);
    pc::cputs("\r     Node Number: ");
    read_answer(nodecount, sizeof nodecount);
    drop_entry_commas();
}

// Opens the door menu for reading and the work file for writing; false, after the message,
// with neither left open.
bool open_menu_files() {
    doormenu = pc::fopen(kDoorMenu, "r");
    if (!doormenu) {
        pc::cputs("\r\n Unable to open DOORS.MNU file");
        return false;
    }
    temp = pc::fopen(kWorkMenu, "w");
    if (!temp) {
        pc::cputs("\r\n Unable to open TEMP.MNU file");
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

void skip_header() {
    for (int c = pc::fgetc(doormenu); c != EOF && c != '\n'; c = pc::fgetc(doormenu)) {
    }
}

void copy_entries(int count) {
    for (int i = 0; i < count && read_dmenu_line(); ++i)
        write_dmenu_line();
}
void copy_remaining_entries() {
    while (read_dmenu_line())
        write_dmenu_line();
}

// One entry of New Installation: shown, answered, written to the work file, and when put
// under Kelvane its batch file and bulletin line written.
void install_entry() {
    std::memcpy(batchback, batchfile, sizeof batchback);
    pc::wopen(10, 10, 20, 65, 0, 0x1b, 0x1a);
    pc::wtitle(" Current DOORS.MNU Entry ", pc::kTitleCentre, 0x7e);
    pc::wprintf(" Door Type: %c\n Door Name: %s\n Batchfile Name: %s\n Min. Security Level: %s\n",
                doortype, doorname, batchfile, security);
    pc::wputs("\n Use Kelvane on this Door (Y/n)? \xB0\b");
    for (;;) {
        int c = pc::wgetc();
        if (c == 0) end_if_keyboard_gone();
        if (is_yes(c) || is_no(c)) {
            yesno = char(c);
            break;
        }
        if (c >= 32 && c <= 126) pc::wputs("\b \b"); // only an echoed key is taken back
    }
    if (is_yes(yesno)) {
        pc::wopen(4, 5, 9, 73, 0, 0x4f, 0x4f);
        pc::wputsw("Enter a new batchfile name for this door.  This new batchfile will first "
                   "call up Kelvane and then either load the existing batchfile or return to the "
                   "BBS.  Choose something like PTS_xxxx.BAT to make it easy to distinguish from "
                   "other batch files.");
        getbatchname();
        pc::wclose();
        getpoints();
    } else {
        std::strcpy(points, "0");
    }
    // Free of charge the door stays as it was: its entry keeps its own batch file. So does a
    // door whose new batch file could not be written, so that no entry names a missing one.
    bool under_kelvane = std::strcmp(points, "0") != 0;
    if (under_kelvane && !writebatch()) under_kelvane = false;
    if (!under_kelvane) std::memcpy(batchfile, batchback, sizeof batchfile);
    write_dmenu_line();
    pc::wclose();
    if (under_kelvane) {
        pc::textattr(0x1c);
        pc::cprintf("\r\n\n\n\n        Writing %s and updating doors.mnu file.", batchfile);
        pc::textattr(0x1e);
        pc::sleep(1);
    }
}

// One node of New Installation, from its settings to the rewritten door menu.
void install_node() {
    getcfgstat();
    pc::cputs("\r\n\n Creating Kelvane Configuration Files...");
    writecfgfile();
    pc::cputs("\r\n Configuration files created...\r\n");
    pc::cprintf(" Copying SYSDAT2.DAT file from %s\r\n", maindir);
    std::snprintf(sysdat, sizeof sysdat, "%s\\sysdat2.dat", maindir);
    copy(sysdat, "sysdat2.dat");
    if (!change_to_node_directory()) pc::cputs("didn't change directory\r\n");
    pc::cputs(" Continue with modification of your DOORS.MNU file (Y/n): ");
    if (is_no(key(false))) {
        pc::clrscr();
        leave(0, false);
    }
    pc::cputs("\r\n Creating backup copy of original DOORS.MNU file");
    pc::sleep(1);
    backup_before_new_installation();
    if (open_menu_files() && copy_menu_header()) {
        for (;;) {
            pc::clrscr();
            if (!read_dmenu_line()) break;
            install_entry();
        }
        finish_new_installation();
    } else {
        bool opened = temp != nullptr; // the menu has no header line to copy
        close_menu_files();            // the menu stays as it was
        if (opened) {
            pc::unlink(kWorkMenu);
            pc::cputs("\r\n DOORS.MNU is empty: it has no header line.");
        }
        pc::sleep(2);
    }
}

void new_installation() {
    char here[sizeof oldpath];
    if (!pc::getcwd(here, sizeof here)) here[0] = '\0';
    pc::cprintf("\n\r\n\r Your current directory is %s\n\r Is this where you want to install "
                "Kelvane (Y/n)? \xB1\b",
                here);
    if (is_no(key(true))) {
        pc::cputs("\r\n\n   Please change to proper directory and run Kelvane Installer "
                  "again.\r\n   Exiting from Kelvane Installer......");
        leave(3, true);
    }
    pc::clrscr();
    open_bulletin(false);
    record_installation_directory();
    pc::cputs("\r\n Name of BBS: ");
    read_answer(bbsname, sizeof bbsname);
    pc::cputs("\r Sysop's Name: ");
    read_answer(sysop, sizeof sysop);
    bool asked = false; // the next node's directory was given at the question for it
    for (;;) {
        pc::textattr(0x1e);
        if (!asked) {
            pc::cputs(kNewInstallationPath);
            read_node_directory();
        }
        install_node();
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
        back_to_installation_directory();
        if (!is_yes(again)) break;
        pc::textattr(0x0e);
        pc::cputs("\r\nEnter the directory of the next node (e.g. c:\\tribbs2): ");
        read_node_directory();
        asked = maindir[0] != '\0';
    }
    close_bulletin();
}

void add_new_door() {
    open_bulletin(true);
    record_installation_directory();
    do {
        pc::clrscr();
        if (!enter_node_directory(kDoorPath)) break;
        pc::FILE* menu = pc::fopen(kDoorMenu, "a");
        if (!menu) {
            pc::cputs("\r\n Unable to open DOORS.MNU file\r\n Exiting from Kelvane Installer....");
            leave(2, true);
        }
        pc::fclose(menu);
        ask_door();
        // The entry goes in only with its batch file, so that it never names a missing one.
        if (!writebatch() || !append_door_entry())
            pc::cputs("\r\n     The door was not added to DOORS.MNU.");
        pc::cputs("\r\n     Do you want to install another door?: ");
        repeat = char(key(true));
        back_to_installation_directory();
    } while (is_yes(repeat));
    close_bulletin();
}

bool same_name(const char* a, const char* b) {
    for (; *a && capital(*a) == capital(*b); ++a, ++b) {
    }
    return capital(*a) == capital(*b);
}

// Whether an entry of the door menu names `batch` (DOS names are case-blind).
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

// A batch file that Kelinst wrote: it runs Kelvane in front of a door.
bool runs_kelvane(const char* batch) {
    pc::FILE* f = pc::fopen(batch, "r");
    if (!f) return false;
    char text[128];
    bool ours = false;
    while (!ours && pc::fgets(text, sizeof text, f))
        ours = std::strncmp(text, "REM *** command line values: Kelvane.exe", 40) == 0;
    pc::fclose(f);
    return ours;
}

void modify_entry() {
    do {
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
            getdoorname();
            break;
        case '3':
            getbatchname();
            break;
        case '4':
            getseclevel();
            break;
        default:
            break;
        }
    } while (line != '5');
}

// The door list of the menu's entries, at most kMostListed of them.
void collect_door_list() {
    doorcount = 0;
    while (doorcount < kMostListed && read_dmenu_line()) {
        pickstr[doorcount] = dname[doorcount];
        ++doorcount;
    }
    pickstr[doorcount] = nullptr;
}

// One pass of Edit/Delete Door. False when the operation ends.
bool edit_pass() {
    if (!open_menu_files()) {
        pc::sleep(2);
        return false;
    }
    editchoice = std::int16_t(pc::wpickstr(10, 30, 15, 55, 0, 0x3e, 0x31, 0x74, editstr, 0, title));
    if (editchoice < 0) end_if_keyboard_gone();
    if (editchoice == kReturnToMenu) {
        close_menu_files();
        return false;
    }
    if (editchoice < 0) editchoice = kModify;
    if (!copy_menu_header()) {
        close_menu_files();
        pc::cputs("\r\n     DOORS.MNU is empty: it has no header line.");
        pc::sleep(2);
        return false;
    }
    collect_door_list();
    if (doorcount == 0 && editchoice != kInsertBefore) {
        close_menu_files();
        pc::cputs("\r\n     DOORS.MNU holds no door entries.");
        pc::sleep(2);
        pc::clrscr();
        return true;
    }
    editdoor = 0;
    if (doorcount > 0) {
        editdoor =
            std::int16_t(pc::wpickstr(10, 30, 20, -1, 0, 0x3e, 0x31, 0x74, pickstr, 0, nullptr));
        if (editdoor < 0) end_if_keyboard_gone();
        if (editdoor < 0) { // no door chosen: nothing changes
            close_menu_files();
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
        char deleted[sizeof batchfile];
        std::memcpy(deleted, batchfile, sizeof deleted);
        copy_remaining_entries();
        // The deleted door's Kelvane batch file goes with it, unless another entry still
        // names it; the door's own batch file always stays.
        if (finish_edit() && runs_kelvane(deleted) && !menu_names(deleted)) pc::unlink(deleted);
        return true;
    }
    case kInsertBefore: {
        ask_door();
        // The inserted door gets a block of its own in the bulletin, as an added one does.
        back_to_installation_directory();
        open_bulletin(true);
        change_to_node_directory();
        bool written = writebatch();
        close_bulletin();
        if (written)
            write_dmenu_line();
        else
            pc::cputs("\r\n     The door was not inserted into DOORS.MNU.");
        copy_remaining_entries();
        finish_edit();
        return false;
    }
    default:
        read_dmenu_line();
        modify_entry();
        write_dmenu_line();
        copy_remaining_entries();
        close_bulletin();
        finish_edit();
        return true;
    }
}

void edit_delete_door() {
    pc::clrscr();
    record_installation_directory();
    if (!enter_node_directory(kDoorPath)) return;
    while (edit_pass()) {
    }
}

void restore_original() {
    pc::clrscr();
    record_installation_directory();
    if (!enter_node_directory(kRestorePath)) return;
    restore_original_menu();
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

void getdroptype() {
    pc::wopen(10, 20, 20, 50, 0, 0x34, 0x34);
    pc::wtitle(" Choose a Dropfile Type ", pc::kTitleCentre, 0x3e);
    pc::wputs("\"D\" for DOOR.SYS\n\"P\" for PCBOARD.SYS\n\"R\" for DORINFOx.DEF\n\"S\" for "
              "SFDOORS.SYS\n\"T\" for TRIBBS.SYS\n\"W\" for CALLINFO.BBS\n\"U\" for "
              "UTIDOOR.TXT\n\t\t\xB0\b");
    int c = pc::wgetc();
    if (c != 0) doortype = capital(c); // a key without a character keeps the type
    pc::wclose();
}

void getdoorname() {
    field_dialog(" Enter Name for Door ", "Door Name: ", doorname, sizeof doorname);
    drop_commas(doorname);
}

void getbatchname() {
    field_dialog(" Enter New Name for Batchfile ", "Batchfile Name: ", batchfile, sizeof batchfile);
    drop_commas(batchfile);
}

void getseclevel() {
    field_dialog(" Enter New Min. Security Level ", "Min. Security Level: ", security, 5);
    drop_commas(security);
}

void getpoints() {
    field_dialog(" Points Required for Access ", "# of Points: ", points, sizeof points);
}

} // namespace kelinst

int kelinst_main(int, char**) {
    using namespace kelinst;
    pc::charges_log_begin("kelinst");
    startdrive = pc::getdisk();
    if (!pc::getcwd(startpath, sizeof startpath)) startpath[0] = '\0';
    pc::textmode(pc::C80);
    for (;;) {
        lay_out_screen();
        mainchoice =
            std::int16_t(pc::wpickstr(10, 25, 16, -1, 0, 0x3e, 0x31, 0x74, mainmenu, 0, title));
        if (mainchoice < 0) end_if_keyboard_gone();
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
