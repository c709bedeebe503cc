// A file the installer rewrites is written whole under a work name beside it and only then put
// in its place, so that the board, a full disk or a stop at any moment finds the old file or the
// new one, never a cut one. The replaced file's mode, owner and group stay with the name.
#pragma once

#include "platform/files.h"

namespace kelinst {

// The work name of a new version, in the directory of the file it replaces.
inline constexpr const char* kWorkName = "KELINST.$$$";

// Opens the new version of `name` for writing ("w" or "wb"); null when it cannot be created.
// One new version is written at a time.
pc::FILE* open_new_version(const char* name, const char* mode);
// Closes the new version and puts it in the place of `name`. False, with `name` as it was and
// the work file removed, when it was not written whole or cannot take the name.
bool put_new_version(pc::FILE* f, const char* name);
// Closes and removes a new version that is not wanted after all.
void drop_new_version(pc::FILE* f);

// The same for several files that are to change together: each is written whole under its own
// work name (its extension replaced by .$$$) and put in place only once all of them are.
pc::FILE* open_staged(const char* name, const char* mode);
// Closes a staged file; false, with it removed, when it was not written whole.
bool close_staged(pc::FILE* f, const char* name);
bool place_staged(const char* name);
void drop_staged(const char* name);

// Whether a file of that name exists.
bool file_exists(const char* name);

} // namespace kelinst
