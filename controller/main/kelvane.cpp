/*
 * Answers an about request first; otherwise kelvane_main's result is the exit code.
 */
#include "about/about.h"
#include "controller/kelvane.h"

int main(int argc, char** argv) {
    if (const int code = about_program(Program::kelvane, argc, argv); code != ABOUT_NOT_ASKED)
        return code;
    return kelvane_main(argc, argv);
}
