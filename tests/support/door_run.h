// A whole door program run on the sample board, in a child on a fresh machine with the caller
// on a fake line behind COM1 (FOSSIL driver resident): what the console printed, what the
// caller received and the local screen's text rows 1 to 23 with their colours when the
// program returned.
#pragma once

#include "tests/support/board_fixture.h"
#include "tests/support/files.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kel::test {

struct DoorRun {
    int exit_code = -1;
    std::string out;    // the console's standard output
    std::string caller; // what the caller received, colour sequences out, "\n\r" as "\n"
    std::string raw;    // what the caller received
    std::string rows[24];
    std::vector<int> attrs; // rows 1 to 23, 80 cells each; empty when the kit ended the run
    std::string ledger;     // the ledger after the run, for the points doors' tests
    double seconds = -1;    // on the machine's clock, when the program returned
    int attribute(int row, int column) const {
        return attrs.at(std::size_t((row - 1) * 80 + column - 1));
    }
    int row_of(const std::string& text) const {
        for (int r = 1; r <= 23; ++r)
            if (rows[r].find(text) != std::string::npos) return r;
        return 0;
    }
};

// The caller's text without its ANSI sequences, and "\n\r" as "\n".
std::string without_sequences(const std::string& raw);

// A node's drop file (TRIBBS.SYS, caller on COM1) and DOORS.TMP name this caller, security
// level and USERS.DAT record; `dir` is the node's main directory below drive C:, with '/'.
void put_caller(const SampleBoard& board, const std::string& dir, int node, const std::string& name,
                long record, int security);
inline void put_caller_on_node1(const SampleBoard& board, const std::string& name, long record,
                                int security) {
    put_caller(board, "TRIBBS/", 1, name, record, security);
}

// Runs `program` as `name` with `args` after the program name, at 21:30 on drive C: in the
// board's directory `dir` ("\\KELVANE"); the caller's `keys` wait on the line from the start
// and `input` is the console's standard input. With `hang_up_after`, the caller's carrier
// drops once the caller has received that text.
DoorRun run_door(const SampleBoard& board, int (*program)(int, char**), const std::string& dir,
                 const std::string& name, std::vector<std::string> args,
                 const std::string& keys = "", const std::string& input = "",
                 const std::string& hang_up_after = "");

} // namespace kel::test
