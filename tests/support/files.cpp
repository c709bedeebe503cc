/*
 * Helpers that read files and descriptors whole, make repeatable noise, build the sample board
 * through a Python script and add host paths to messages.
 */
#include "tests/support/files.h"

#include "tests/support/shell.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <unistd.h>

namespace kel::test {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string read_until_quiet(int fd, int first_ms, int quiet_ms) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    // The longer first wait applies only until something arrives; a timeout or poll error ends the
    // loop.
    while (::poll(&p, 1, got.empty() ? first_ms : quiet_ms) > 0) {
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        // End of file or a read error also ends it, keeping what came before.
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
    }
    return got;
}

std::string garbage(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(gen() & 0xFF);
    return s;
}

bool make_sample_board(const std::filesystem::path& root) {
    const std::string cmd = "/usr/bin/python3 " + shell_quoted(KEL_SOURCE_DIR) +
                            "/tests/fixtures/make_board.py " + shell_quoted(root.string());
    return std::system(cmd.c_str()) == 0;
}

std::string with_host_file(const std::string& message, const std::filesystem::path& c_root) {
    std::size_t at = message.find("C:\\");
    if (at == std::string::npos) return message;
    // The path ends at a blank or "!", or else at the end of the message: "C:\KELVANE\A.DAT!"
    // gives "KELVANE/A.DAT" below c_root.
    std::size_t end = message.find_first_of(" !", at);
    std::string rel = message.substr(at + 3, end - at - 3);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return message + "  (host file: " + (c_root / rel).string() + ")\n";
}

} // namespace kel::test
