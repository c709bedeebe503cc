// The board's door menu, nwork\doors.mnu below a node's main directory: a header line, then
// one entry per line, "type,name,batch file,security level". The installer reads entries one
// at a time into the current door entry and rewrites the menu through a work file, keeping
// backups; the menu itself is only ever replaced whole.
#pragma once

namespace kelinst {

inline constexpr const char* kDoorMenu = "nwork\\doors.mnu";
inline constexpr const char* kWorkMenu = "nwork\\temp.mnu";
inline constexpr const char* kFirstBackup = "nwork\\doors.bak"; // before New Installation
inline constexpr const char* kEditBackup = "nwork\\doors.bk3";  // before the latest edit

// Reads the next entry of `doormenu` into the current door entry; in Edit/Delete Door the
// name also goes into the door list slot `doorcount`. 1: an entry was read; 0: the end of the
// menu (the stream's end-of-file state is then set, and only then). Blank lines are skipped;
// a field longer than its width is cut to it, a line short of fields leaves the missing ones
// empty, and what a line holds past the level's four characters is dropped.
int read_dmenu_line();

// Writes the current entry to `temp` in the menu's form.
void write_dmenu_line();

// Copies line 1 of `doormenu` to `temp` unchanged, whatever its length. 0 when the menu has
// no line at all.
int copy_menu_header();

// Byte-for-byte copy of one file to another, written whole beside the destination and then
// put in its place. A file that cannot be opened, read or written ends the installer with exit
// code 3 after its message; the destination is then as it was.
void copy(const char* from, const char* to);

// Replaces the door menu by a copy of `source`. The copy is made whole beside the menu first
// and only then takes its place, so a stop at any moment leaves the old menu or the new one;
// recover_door_menu() finishes the step a stop interrupted. False, with the reason in
// `problem` and the menu as it was, when the copy cannot be made or put in place.
bool put_menu_in_place(const char* source);
void recover_door_menu();

// The steps on disk of each operation, after the entries are written to the work file; each
// false, with the reason in `problem` and the menu as it was, when a step fails.
bool backup_before_new_installation();
// Each closes the menu and the work file, then installs the work file (New Installation
// removes it afterwards, an edit backs the menu up first).
bool finish_new_installation();
bool finish_edit();
// Without a backup to restore the installer ends with exit code 3, the menu as it was.
bool restore_original_menu();
// Appends the current entry to the door menu (created if missing), before an end-of-file mark
// and on a line of its own, through a new menu put in the old one's place.
bool append_door_entry();

} // namespace kelinst
