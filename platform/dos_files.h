// The DOS file services below the streams: the handle table, opens with sharing modes,
// record locks. Inside the platform only; kits use files.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::dos {

// Handles 0 to 4 are the console devices; files get 5 and up, FILES=40 in all.
inline constexpr int kFirstFileHandle = 5;
inline constexpr int kHandleCount = 40;

enum class Access { read, write, read_write };

struct OpenRequest {
    Access access = Access::read;
    int share = 0;         // SH_COMPAT, SH_DENYNO, ...
    bool create = false;   // make the file when it is missing
    bool truncate = false; // empty it once the open is granted
    bool append = false;   // every write lands at the end of the file
};

// A handle, or -1 with _doserrno set.
int open(const char* path, const OpenRequest& rq);
int close(int handle);
long read(int handle, void* buf, std::size_t n);                // bytes read, -1 on error
long write(int handle, const void* buf, std::size_t n);         // bytes written, -1 on error
std::int64_t seek(int handle, std::int64_t offset, int whence); // new position or -1
bool valid(int handle);
// Record lock or unlock of an exclusive byte range: 0, or the DOS error (1 without SHARE,
// 6 invalid handle, 33 lock violation).
int lock_region(int handle, std::uint32_t offset, std::uint32_t length, bool unlock);

// Stream runtime hooks, called as the machine exits or is torn down.
void flush_all_streams();
void release_streams();

} // namespace pc::dos
