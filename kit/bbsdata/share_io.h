// Share-aware file access: stream calls wrapped in retries and, when SHARE is loaded, in
// byte-range locks; the SHARE test, the error hook and the kit's small text helpers.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <cstdint>

// One retry budget everywhere: opens that fail for another reason than a missing file, and
// byte-range locks.
inline constexpr int TB_RETRY_ATTEMPTS = 60;
inline constexpr unsigned TB_RETRY_DELAY_MS = 1000;

// 1 when SHARE is loaded; 0 until TBCheckForShareExe has run, and then no locks are taken.
extern std::int16_t IsShare;

// Reports a file the kit cannot use. The default prints the message and ends the process with
// exit code 1.
using TBErrorHandler = void (*)(const char* format, ...);
extern TBErrorHandler TBErrorRoutine;
[[noreturn]] void TBDefaultErrorRoutine(const char* format, ...);

std::int16_t TBCheckForShareExe();

pc::FILE* fsopen(const char* name, const char* mode, int shflag);
std::size_t fsread(void* buffer, std::size_t size, std::size_t count, pc::FILE* f);
std::size_t fswrite(const void* buffer, std::size_t size, std::size_t count, pc::FILE* f);
char* fsgets(char* buffer, int n, pc::FILE* f);
int fsgetc(pc::FILE* f);
int fsputc(int c, pc::FILE* f);
int fsputs(const char* text, pc::FILE* f);
int fsprintf(pc::FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
char* fsgetstring(char* buffer, int n, pc::FILE* f);

char* TBMakePathName(char* buffer, const char* directory, const char* name);
std::int16_t TBFileExist(const char* path);
std::int32_t TBFileLength(pc::FILE* f);
char* TBStripNewline(char* text);
char* TBStripSpaces(char* text);
char* TBInitialCaps(char* text);
