// The files through which the board reaches Kelvane: per node, seven door configuration
// files (one per BBS type the door kit knows, differing only in line 1); per door under
// Kelvane, a batch file that runs Kelvane and then the door or the board.
#pragma once

#include <cstddef>

namespace kelinst {

// Asks the eight node settings at the console, each a number, into its field. False when the
// sysop left with Esc.
bool getcfgstat();

// Writes the node's seven configuration files into the current directory, each whole or not
// at all. A file that cannot be written keeps its old version and the others are still
// written; false then, with the names in `problem`.
bool writecfgfile();

// Writes the batch file `batchfile` into the current directory for the current entry, whole
// or not at all (an older file of that name stays as it was). A door type for which no
// configuration file is written (U, or a letter the installer does not know) gets none; false,
// with the reason in `problem`, then and when it cannot be written.
bool writebatch();
// The same in two steps, for batch files that change together: written whole under a work name,
// then put in place (or dropped).
bool stage_batch();
bool place_batch();

// A batch file Kelinst wrote (it runs Kelvane in front of a door): the door's own batch file it
// goes on to and the price it passes. False for any other file, or none.
bool read_kelvane_batch(const char* name, char* own, std::size_t own_size, char* price,
                        std::size_t price_size);
// The door's own batch file behind `name`, through any Kelvane batch files in front of it;
// `name` itself when it is not one. False when they lead round in a circle.
bool own_batch_file(const char* name, char* own, std::size_t own_size);
// Whether `name` is a DOS 8.3 name ending in .BAT, as the board runs it.
bool is_batch_name(const char* name);
// Whether two DOS file names are the same name (DOS names are case-blind).
bool same_name(const char* a, const char* b);

// The configuration file stem of a door type letter; null when no configuration file is
// written for it.
const char* config_stem(char type);

} // namespace kelinst
