// Kelinst, the installer: a full-screen program at the board's console with which the sysop
// writes Kelvane's configuration files for each node, puts doors of a node's door menu under
// Kelvane (each with a batch file that runs Kelvane first), edits or deletes menu entries,
// and restores the menu saved by the first installation.
#pragma once

namespace kelinst {

// Writes " Choose an Option " centred into the active window's top frame line.
void title();
// The double-line frame at window positions Left, Up, Right and Down of the console window.
void draw_box(int Left, int Up, int Right, int Down);

// The dialogs that ask one field of the current door entry in a window of their own, each
// checked where it is typed and asked again with the reason. With `current` the field opens
// with its value, so that Enter keeps it. False, with the field as it was, on Esc.
bool getdroptype();
bool getdoorname(bool current);
bool getbatchname(bool current);
bool getseclevel(bool current);
bool getpoints(bool current);

} // namespace kelinst

// The whole program; it takes no arguments. Exit code 0, or 3 when a file copy failed.
int kelinst_main(int argc, char** argv);
