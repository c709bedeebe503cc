#include "installer/answers.h"

#include "platform/console.h"

namespace kelinst {

void read_answer(char* field, int size) {
    if (size <= 0) return;
    if (!pc::gets_s(field, size)) field[0] = '\0';
}

} // namespace kelinst
