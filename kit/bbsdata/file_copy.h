// Copying a file with its DOS date and time stamp, both files kept deny-write meanwhile.
#pragma once

// Copies `source` to `destination` (created or emptied) in blocks of TB_COPY_BLOCK bytes and
// gives the copy the source's date and time. A transfer that fails ends the copy and leaves
// the partial destination; a source or destination that cannot be opened, or a destination
// that names the source itself, copies nothing.
void TBCopyFile(const char* source, const char* destination);

inline constexpr unsigned TB_COPY_BLOCK = 61440;
