// What the ledger's tests share: a scratch board whose ledger is read and written as bytes,
// ledger lines spelt out with the host's own formatting, and a caller's board counters.
#pragma once

#include "kit/bbsdata/records.h"
#include "tests/support/scratch_board.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace kel::test {

inline constexpr const char* kLedger = "C:\\callers.pts";

// A ledger line spelt out with the host's own formatting, CR LF included.
inline std::string line(const char* name, long posts, long pts, long up, long down) {
    const char* format = "%-40s%6ld%6ld%8ld%8ld\r\n";
    std::string text(std::size_t(std::snprintf(nullptr, 0, format, name, posts, pts, up, down)),
                     '\0');
    std::snprintf(text.data(), text.size() + 1, format, name, posts, pts, up, down);
    return text;
}

struct LedgerBoard : ScratchBoard {
    void put(const std::string& text) { write("callers.pts", Bytes(text.begin(), text.end())); }
    std::string get() const {
        Bytes b = read("callers.pts");
        return std::string(b.begin(), b.end());
    }
};

// A caller's USERS.DAT record with these counters and nothing else.
inline USERSDATA counters(std::int32_t posts, std::int32_t up, std::int32_t down) {
    USERSDATA u;
    std::memset(&u, 0, sizeof u);
    u.NumberOfMessagesPosted = posts;
    u.NumberOfKBytesUploaded = up;
    u.NumberOfKBytesDownloaded = down;
    return u;
}

} // namespace kel::test
