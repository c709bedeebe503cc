// The PC_* variables that wire the emulated PC to host devices.
#include "platform/wiring.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace pc {
namespace {

void warn(const char* var, const char* value, const char* what) {
    std::fprintf(stderr, "%s=%s: %s; the default is kept\n", var, value, what);
}

// Only the exact texts "1" and "0" count, so a variable that is set but empty, or says "yes", is
// warned of and gives `def`, as an unset one does silently.
bool flag(const char* var, bool def) {
    const char* v = std::getenv(var);
    if (!v) return def;
    std::string s = v;
    if (s == "1") return true;
    if (s == "0") return false;
    warn(var, v, "expected 0 or 1");
    return def;
}

// One of the names of `choices` sets `value` to its own; any other keeps `value` and is warned
// of with `expected`.
template <class E>
void choose(const char* var, std::initializer_list<std::pair<const char*, E>> choices,
            const char* expected, E& value) {
    // The match is exact and minds case: "VGA" is warned of where "vga" is taken.
    const char* v = std::getenv(var);
    if (!v) return;
    for (const auto& [name, e] : choices)
        if (std::string_view(v) == name) {
            value = e;
            return;
        }
    warn(var, v, expected);
}

// A whole decimal number from `lo` to `hi`.
bool parse_number(std::string_view s, int lo, int hi, int& out) {
    int n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // An empty text or a number too big for an int shows in `ec`, trailing characters as in "12x"
    // in `p`. `out` is written only on success, so a caller's default survives a refusal.
    if (ec != std::errc() || p != s.data() + s.size() || n < lo || n > hi) return false;
    out = n;
    return true;
}

} // namespace

// Options are peeled off the right end until none is left, then the rest names the line:
// "fd:5,pace=off,irq=7" gives irq 7, then pacing off, then descriptor 5. A bad value sets `error`
// and returns before `kind` is chosen.
ComWiring::ComWiring(const std::string& item) : text(item) {
    std::string_view line = item;
    // The options follow the line, each after a comma, in either order.
    for (std::size_t comma; (comma = line.rfind(',')) != std::string_view::npos;) {
        const std::string_view option = line.substr(comma + 1);
        if (option.starts_with("irq=")) {
            if (!parse_number(option.substr(4), 1, 15, irq)) {
                error = "expected an interrupt line from 1 to 15 after \",irq=\"";
                return;
            }
        } else if (option.starts_with("pace=")) {
            if (option.substr(5) != "off") {
                error = "expected \"off\" after \",pace=\"";
                return;
            }
            paced = false;
        } else {
            // An unknown option stays part of the line with its comma, so a device path may itself
            // hold commas.
            break;
        }
        line = line.substr(0, comma);
    }
    // Options may stand without a line: ",irq=5" sets the interrupt and leaves `kind` as it was.
    if (line.empty()) return;
    if (line == "stdio") {
        kind = Kind::stdio;
        return;
    }
    for (auto [prefix, k] : {std::pair{std::string_view("fd:"), Kind::fd},
                             std::pair{std::string_view("telnet:"), Kind::telnet}}) {
        if (!line.starts_with(prefix)) continue;
        if (!parse_number(line.substr(prefix.size()), 0, 0x7FFFFFFF, fd)) {
            error = "expected a descriptor number after \"" + std::string(prefix) + "\"";
            return;
        }
        // Set only once the number has parsed, so a bad descriptor never leaves a kind without a
        // usable `fd`.
        kind = k;
        return;
    }
    kind = Kind::device;
    path = line;
}

// Each setting starts from the default in `Wiring` and changes only when its variable is set; a
// bad value is reported on stderr and the rest are still read.
Wiring wiring_from_environment() {
    Wiring w;
    for (int i = 0; i < 4; ++i) {
        std::string var = "PC_COM" + std::to_string(i + 1);
        const char* v = std::getenv(var.c_str());
        if (!v) continue;
        w.com[i] = ComWiring(v);
        if (!w.com[i].error.empty())
            std::fprintf(stderr, "%s=%s: %s; COM%d has no line\n", var.c_str(), v,
                         w.com[i].error.c_str(), i + 1);
    }
    w.fossil = flag("PC_FOSSIL", w.fossil);
    w.share = flag("PC_SHARE", w.share);
    if (const char* v = std::getenv("PC_CONSOLE")) w.console = v;
    for (int d = 0; d < 26; ++d) {
        std::string var = std::string("PC_DRIVE_") + char('A' + d);
        // Taken as given, without a check, and a variable set to nothing replaces the default too.
        // Index 0 is PC_DRIVE_A.
        if (const char* v = std::getenv(var.c_str())) w.drives[d] = v;
    }
    choose("PC_MULTITASKER",
           {{"none", Multitasker::none},
            {"desqview", Multitasker::desqview},
            {"windows", Multitasker::windows},
            {"os2-20", Multitasker::os2_20},
            {"os2-21", Multitasker::os2_21}},
           "expected none, desqview, windows, os2-20 or os2-21", w.multitasker);
    choose("PC_VIDEO", {{"vga", Adapter::vga}, {"mono", Adapter::mono}, {"cga", Adapter::cga}},
           "expected vga, mono or cga", w.adapter);
    return w;
}

} // namespace pc
