#include "kit/bbsdata/user_index.h"

#include "kit/bbsdata/board_files.h"

#include <cstring>

namespace {

// DOS case folding: only the letters a to z change.
int upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// A stored name has no terminator when all of its bytes are used.
bool same_name(const char (&stored)[sizeof USERSINDEX::Name], const char* name) {
    for (std::size_t i = 0; i < sizeof stored; ++i) {
        if (upper(static_cast<unsigned char>(stored[i])) !=
            upper(static_cast<unsigned char>(name[i])))
            return false;
        if (stored[i] == 0) return true;
    }
    return name[sizeof stored] == 0;
}

// The slots a probe may visit: the file's, at most a full table. A short file is probed as a
// table of its own length, so no probe leaves it and every probe sequence ends.
std::int32_t slots_of(USERS_IDX& index) {
    std::int32_t n = index.Length();
    return n < TB_INDEX_SLOTS ? n : TB_INDEX_SLOTS;
}

// The home slot is the hash plus one, taken as an unsigned 16-bit record number as the board
// takes it; a home the file does not hold (a negative hash, or a short file) starts at slot 1.
std::int32_t home_slot(const char* name, std::int32_t slots) {
    std::int32_t s = std::uint16_t(TBHashIt(name) + 1);
    return s >= 1 && s <= slots ? s : 1;
}

std::int32_t next_slot(std::int32_t s, std::int32_t slots) {
    return s >= slots ? 1 : s + 1;
}

// First slot from the name's home that is free (want_free) or holds the name; 0 when the whole
// file has been probed or a slot cannot be read.
std::int32_t probe(USERS_IDX& index, const char* name, bool want_free) {
    std::int32_t slots = slots_of(index);
    if (slots <= 0) return 0;
    std::int32_t s = home_slot(name, slots);
    for (std::int32_t probes = 0; probes < slots; ++probes, s = next_slot(s, slots)) {
        if (!index.Read(s)) return 0;
        bool free = index.Data.Name[0] == 0;
        if (want_free) {
            if (free) return s;
        } else {
            if (free) return 0;
            if (same_name(index.Data.Name, name)) return s;
        }
    }
    return 0;
}

std::int32_t low16(std::int32_t n) {
    return std::int32_t(std::uint16_t(n));
}

} // namespace

std::int32_t TBHashIt(const char* name) {
    std::int32_t h = 0;
    if (!name) return h;
    for (const char* p = name; *p; ++p)
        h = (h * 256 + upper(static_cast<signed char>(*p))) % TB_INDEX_SLOTS;
    return h;
}

std::int32_t USERS_IDX::Search(const char* name) {
    if (!name) return 0;
    return probe(*this, name, false);
}

std::int32_t USERS_IDX::Insert(const char* name, std::int32_t record_number) {
    // An empty name would be written as a free slot, and a name longer than the field would be
    // stored cut and never found again: both would lose the entry.
    if (!name || !*name || std::strlen(name) >= sizeof Data.Name) return 0;
    std::int32_t s = probe(*this, name, true);
    if (s == 0) return 0;
    TBSetText(Data.Name, sizeof Data.Name, name);
    Data.RecordNumber = low16(record_number);
    return Write(s) ? s : 0;
}

std::int32_t USERS_IDX::Replace(const char* old_name, const char* new_name) {
    if (!new_name || !*new_name || std::strlen(new_name) >= sizeof Data.Name) return 0;
    std::int32_t s = Search(old_name);
    if (s == 0) return 0;
    std::int32_t record_number = low16(Data.RecordNumber);
    std::memset(&Data, 0, sizeof Data);
    if (!Write(s)) return 0;
    return Insert(new_name, record_number);
}

std::int32_t TBSearchIndices(const char* name) {
    if (TBUsers_Idx.Search(name)) return low16(TBUsers_Idx.Data.RecordNumber);
    if (TBAlias_Idx.Search(name)) return low16(TBAlias_Idx.Data.RecordNumber);
    return -1;
}
