#include "kit/bbsdata/messages.h"

#include "kit/bbsdata/kit_startup.h"
#include "kit/bbsdata/user_index.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::int32_t kCounterMax = 32767;
constexpr std::int32_t kCounterMin = -32768;

// The USERS.SPM record of a user in a conference; 0 for a conference the board does not have,
// whose record would lie among the next user's.
std::int32_t spm_record(std::int32_t user, int conference) {
    if (user < 1 || conference < 1 || conference > TBNumberOfMessageAreas) return 0;
    return (user - 1) * std::int32_t(TBNumberOfMessageAreas) + conference;
}

// One USERS.SPM record moved straight through the share-aware calls, each locked on its own:
// a pass over every user must not measure the file twice per record. When that transfer fails,
// the record object's Read or Write takes over, with its re-opening and retries.
bool seek_spm(std::int32_t record) {
    long at = long(record - 1) * long(sizeof(USERSSUPMESSAGES));
    return TBUsers_Spm.OpenCloseFlag && pc::fseek(TBUsers_Spm.File, at, SEEK_SET) == 0;
}

bool read_spm(std::int32_t record) {
    USERSSUPMESSAGES& r = TBUsers_Spm.Data;
    if (seek_spm(record) && fsread(&r, sizeof r, 1, TBUsers_Spm.File) == 1) return true;
    return TBUsers_Spm.Read(record) != 0;
}

bool write_spm(std::int32_t record) {
    USERSSUPMESSAGES& r = TBUsers_Spm.Data;
    if (seek_spm(record) && fswrite(&r, sizeof r, 1, TBUsers_Spm.File) == 1 &&
        pc::fflush(TBUsers_Spm.File) == 0)
        return true;
    return TBUsers_Spm.Write(record) != 0;
}

// Adds `change` to one record's waiting-message counter, kept within floor to 32767; a record
// that USERS.SPM does not hold is left alone.
void adjust_counter(std::int32_t record, std::int32_t records, std::int32_t change,
                    std::int32_t floor) {
    if (record < 1 || record > records) return;
    if (!read_spm(record)) return;
    USERSSUPMESSAGES& r = TBUsers_Spm.Data;
    std::int32_t v = std::int32_t(r.WaitingMessageCounter) + change;
    if (v < floor) v = floor;
    if (v > kCounterMax) v = kCounterMax;
    r.WaitingMessageCounter = std::int16_t(v);
    TBApplyWriteRule(r);
    write_spm(record);
}

void count_post(std::int32_t user) {
    if (user < 1 || user > TBUsers_Dat.Length()) return;
    if (!TBUsers_Dat.Read(std::uint16_t(user))) return;
    std::int32_t posted = TBUsers_Dat.NumberOfMessagesPosted();
    if (posted < INT32_MAX) TBUsers_Dat.NumberOfMessagesPosted(posted + 1);
    TBUsers_Dat.Write(std::uint16_t(user));
}

// Binary search by Number. The record holding `number`, 0 when none does, -1 when a record
// cannot be read; `last` is the last record read.
std::int32_t bisect(MNNNN_HDR& hdr, std::int32_t number, std::int32_t& last) {
    std::int32_t lo = 1, hi = hdr.Length();
    last = 0;
    while (hi >= lo) {
        std::int32_t mid = lo + (hi - lo) / 2;
        if (!hdr.Read(mid)) return -1;
        last = mid;
        std::int32_t here = hdr.Data.Number;
        if (here <= number)
            lo = mid + 1;
        else
            hi = mid - 1;
        if (here == number) return mid;
    }
    return 0;
}

// From the last record the search read, the first header numbered at or above `number` (and
// addressed to `hash` when asked); -1 when none is.
std::int32_t scan_up(MNNNN_HDR& hdr, std::int32_t number, bool by_hash, std::int32_t hash) {
    std::int32_t last = 0;
    if (bisect(hdr, number, last) < 0 || last == 0) return -1;
    std::int32_t count = hdr.Length();
    for (std::int32_t n = last; n <= count; ++n) {
        if (!hdr.Read(n)) return -1;
        if (hdr.Data.Number >= number && (!by_hash || hdr.Data.ToHash == hash)) return n;
    }
    return -1;
}

// An extension is one name part: anything that would lead out of MWORK is refused.
bool plain_extension(const char* ext) {
    return ext && !std::strpbrk(ext, "\\/:.");
}

} // namespace

void TBUpdateFromAndTo(const char* from, const char* to, int conference) {
    count_post(TBSearchIndices(from));
    std::int32_t to_user = TBSearchIndices(to);
    if (to_user < 0) return;
    adjust_counter(spm_record(to_user, conference), TBUsers_Spm.Length(), 1, kCounterMin);
}

void TBAdjustWaitingMessages(const char* name, int conference, std::int16_t change) {
    std::int32_t user = TBSearchIndices(name);
    if (user < 0) return;
    adjust_counter(spm_record(user, conference), TBUsers_Spm.Length(), change, 0);
}

void TBAdjustAllWaitingMessages(int conference, std::int16_t change) {
    if (spm_record(1, conference) == 0) return;
    std::int32_t users = TBUsers_Dat.Length();
    std::int32_t records = TBUsers_Spm.Length();
    for (std::int32_t user = 1; user <= users; ++user) {
        std::int32_t record = spm_record(user, conference);
        if (record > records) break; // every later user's record lies further out
        adjust_counter(record, records, change, 0);
    }
}

std::int32_t MNNNN_HDR::Search(std::int32_t number) {
    std::int32_t last = 0;
    std::int32_t found = bisect(*this, number, last);
    return found > 0 ? found : -1;
}

std::int32_t MNNNN_HDR::GetNext(std::int32_t number) {
    return scan_up(*this, number, false, 0);
}

std::int32_t MNNNN_HDR::GetYourNext(std::int32_t hash, std::int32_t number) {
    return scan_up(*this, number, true, hash);
}

pc::FILE* TBOpenMnnnnTxt(int conference, const char* extension) {
    char name[48];
    int n =
        std::snprintf(name, sizeof name, "MWORK\\M%04d.%s", conference, extension ? extension : "");
    char path[sizeof TBNode1sMainDirectory + sizeof name + 1];
    TBMakePathName(path, TBNode1sMainDirectory, name);
    if (!plain_extension(extension) || n < 0 || std::size_t(n) >= sizeof name) {
        TBErrorRoutine("Unable to open: %s", path);
        return nullptr;
    }
    pc::FILE* f = fsopen(path, "r+b", pc::SH_DENYNO);
    // Only a missing file is created: emptying one that another node holds would lose its
    // messages.
    if (!f && pc::_doserrno == 2) f = fsopen(path, "w+b", pc::SH_DENYNO);
    if (!f) TBErrorRoutine("Unable to open: %s", path);
    return f;
}
