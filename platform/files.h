// DOS files as the DOS C runtime offers them: streams with text and binary modes, sharing
// modes, handles, directories. Paths are DOS paths ("C:\BBS\MWORK\USERS.DAT"); the platform
// maps them onto host files.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <cstdio> // EOF, SEEK_SET, SEEK_CUR, SEEK_END have the same values under DOS

namespace pc {

struct FILE; // a stream of the platform's own runtime

// Sharing modes of _fsopen / sopen.
inline constexpr int SH_COMPAT = 0x00;
inline constexpr int SH_DENYRW = 0x10;
inline constexpr int SH_DENYWR = 0x20;
inline constexpr int SH_DENYRD = 0x30;
inline constexpr int SH_DENYNO = 0x40;

// DOS error of the last failed file call: 2 file not found, 3 path not found, 4 too many open
// files, 5 access denied, 32 sharing violation, 33 lock violation.
extern int _doserrno;

// The console streams. stdin and stdout go to the DOS console (see console.h).
FILE* std_in();
FILE* std_out();
FILE* std_err();

FILE* fopen(const char* path, const char* mode);
FILE* _fsopen(const char* path, const char* mode, int shflag);
int fclose(FILE* f);
int fcloseall();
int fflush(FILE* f);

int fgetc(FILE* f);
inline int getc(FILE* f) {
    return fgetc(f);
}
int ungetc(int c, FILE* f);
char* fgets(char* buf, int n, FILE* f);
std::size_t fread(void* buf, std::size_t size, std::size_t count, FILE* f);
int fscanf(FILE* f, const char* format, ...) __attribute__((format(scanf, 2, 3)));
int vfscanf(FILE* f, const char* format, std::va_list ap);

int fputc(int c, FILE* f);
inline int putc(int c, FILE* f) {
    return fputc(c, f);
}
int fputs(const char* s, FILE* f);
std::size_t fwrite(const void* buf, std::size_t size, std::size_t count, FILE* f);
int fprintf(FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(FILE* f, const char* format, std::va_list ap);

int fseek(FILE* f, long offset, int whence); // offsets count file bytes in both modes
long ftell(FILE* f);
void rewind(FILE* f);
int feof(FILE* f);
int ferror(FILE* f);
void clearerr(FILE* f);
int fileno(FILE* f); // the DOS handle

// Handles.
long filelength(int handle);
// Cuts or extends (with zeros) the file to `size` bytes: 0, or -1 with _doserrno set.
int chsize(int handle, long size);
// Exclusive byte-range record locks (int 21h, 5Ch): 0 or -1 with _doserrno 33.
int lock(int handle, long offset, long length);
int unlock(int handle, long offset, long length);

// A wait for what another process holds: a record lock, a file that its sharing modes keep
// shut, or the platform's own sharing state of a file. Between tries the waiter lets the holder
// run, 1 ms at first and twice as long each time up to kLockPauseMaxMs, so it gets in soon after
// the holder lets go without spinning. The budget runs on the PC's clock.
inline constexpr unsigned kLockPauseMaxMs = 20;
class LockWait {
  public:
    explicit LockWait(unsigned budget_ms);
    // Pauses before the next try; false, without pausing, once the budget has passed or the
    // program's wait check says that the wait is no longer wanted.
    bool pause();
    // The same for a record lock of the handle's range that another process holds: the pause
    // ends as soon as the holder lets go (a few times a second it ends anyway, for the budget
    // and the wait check).
    bool pause_for_lock(int handle, long offset, long length);

  private:
    long long deadline_us_;
    unsigned next_ms_ = 1;
    int freed_in_row_ = 0;
};
// The program's say in every such wait: while `wanted` returns nonzero a wait goes on to its
// budget, zero ends it as failed (a door whose caller has hung up). Null: no check.
void set_lock_wait_check(int (*wanted)());

// File date and time in DOS packing.
struct ftime {
    unsigned ft_tsec : 5; // seconds / 2
    unsigned ft_min : 6;
    unsigned ft_hour : 5;
    unsigned ft_day : 5;
    unsigned ft_month : 4;
    unsigned ft_year : 7; // since 1980
};
int getftime(int handle, ftime* t);
int setftime(int handle, ftime* t);

// Drives and directories: each drive has its own current directory. Drive 0 is A:.
int getdisk();
int setdisk(int drive); // returns the number of drives
// nullptr with errno ERANGE when the name does not fit `n`.
char* getcwd(char* buf, int n);
// False when the program was started in a host directory outside the current drive's map and
// has not changed directory since: getcwd then names the drive's root only for want of a DOS
// name, and a program that writes that name into a file must not take it.
bool current_directory_mapped();
int chdir(const char* path);
int mkdir(const char* path);
int access(const char* path, int amode); // 0 exists, 2 writable, 4 readable, 6 both
int unlink(const char* path);
inline int remove(const char* path) {
    return unlink(path);
}
int rename(const char* from, const char* to);
// Puts the file `from` in the place of an existing file `to` in one step, which DOS's rename
// cannot: another process opening `to` meanwhile finds the old file or the new, never none.
// `to` keeps its name as the drive holds it. 0 when done, else -1 with errno and _doserrno.
int replace_file(const char* from, const char* to);

// Whether two DOS paths name one existing file, however they reach it: the same host file
// through a symbolic or hard link, or through two drive letters mapped onto one directory.
bool same_file(const char* a, const char* b);

// The host path that a DOS path names (existing components matched without regard to case),
// for the platform's own use and for tests.
bool host_path(const char* dos_path, char* out, std::size_t n);
// The same for a message that names a file, so the sysop sees where the drive map led:
// "/srv/tribbs/TRIBBS.SYS" for "C:\TRIBBS\TRIBBS.SYS"; empty for a path that is no path.
std::string host_path(const char* dos_path);

} // namespace pc
