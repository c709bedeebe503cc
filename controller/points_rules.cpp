// Kelvane's points settings and rules.
#include "controller/points_rules.h"

#include "kit/bbsdata/kit_startup.h"
#include "ledger/door_start.h"
#include "platform/files.h"

#include <cstring>

char setpts;

namespace {

// Folds a to z to upper case at each use, so setpts keeps the case it was read in. Its unread
// value 0 passes through and matches none of P, Y or N.
char letter() {
    return setpts >= 'a' && setpts <= 'z' ? char(setpts - 'a' + 'A') : setpts;
}

} // namespace

int ReadPointsSettings(const char* path) {
    // Cleared before the open, so a failed open leaves zeros here and not the settings of an
    // earlier read.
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
    // These reads overwrite whole, which is why the directory's own result had to be tested before
    // them.
    for (int line = 3; line <= 5; ++line)
        ReadConfigLine(ctl, skipped, sizeof skipped, &whole);

    // The scan stands left of the && so that it runs even after a cut directory, whose result is
    // then kept. Values go through int because %d stores one, and the casts below keep the low 16
    // bits: 70000 becomes 4464.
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

void StartNewCaller(points& Caller, const char* name, const USERSDATA& user) {
    std::memset(Caller.Name, 0, sizeof Caller.Name);
    // Copies at most 40 characters; the zero fill above supplies the terminator.
    std::strncpy(Caller.Name, name, sizeof Caller.Name - 1);
    Caller.PtsAvailable = InitPts;
    char how = letter();
    if (how == 'P' || how == 'Y') {
        Caller.PtsAvailable =
            PointsAdd(Caller.PtsAvailable, PointsMul(MessFactor, user.NumberOfMessagesPosted));
        Caller.PtsAvailable = PointsAdd(
            Caller.PtsAvailable, PointsMul(ULFactor, PointsHundreds(user.NumberOfKBytesUploaded)));
    }
    // Y alone also charges downloads. With InitPts 100, a message award of 20, an upload award of
    // 15 and a download charge of 30, P starts at 135, Y at 105 and N at 100.
    if (how == 'Y')
        Caller.PtsAvailable =
            PointsSub(Caller.PtsAvailable,
                      PointsMul(DLFactor, PointsHundreds(user.NumberOfKBytesDownloaded)));
    // Stored whatever the letter, since the Shown functions compute their awards from these
    // totals.
    Caller.LastPostNumber = user.NumberOfMessagesPosted;
    Caller.LastUploadNumber = user.NumberOfKBytesUploaded;
    Caller.LastDownloadNumber = user.NumberOfKBytesDownloaded;
}

void ClampPoints(points& Caller) {
    if (Caller.PtsAvailable < 0) Caller.PtsAvailable = 0;
}

std::int32_t ShownMessageAward(const points& Caller, int found) {
    if (!found && letter() == 'N') return 0;
    return PointsMul(MessFactor, Caller.LastPostNumber);
}

// A new caller under P was not charged for downloads, so only uploads show; a known caller gets
// the net figure, which can be negative.
std::int32_t ShownTransferAward(const points& Caller, int found) {
    std::int32_t up = PointsMul(ULFactor, PointsHundreds(Caller.LastUploadNumber));
    if (!found && letter() == 'P') return up;
    if (!found && letter() == 'N') return 0;
    return PointsSub(up, PointsMul(DLFactor, PointsHundreds(Caller.LastDownloadNumber)));
}

bool IsExempt(const USERSDATA& user) {
    return std::int16_t(user.SecurityLevel) >= Exempt;
}

bool IsRefused(const points& Caller, std::int16_t deductpts) {
    return Caller.PtsAvailable < std::int32_t(deductpts);
}

void DeductPrice(points& Caller, std::int16_t deductpts) {
    Caller.PtsAvailable = PointsSub(Caller.PtsAvailable, deductpts);
}
