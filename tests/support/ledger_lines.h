// Reading a ledger file back in tests that many nodes wrote at once.
#pragma once

#include <map>
#include <string>

namespace kel::test {

// The ledger's lines from byte `from` on, by name (blanks at the end taken off). Adds a test
// failure for a line that is not 70 bytes ending in CR LF and for a second line of one name.
std::map<std::string, std::string> ledger_lines_by_name(const std::string& file,
                                                        std::size_t from = 0);

} // namespace kel::test
