// Files and descriptors the tests read back whole, and the sample board they start from.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kel::test {

// The file's bytes as they stand; empty when it cannot be read.
std::string slurp(const std::filesystem::path& p);

// What `fd` (a terminal's master, a socket's other end) has been sent: waits up to `first_ms`
// for the first bytes, then reads until nothing more comes for `quiet_ms`.
std::string read_until_quiet(int fd, int first_ms, int quiet_ms);

// `n` bytes of noise, the same for the same seed: what a damaged file might hold.
std::string garbage(std::size_t n, unsigned seed);

// A start-up message that names a file on drive C: (mapped to `c_root`), followed by the line
// that says which host file that is.
std::string with_host_file(const std::string& message, const std::filesystem::path& c_root);

// Writes the sample board of tests/fixtures/make_board.py below `root`; false when the writer
// failed.
bool make_sample_board(const std::filesystem::path& root);

} // namespace kel::test
