#include "installer/answers.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/text_windows.h"

#include <cstdlib>

namespace kelinst {

void read_answer(char* field, int size) {
    if (size <= 0) return;
    if (pc::cgets_s(field, size)) return;
    field[0] = '\0';
    if (pc::keyboard_gone()) { // no one is left to answer
        pc::fcloseall();
        std::exit(0);
    }
}

} // namespace kelinst
