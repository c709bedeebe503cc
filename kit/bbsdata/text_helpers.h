// The data kit's small text, path and file helpers.
#pragma once

#include "platform/files.h"

#include <cstdint>

// The longest path the kit builds or opens: its record files keep the name in 81 bytes.
inline constexpr int TB_MAX_PATH = 80;

// directory + "\" (unless it already ends in one) + name. An empty directory gives a path in
// the root of the current drive. The buffer must hold the whole result; paths longer than
// TB_MAX_PATH are refused where the kit opens them, never cut into another file's name.
char* TBMakePathName(char* buffer, const char* directory, const char* name);
std::int16_t TBFileExist(const char* path);
// The length in bytes; the position is kept (and the end-of-file indicator cleared).
std::int32_t TBFileLength(pc::FILE* f);
char* TBStripNewline(char* text);
// Blanks (32 only) off both ends.
char* TBStripSpaces(char* text);
// First letter of each blank-separated word in capitals, the rest in lower case (A-Z only).
char* TBInitialCaps(char* text);
