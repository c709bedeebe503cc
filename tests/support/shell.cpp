/*
 * Runs a command through popen and collects its output, and quotes text so that it reaches such a
 * command as one word.
 */
#include "tests/support/shell.h"

#include <cstdio>

namespace kel::test {

std::string command_output(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::string shell_quoted(const std::string& text) {
    std::string q = "'";
    // A quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
    // reopens them: it's becomes 'it'\''s'.
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace kel::test
