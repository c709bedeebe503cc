// The sysop's typed answers: one line from the keyboard into a fixed field.
#pragma once

namespace kelinst {

// Reads one line into `field` (room for `size` - 1 characters and the NUL) without its line
// end. What is typed past the field's width is dropped; at the end of input the field is
// left empty.
void read_answer(char* field, int size);

} // namespace kelinst
