// Share-aware file access: stream calls wrapped in retries and, when SHARE is loaded, in
// byte-range locks; the SHARE test and the error hook. The small text and path helpers are in
// text_helpers.h, included here.
#pragma once

#include "kit/bbsdata/text_helpers.h"
#include "platform/files.h"

#include <cstddef>
#include <cstdint>

// One retry budget everywhere: opens that fail for another reason than a missing file, and
// byte-range locks, as long as 60 attempts one second apart. Within it a waiter tries again
// after short pauses (pc::LockWait), so it gets in soon after the holder lets go.
inline constexpr int TB_RETRY_ATTEMPTS = 60;
inline constexpr unsigned TB_RETRY_DELAY_MS = 1000;
inline constexpr unsigned TB_RETRY_BUDGET_MS = TB_RETRY_ATTEMPTS * TB_RETRY_DELAY_MS;

// 1 when SHARE is loaded; 0 until TBCheckForShareExe has run, and then no locks are taken.
extern std::int16_t IsShare;

// Reports a file the kit cannot use. The default prints the message and ends the process with
// exit code TBErrorExitCode, 1 unless the program sets another.
using TBErrorHandler = void (*)(const char* format, ...);
extern TBErrorHandler TBErrorRoutine;
extern int TBErrorExitCode;
[[noreturn]] void TBDefaultErrorRoutine(const char* format, ...);

std::int16_t TBCheckForShareExe();

// Opens with a DOS sharing mode, retrying within the budget; gives up at once on a missing file.
// On null, pc::_doserrno holds the last attempt's error (2: the file does not exist).
pc::FILE* fsopen(const char* name, const char* mode, int shflag);

// The stream calls below lock, when SHARE is loaded, the bytes they transfer (fsread,
// fswrite: from the current position) or the whole file as long as it is at the start of the
// call (the rest), within the retry budget. A lock not obtained gives the failure result (0,
// null, -1, or an empty text for fsgetstring) and transfers nothing. Written data reaches the
// file before the lock is released.
std::size_t fsread(void* buffer, std::size_t size, std::size_t count, pc::FILE* f);
std::size_t fswrite(const void* buffer, std::size_t size, std::size_t count, pc::FILE* f);
char* fsgets(char* buffer, int n, pc::FILE* f);
int fsgetc(pc::FILE* f);
int fsputc(int c, pc::FILE* f);
int fsputs(const char* text, pc::FILE* f);
int fsprintf(pc::FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A NUL-terminated text read up to and including its NUL, within n bytes: a NUL that comes as
// the n-th byte ends the text; n bytes without a NUL give the first n - 1 and leave the n-th
// for the next call. The end of the file ends the text too.
char* fsgetstring(char* buffer, int n, pc::FILE* f);
// Runs `body` on the stream with the whole file locked as one of the calls above locks it, so
// that a read, a change and a write of one record are not split by another node's calls. -1
// when the lock was not obtained (body is not run); otherwise body's result. What body wrote
// reaches the file before the lock is released.
int fslocked(pc::FILE* f, int (*body)(pc::FILE* f, void* context), void* context);
