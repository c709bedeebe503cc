// The points bulletin ptsbull.bbs in the installation directory: a display file for the
// board listing each door under Kelvane with its price. Each opening starts one block with its
// header; a door is listed once its batch file and menu entry are in place, and the bulletin is
// then written whole, so that it never lists a door that a failed step left out.
#pragma once

namespace kelinst {

inline constexpr const char* kBulletin = "ptsbull.bbs";

// Starts a block: New Installation's takes the place of the whole bulletin, Add New Door's
// goes after what the bulletin holds. Nothing is written yet.
void open_bulletin(bool append);
// Adds the current entry's line, "\t<name, at least 40 wide>\t<points>", to the block unless
// that line is in it already.
void write_bulletin_line();
// Writes the bulletin with the block. A block that adds to the bulletin is written only once it
// lists a door; a new bulletin also when it lists none. False when it cannot be written (the
// bulletin then stays as it was).
bool save_bulletin();
// Writes the lines added since the last save, then ends the block.
void close_bulletin();

// Takes every line listing `name` at `price` out of the bulletin, or with `new_name` lists the
// door under that name instead. False when the bulletin could not be rewritten.
bool change_bulletin_lines(const char* name, const char* price, const char* new_name);

} // namespace kelinst
