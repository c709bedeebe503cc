// The sysop's typed answers: one line from the keyboard into a fixed field.
#pragma once

namespace kelinst {

// Reads one line into `field` (room for `size` - 1 characters and the NUL) without its line
// end. A key past the field's width is refused (redirected input loses the rest of its line); at
// the end of input the field is left empty, and with the keyboard gone the installer ends.
void read_answer(char* field, int size);

} // namespace kelinst
