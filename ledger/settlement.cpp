#include "ledger/settlement.h"

std::int16_t InitPts;
std::int16_t MessFactor;
std::int16_t ULFactor;
std::int16_t DLFactor;
std::int16_t Exempt;

std::int32_t PointsAdd(std::int32_t a, std::int32_t b) {
    return std::int32_t(std::uint32_t(a) + std::uint32_t(b));
}

std::int32_t PointsSub(std::int32_t a, std::int32_t b) {
    return std::int32_t(std::uint32_t(a) - std::uint32_t(b));
}

std::int32_t PointsMul(std::int32_t a, std::int32_t b) {
    return std::int32_t(std::uint32_t(a) * std::uint32_t(b));
}

std::int32_t PointsHundreds(std::int32_t kbytes) {
    return kbytes / 100;
}

void SettleKnownCaller(points& Caller, const USERSDATA& user) {
    // A counter wider than its ledger column was stored as its remainder (see ledger_line.h):
    // what it grew by since is taken within the column's span, so it is counted once.
    std::int32_t up =
        PointsHundreds(LedgerKbytesSince(user.NumberOfKBytesUploaded, Caller.LastUploadNumber));
    std::int32_t posts = LedgerPostsSince(user.NumberOfMessagesPosted, Caller.LastPostNumber);
    std::int32_t down =
        PointsHundreds(LedgerKbytesSince(user.NumberOfKBytesDownloaded, Caller.LastDownloadNumber));
    std::int32_t pts = PointsAdd(Caller.PtsAvailable, PointsMul(ULFactor, up));
    pts = PointsAdd(pts, PointsMul(MessFactor, posts));
    Caller.PtsAvailable = PointsSub(pts, PointsMul(DLFactor, down));
    // The current totals, not the totals advanced by whole steps: the rest of an incomplete
    // 100 KB step is dropped.
    Caller.LastPostNumber = user.NumberOfMessagesPosted;
    Caller.LastUploadNumber = user.NumberOfKBytesUploaded;
    Caller.LastDownloadNumber = user.NumberOfKBytesDownloaded;
}
