// A buffered reader for large text files: reads in blocks instead of one share-aware call per
// line. CR LF comes back as LF, and Ctrl-Z ends the file.
#pragma once

#include <cstdint>

struct BFILE;

inline constexpr int TB_MAX_READERS = 20;

// Null when all readers are in use, memory is short or the file cannot be opened.
BFILE* bopen(const char* name);
// The next byte, or -1 at the end of the file.
int bgetc(BFILE* b);
// Up to n - 1 bytes, ending after a line feed; null when the file ended before any byte.
char* bgets(char* buffer, int n, BFILE* b);
void bclose(BFILE* b);
void bcloseall();
