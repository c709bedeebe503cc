// Appending one line to a log shared by every node: a file or standard error.
#pragma once

#include <string>

namespace pc::host {

// The value of the environment variable, empty when it is unset.
std::string environment_value(const char* name);

// The local time now as 2027-01-02T08:30:00+0100.
std::string local_time_stamp();

// Appends `line` to `where`: "stderr" for standard error, else a file path (created with mode
// 0644 when missing). The line goes in one write of an O_APPEND descriptor while a whole-file
// write lock is held, so lines of nodes writing at once never mix; a lock that another process
// keeps for over a second is not waited for further. A write that falls short is taken back.
// False when the line could not be written whole.
bool append_line(const std::string& where, const std::string& line);

// Calls `handler` with the exit status when the process ends through exit() or a return from
// main (not on a fatal signal).
void at_exit_with_status(void (*handler)(int status));

} // namespace pc::host
