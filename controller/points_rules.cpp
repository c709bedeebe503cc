// Kelvane's points settings and rules.
#include "controller/points_rules.h"

#include "kit/bbsdata/kit_startup.h"
#include "platform/files.h"

#include <cstring>

std::int16_t InitPts;
std::int16_t MessFactor;
std::int16_t ULFactor;
std::int16_t DLFactor;
std::int16_t Exempt;
char setpts;

namespace {

// Two's-complement wrapping without undefined behaviour: the sums are taken unsigned.
std::int32_t add(std::int32_t a, std::int32_t b) {
    return std::int32_t(std::uint32_t(a) + std::uint32_t(b));
}
std::int32_t sub(std::int32_t a, std::int32_t b) {
    return std::int32_t(std::uint32_t(a) - std::uint32_t(b));
}
std::int32_t mul(std::int32_t a, std::int32_t b) {
    return std::int32_t(std::uint32_t(a) * std::uint32_t(b));
}
// Truncates toward zero; whole 100 KB steps.
std::int32_t hundreds(std::int32_t kbytes) {
    return kbytes / 100;
}

char letter() {
    return setpts >= 'a' && setpts <= 'z' ? char(setpts - 'a' + 'A') : setpts;
}

} // namespace

int ReadConfigLine(pc::FILE* f, char* buffer, int n, bool* whole) {
    *whole = true;
    // Cleared first, so that a line end read after a NUL byte is still seen as read.
    std::memset(buffer, 0, std::size_t(n));
    if (!pc::fgets(buffer, n, f)) {
        buffer[0] = 0;
        return -1;
    }
    if (char* end = static_cast<char*>(std::memchr(buffer, '\n', std::size_t(n)))) {
        *end = 0;
        return int(std::strlen(buffer));
    }
    int len = int(std::strlen(buffer));
    int c = pc::fgetc(f);
    if (c == EOF || c == '\n') return len; // no line end on the last line, or just room
    *whole = false;
    while (c != '\n' && c != EOF)
        c = pc::fgetc(f);
    return len;
}

int ReadPointsSettings(const char* path) {
    InitPts = MessFactor = ULFactor = DLFactor = Exempt = 0;
    setpts = 0;
    pc::FILE* ctl = pc::fopen(path, "rt");
    if (!ctl) return POINTS_SETTINGS_UNOPENED;
    pc::rewind(ctl);

    int result = POINTS_SETTINGS_READ;
    char skipped[81];
    bool whole;
    ReadConfigLine(ctl, skipped, sizeof skipped, &whole);
    ReadConfigLine(ctl, TBNodesMainDirectory, sizeof TBNodesMainDirectory, &whole);
    if (!whole) {
        // A cut directory would name some other directory's board files.
        TBNodesMainDirectory[0] = 0;
        result = POINTS_SETTINGS_LONG_PATH;
    }
    for (int line = 3; line <= 5; ++line)
        ReadConfigLine(ctl, skipped, sizeof skipped, &whole);

    int v[5] = {0, 0, 0, 0, 0};
    char c = 0;
    // A file without the line would make every caller exempt (all settings 0).
    if (pc::fscanf(ctl, "%d %d %d %d %d %c", &v[0], &v[1], &v[2], &v[3], &v[4], &c) < 1 &&
        result == POINTS_SETTINGS_READ)
        result = POINTS_SETTINGS_MISSING;
    InitPts = std::int16_t(v[0]);
    MessFactor = std::int16_t(v[1]);
    ULFactor = std::int16_t(v[2]);
    DLFactor = std::int16_t(v[3]);
    Exempt = std::int16_t(v[4]);
    setpts = c;
    pc::fclose(ctl);
    return result;
}

void SettleKnownCaller(points& Caller, const USERSDATA& user) {
    // A counter wider than its ledger column was stored as its remainder (see ledger_line.h):
    // what it grew by since is taken within the column's span, so it is counted once.
    std::int32_t up =
        hundreds(LedgerKbytesSince(user.NumberOfKBytesUploaded, Caller.LastUploadNumber));
    std::int32_t posts = LedgerPostsSince(user.NumberOfMessagesPosted, Caller.LastPostNumber);
    std::int32_t down =
        hundreds(LedgerKbytesSince(user.NumberOfKBytesDownloaded, Caller.LastDownloadNumber));
    std::int32_t pts = add(Caller.PtsAvailable, mul(ULFactor, up));
    pts = add(pts, mul(MessFactor, posts));
    Caller.PtsAvailable = sub(pts, mul(DLFactor, down));
    // The current totals, not the totals advanced by whole steps: the rest of an incomplete
    // 100 KB step is dropped.
    Caller.LastPostNumber = user.NumberOfMessagesPosted;
    Caller.LastUploadNumber = user.NumberOfKBytesUploaded;
    Caller.LastDownloadNumber = user.NumberOfKBytesDownloaded;
}

void StartNewCaller(points& Caller, const char* name, const USERSDATA& user) {
    std::memset(Caller.Name, 0, sizeof Caller.Name);
    std::strncpy(Caller.Name, name, sizeof Caller.Name - 1);
    Caller.PtsAvailable = InitPts;
    char how = letter();
    if (how == 'P' || how == 'Y') {
        Caller.PtsAvailable =
            add(Caller.PtsAvailable, mul(MessFactor, user.NumberOfMessagesPosted));
        Caller.PtsAvailable =
            add(Caller.PtsAvailable, mul(ULFactor, hundreds(user.NumberOfKBytesUploaded)));
    }
    if (how == 'Y')
        Caller.PtsAvailable =
            sub(Caller.PtsAvailable, mul(DLFactor, hundreds(user.NumberOfKBytesDownloaded)));
    Caller.LastPostNumber = user.NumberOfMessagesPosted;
    Caller.LastUploadNumber = user.NumberOfKBytesUploaded;
    Caller.LastDownloadNumber = user.NumberOfKBytesDownloaded;
}

void ClampPoints(points& Caller) {
    if (Caller.PtsAvailable < 0) Caller.PtsAvailable = 0;
}

std::int32_t ShownMessageAward(const points& Caller, int found) {
    if (!found && letter() == 'N') return 0;
    return mul(MessFactor, Caller.LastPostNumber);
}

std::int32_t ShownTransferAward(const points& Caller, int found) {
    std::int32_t up = mul(ULFactor, hundreds(Caller.LastUploadNumber));
    if (!found && letter() == 'P') return up;
    if (!found && letter() == 'N') return 0;
    return sub(up, mul(DLFactor, hundreds(Caller.LastDownloadNumber)));
}

bool IsExempt(const USERSDATA& user) {
    return std::int16_t(user.SecurityLevel) >= Exempt;
}

bool IsRefused(const points& Caller, std::int16_t deductpts) {
    return Caller.PtsAvailable < std::int32_t(deductpts);
}

void DeductPrice(points& Caller, std::int16_t deductpts) {
    Caller.PtsAvailable = sub(Caller.PtsAvailable, deductpts);
}
