// The points ledger over any file contents: a search for one caller, then the write that
// search allows (an append for a new caller, a number rewrite for a known one). The input is
// the caller's name, a NUL, and the file; without a NUL the whole input is the file and the
// caller is a fixed name. A write must keep every byte of the file it does not own, leave
// whole lines only, and the caller must be found again afterwards. Every line the input holds
// is also read on its own, and a line that reads as whole must format back to itself. The
// search agrees with the one line reader that KELMOD reads by: it finds the first line the
// reader takes for a whole line under the caller's name, and takes the caller for new only
// when the reader has no such line.
#include "fuzz/fuzz_drive.h"
#include "kit/bbsdata/text_helpers.h"
#include "ledger/ledger.h"
#include "ledger/line/ledger_line.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kLedger = "C:\\CALLERS.PTS";

using kel::fuzz::check;

std::filesystem::path drive() {
    return kel::fuzz::scratch_drive("kelledgerfuzz");
}

void put(const std::string& bytes) {
    std::ofstream(drive() / "CALLERS.PTS", std::ios::binary | std::ios::trunc) << bytes;
}

std::string get() {
    std::ifstream in(drive() / "CALLERS.PTS", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool in_columns(const points& p) {
    return p.LastPostNumber >= LEDGER_POST_MIN && p.LastPostNumber <= LEDGER_POST_MAX &&
           p.PtsAvailable >= LEDGER_POINTS_MIN && p.PtsAvailable <= LEDGER_POINTS_MAX &&
           p.LastUploadNumber >= LEDGER_KBYTES_MIN && p.LastUploadNumber <= LEDGER_KBYTES_MAX &&
           p.LastDownloadNumber >= LEDGER_KBYTES_MIN && p.LastDownloadNumber <= LEDGER_KBYTES_MAX;
}

// Each line of the file as a text stream would give it, read on its own.
void check_lines(const std::string& file) {
    std::size_t start = 0;
    while (start < file.size()) {
        std::size_t end = file.find('\n', start);
        std::string text = file.substr(start, end == std::string::npos ? end : end - start);
        // The line's bytes as the file holds them: whole only as 70 bytes with CR LF, and
        // then read as the text reader reads them.
        std::string raw = file.substr(start, end == std::string::npos ? end : end + 1 - start);
        points whole{};
        bool is_whole = LedgerLineWhole(raw.data(), raw.size(), &whole);
        check(!is_whole ||
              (raw.size() == std::size_t(LEDGER_LINE_BYTES) && raw.compare(68, 2, "\r\n") == 0));
        start = end == std::string::npos ? file.size() : end + 1;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        text += '\n';
        points rec{};
        bool parsed = LedgerLineParse(text.c_str(), &rec);
        check(!is_whole || (parsed && std::memcmp(&whole, &rec, sizeof rec) == 0));
        if (!parsed) continue;
        check(strnlen(rec.Name, sizeof rec.Name) == std::size_t(LEDGER_NAME_WIDTH));
        if (!in_columns(rec) || std::memchr(rec.Name, 0, LEDGER_NAME_WIDTH)) continue;
        // Numbers in their columns format back to a line that reads the same.
        char again[LEDGER_LINE_CHARS + 1];
        check(LedgerLineFormat(again, rec));
        points back{};
        check(LedgerLineParse(again, &back));
        check(std::memcmp(back.Name, rec.Name, sizeof rec.Name) == 0);
        check(back.LastPostNumber == rec.LastPostNumber && back.PtsAvailable == rec.PtsAvailable &&
              back.LastUploadNumber == rec.LastUploadNumber &&
              back.LastDownloadNumber == rec.LastDownloadNumber);
    }
}

// Where the first line that the one line reader takes for a whole line under `key` ends in
// the file, or -1.
long first_whole_line_of(const char* key) {
    pc::FILE* raw = pc::fopen(kLedger, "rb");
    check(raw != nullptr);
    LedgerLineReader reader;
    check(LedgerReaderStart(&reader, raw, 0));
    LedgerLineRead line;
    long end = -1;
    while (end < 0 && LedgerReadLine(&reader, &line) == LEDGER_READ_LINE) {
        points rec{};
        if (LedgerLineValid(line, &rec) && std::strcmp(TBStripSpaces(rec.Name), key) == 0)
            end = line.at + long(line.n);
    }
    pc::fclose(raw);
    return end;
}

points search(const char* name, int* result) {
    pc::FILE* pts = LedgerOpen(kLedger);
    check(pts != nullptr);
    points rec{};
    *result = LedgerSearch(pts, name, &rec);
    pc::fclose(pts);
    return rec;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    drive();
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string name = "JOHN SMITH", file = input;
    if (std::size_t nul = input.find('\0'); nul != std::string::npos && nul <= 60) {
        name = input.substr(0, nul);
        file = input.substr(nul + 1);
    }
    check_lines(file);
    put(file);

    pc::FILE* pts = LedgerOpen(kLedger);
    check(pts != nullptr);
    points rec{};
    int found = LedgerSearch(pts, name.c_str(), &rec);
    check(found >= LEDGER_HIDDEN && found <= LEDGER_FOUND);
    check(strnlen(rec.Name, sizeof rec.Name) < sizeof rec.Name);
    if (char key[LEDGER_NAME_WIDTH + 1]; LedgerKey(key, name.c_str())) {
        const long whole = first_whole_line_of(key);
        if (found == LEDGER_FOUND) check(whole == pc::ftell(pts));
        if (found == LEDGER_NOT_FOUND) check(whole < 0);
    }
    if (found == LEDGER_NOT_FOUND) {
        rec.PtsAvailable = 12345;
        rec.LastPostNumber = -7;
        rec.LastUploadNumber = 99;
        rec.LastDownloadNumber = 1000000;
        int appended = LedgerAppend(pts, &rec);
        pc::fclose(pts);
        std::string after = get();
        if (!appended) {
            check(after == file);
            return 0;
        }
        // The old contents stay (less closing Ctrl-Z marks, plus a line end for a last line
        // that had none), and the new line ends the file.
        check(after.size() >= std::size_t(LEDGER_LINE_BYTES));
        std::string kept = after.substr(0, after.size() - LEDGER_LINE_BYTES);
        std::string old = file;
        while (!old.empty() && old.back() == 0x1A)
            old.pop_back();
        check(kept.size() >= old.size() && kept.compare(0, old.size(), old) == 0);
        std::string mend = kept.substr(old.size());
        check(mend.empty() || mend == "\r\n" || (mend == "\n" && old.back() == '\r'));
        int again = LEDGER_NOT_FOUND;
        points back = search(name.c_str(), &again);
        check(again == LEDGER_FOUND);
        check(back.PtsAvailable == 12345 && back.LastPostNumber == -7 &&
              back.LastUploadNumber == 99 && back.LastDownloadNumber == 1000000);
    } else if (found == LEDGER_FOUND) {
        long end = pc::ftell(pts);
        points paid = rec;
        paid.PtsAvailable = rec.PtsAvailable == 5 ? 6 : 5;
        check(LedgerRewriteNumbers(pts, &paid) == 1);
        pc::fclose(pts);
        std::string after = get();
        check(after.size() == file.size());
        check(end >= LEDGER_NUMBER_BYTES && std::size_t(end) <= file.size());
        std::size_t from = std::size_t(end) - LEDGER_NUMBER_BYTES;
        check(after.compare(0, from, file, 0, from) == 0);
        check(after.compare(std::size_t(end), std::string::npos, file, std::size_t(end)) == 0);
        int again = LEDGER_NOT_FOUND;
        points back = search(name.c_str(), &again);
        check(again == LEDGER_FOUND && back.PtsAvailable == paid.PtsAvailable);
    } else {
        pc::fclose(pts);
        check(get() == file);
    }
    return 0;
}
