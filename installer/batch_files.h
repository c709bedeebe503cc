// The files through which the board reaches Kelvane: per node, seven door configuration
// files (one per BBS type the door kit knows, differing only in line 1); per door under
// Kelvane, a batch file that runs Kelvane and then the door or the board.
#pragma once

namespace kelinst {

// Asks the eight node settings at the console, each into its field.
void getcfgstat();

// Writes the node's seven configuration files into the current directory. A file that
// cannot be created or written is reported and the others are still written; false then.
bool writecfgfile();

// Writes the batch file `batchfile` into the current directory for the current entry, and
// before it the entry's bulletin line when the bulletin is open. A door type for which no
// configuration file is written (U, or a letter the installer does not know) gets no batch
// file and no bulletin line; neither does one whose batch file cannot be created. False,
// after a message, in those cases.
bool writebatch();

// The configuration file stem of a door type letter; null when no configuration file is
// written for it.
const char* config_stem(char type);

} // namespace kelinst
