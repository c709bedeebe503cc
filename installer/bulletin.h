// The points bulletin ptsbull.bbs in the installation directory: a display file for the
// board listing each door under Kelvane with its price. Each opening writes one header; door
// lines follow while it is open (stream `display`).
#pragma once

namespace kelinst {

inline constexpr const char* kBulletin = "ptsbull.bbs";

// Creates the bulletin afresh (New Installation) or appends to it (Add New Door), and writes
// the header. A bulletin that cannot be opened leaves `display` null, so no line is written.
void open_bulletin(bool append);
// The current entry's line, "\t<name, at least 40 wide>\t<points>", when the bulletin is open
// and that line is not listed since it was opened.
void write_bulletin_line();
void close_bulletin();

} // namespace kelinst
