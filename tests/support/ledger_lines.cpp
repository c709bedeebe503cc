/*
 * Cuts the text into 70-byte records keyed by their first 40 bytes; a bad record is a non-fatal
 * failure, so the map still comes back.
 */
#include "tests/support/ledger_lines.h"

#include <gtest/gtest.h>

namespace kel::test {

std::map<std::string, std::string> ledger_lines_by_name(const std::string& file, std::size_t from) {
    std::map<std::string, std::string> lines;
    EXPECT_EQ((file.size() - from) % 70, 0u) << "a piece of a line at the end";
    for (std::size_t at = from; at + 70 <= file.size(); at += 70) {
        std::string l = file.substr(at, 70);
        EXPECT_EQ(l.substr(68), "\r\n") << "line at byte " << at;
        std::string name = l.substr(0, 40);
        // For a name of blanks, npos + 1 is 0 and the name becomes empty.
        name.erase(name.find_last_not_of(' ') + 1);
        EXPECT_TRUE(lines.emplace(name, l).second) << "two lines for " << name;
    }
    return lines;
}

} // namespace kel::test
