// The text a printf-style format and its arguments make, at whatever length, for the console
// and window writers that print formatted text.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace pc {

// False (and `out` untouched) when the format cannot be printed.
inline bool format_text(std::string& out, const char* format, std::va_list ap) {
    std::va_list again;
    va_copy(again, ap);
    int len = std::vsnprintf(nullptr, 0, format, ap);
    if (len < 0) {
        va_end(again);
        return false;
    }
    std::string text(std::size_t(len) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(std::size_t(len));
    out = std::move(text);
    return true;
}

// Formats with `ap` and hands the text to `write` (true when it took it): the count of
// characters written, or -1 when the format cannot be printed or the text was refused.
template <class Write> int print_formatted(Write&& write, const char* format, std::va_list ap) {
    std::string text;
    if (!format_text(text, format, ap)) return -1;
    return write(text) ? int(text.size()) : -1;
}

} // namespace pc
