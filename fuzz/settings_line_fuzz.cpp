// Kelvane's and Kelsub's readings of a door configuration file over any contents: line 2 is
// the node's directory (refused when too long for it; Kelsub takes its first word), lines 1
// and 3 to 5 are skipped whole, and the settings are scanned from line 6 on. The results are
// checked against the same readings done here on the text as a DOS text stream gives it
// (CR LF as one line end, Ctrl-Z its end).
#include "fuzz/fuzz_drive.h"
#include "controller/points_rules.h"
#include "kit/bbsdata/kit_startup.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "subscription/kelsub.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using kel::fuzz::check;

std::filesystem::path drive() {
    return kel::fuzz::scratch_drive("kelsetfuzz");
}

// The characters a text stream reads from these bytes.
std::string as_text(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != 0x1A; ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    return text;
}

// The next line of `text` from `at`, without its line end; `at` moves past it.
std::string next_line(const std::string& text, std::size_t& at) {
    if (at >= text.size()) return {};
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    return line;
}

bool has_long_number(const std::string& text) {
    std::size_t run = 0;
    for (char c : text) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run > 9) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    drive();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(drive() / "DOOR.CFG", std::ios::binary | std::ios::trunc) << bytes;
    std::strcpy(TBNodesMainDirectory, "unchanged");
    int result = ReadPointsSettings("C:\\DOOR.CFG");

    std::string text = as_text(bytes);
    std::size_t at = 0;
    next_line(text, at);
    std::string dir = next_line(text, at);
    for (int line = 3; line <= 5; ++line)
        next_line(text, at);
    check(strnlen(TBNodesMainDirectory, sizeof TBNodesMainDirectory) < sizeof TBNodesMainDirectory);
    const std::string rest = at < text.size() ? text.substr(at) : std::string();
    const bool comparable = rest.find('\0') == std::string::npos && !has_long_number(rest);
    if (dir.size() <= 80) {
        // No number at all from line 6 on: the file has no settings and is refused.
        int first = 0;
        if (comparable)
            check(result == (std::sscanf(rest.c_str(), "%d", &first) == 1
                                 ? POINTS_SETTINGS_READ
                                 : POINTS_SETTINGS_MISSING));
        else
            check(result == POINTS_SETTINGS_READ || result == POINTS_SETTINGS_MISSING);
        check(std::strcmp(TBNodesMainDirectory, dir.c_str()) == 0);
    } else {
        check(result == POINTS_SETTINGS_LONG_PATH);
        check(TBNodesMainDirectory[0] == 0);
    }

    if (comparable) {
        int v[5] = {0, 0, 0, 0, 0};
        char c = 0;
        std::sscanf(rest.c_str(), "%d %d %d %d %d %c", &v[0], &v[1], &v[2], &v[3], &v[4], &c);
        check(InitPts == std::int16_t(v[0]) && MessFactor == std::int16_t(v[1]) &&
              ULFactor == std::int16_t(v[2]) && DLFactor == std::int16_t(v[3]) &&
              Exempt == std::int16_t(v[4]) && setpts == c);
    }

    // Kelsub: the first word of what one line read keeps of line 2.
    std::strcpy(TBNodesMainDirectory, "unchanged");
    result = kelsub::ReadSubscriptionSettings("C:\\DOOR.CFG");
    check(strnlen(TBNodesMainDirectory, sizeof TBNodesMainDirectory) < sizeof TBNodesMainDirectory);
    std::string kept = dir.substr(0, 80);
    kept = kept.substr(0, kept.find('\0'));
    std::size_t word = std::min(kept.find_first_not_of(" \t"), kept.size());
    std::size_t word_end = std::min(kept.find_first_of(" \t", word), kept.size());
    if (dir.size() > 80 && word_end == kept.size()) {
        check(result == POINTS_SETTINGS_LONG_PATH);
        check(TBNodesMainDirectory[0] == 0);
    } else {
        // No run letter (the file ends, or line 6 starts blank): refused.
        const bool no_letter = rest.empty() || std::isspace(static_cast<unsigned char>(rest[0]));
        check(result == (no_letter ? POINTS_SETTINGS_MISSING : POINTS_SETTINGS_READ));
        check(TBNodesMainDirectory == kept.substr(word, word_end - word));
    }

    check(kelsub::ctl == nullptr);
    // A refused file sets no settings: only one that was read is compared with the text.
    if (!comparable || result != POINTS_SETTINGS_READ) return 0;
    int v[5] = {0, 0, 0, 0, 0};
    char c = 0;
    std::sscanf(rest.c_str(), "%c %d %d %d %d %d", &c, &v[0], &v[1], &v[2], &v[3], &v[4]);
    check(kelsub::status == c && InitPts == std::int16_t(v[0]) &&
          MessFactor == std::int16_t(v[1]) && ULFactor == std::int16_t(v[2]) &&
          DLFactor == std::int16_t(v[3]) && Exempt == std::int16_t(v[4]));
    return 0;
}
