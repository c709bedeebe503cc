// The charges log: one line for each run of a program, saying what the run charged whom, for
// the sysop to read or to grep. KELVANE_LOG names where the lines go: a file path that every
// node appends to, "stderr" (a service's journal), or nothing (unset or empty: no log). The
// programs fill in the run's line as they learn each item; the line is written as the process
// exits, and a log that cannot be written leaves the run as it was.
#pragma once

#include <optional>
#include <string>

namespace pc {

struct ChargesLine {
    std::string program; // empty until charges_log_begin: nothing is written then
    std::optional<long> node;
    std::string caller; // as the board or the ledger has it, made printable when written
    std::optional<long> price;
    std::optional<long> before, after; // the caller's points
    std::string outcome;               // "paid", "refused", ...; empty shows as "-"

    void who(long on_node, const char* name) {
        node = on_node;
        caller = name ? name : "";
    }
    // The run's outcome and the caller's points after it; points before that the run did not
    // note are the same.
    void end(const char* what, long points_after) {
        outcome = what;
        after = points_after;
        if (!before) before = points_after;
    }
    // A charge of `taken` points (negative for points given), with the points before and after.
    void charged(long taken, long points_before, long points_after, const char* what) {
        price = taken;
        before = points_before;
        end(what, points_after);
    }
};

// The line of this run.
ChargesLine& charges();

// Starts the line of a run of `program` when KELVANE_LOG names a log; the line is written at
// process exit, with the exit code.
void charges_log_begin(const char* program);

// The line as written, ending in "\n": time, program, then node=, caller=, price=, before=,
// after=, outcome= and exit=, an unknown item as "-". The caller's name is cut of its padding
// blanks and quoted; a quote or backslash in it is escaped, and every byte outside printable
// ASCII is written as \xNN, so no name from a file or a caller puts control bytes into the log.
std::string format_charges_line(const ChargesLine& line, const std::string& time, int exit_code);

} // namespace pc
