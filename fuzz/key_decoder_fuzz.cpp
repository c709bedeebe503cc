// The local keyboard's decoder over any bytes from a terminal. The first byte sets how the
// bytes are cut into reads; a 0xFE byte stands for a pause long enough for a held Esc to count
// as typed. Whatever the cuts, the keys are the same as for the bytes in one read; nothing is
// held after a pause, and no key is the empty word.
#include "platform/host/key_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using pc::host::KeyDecoder;

// Stops with the line of the check that failed, for the crash report.
void check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

// Feeds each run of bytes between pauses in reads of `piece` bytes.
std::vector<std::uint16_t> run(const std::vector<std::vector<char>>& runs, std::size_t piece) {
    KeyDecoder d;
    std::vector<std::uint16_t> keys;
    for (const auto& bytes : runs) {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            std::size_t n = std::min(piece, bytes.size() - at);
            d.feed(bytes.data() + at, n, keys);
        }
        d.timeout(keys);
        check(!d.pending());
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = data[0] % 9 + 1;
    std::vector<std::vector<char>> runs(1);
    std::size_t longest = 1;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFE)
            runs.emplace_back();
        else
            runs.back().push_back(char(data[i]));
        longest = std::max(longest, runs.back().size());
    }
    std::vector<std::uint16_t> whole = run(runs, longest);
    std::vector<std::uint16_t> cut = run(runs, piece);
    check(whole == cut);
    check(whole.size() < size); // no byte makes more than one key
    for (std::uint16_t k : whole)
        check(k != 0);
    return 0;
}
