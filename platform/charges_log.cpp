/*
 * Keeps one record per process, which the program fills through charges() and the exit handler
 * turns into text. charges_log_begin must run before any field is set, since it replaces the
 * record with an empty one. It also reads the destination, so a later change to the environment
 * has no effect.
 */
#include "platform/charges_log.h"

#include "platform/host/log_file.h"

#include <cstdio>

namespace pc {
namespace {

ChargesLine g_line;
std::string g_where; // the log named by KELVANE_LOG when the run began

std::string number(const std::optional<long>& n) {
    return n ? std::to_string(*n) : "-";
}

std::string printable(const std::string& text) {
    std::string out;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            // Four characters and the NUL: byte 0x1B becomes \x1B.
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    return out;
}

// Only the low 8 bits of the status are logged: -1 shows as exit=255.
void write_line(int status) {
    if (g_line.program.empty() || g_where.empty()) return;
    // Whether the line could be written does not change the run: the exit code stands.
    (void)host::append_line(g_where,
                            format_charges_line(g_line, host::local_time_stamp(), status & 0xFF));
}

} // namespace

ChargesLine& charges() {
    return g_line;
}

void charges_log_begin(const char* program) {
    // A second begin restarts the record but must not register the handler again, or the line
    // could be written twice.
    static bool registered = false;
    g_line = ChargesLine{};
    g_where = host::environment_value("KELVANE_LOG");
    if (g_where.empty()) return;
    g_line.program = program;
    if (!registered) host::at_exit_with_status(write_line);
    registered = true;
}

std::string format_charges_line(const ChargesLine& line, const std::string& time, int exit_code) {
    std::string caller = line.caller;
    // For an all-blank name the search gives npos, and npos + 1 wraps to 0, so everything is
    // erased.
    caller.erase(caller.find_last_not_of(' ') + 1);
    std::string out = time + " " + line.program + " node=" + number(line.node) + " caller=";
    out += caller.empty() ? "-" : "\"" + printable(caller) + "\"";
    out += " price=" + number(line.price) + " before=" + number(line.before) +
           " after=" + number(line.after) +
           " outcome=" + (line.outcome.empty() ? std::string("-") : printable(line.outcome)) +
           " exit=" + std::to_string(exit_code) + "\n";
    return out;
}

} // namespace pc
