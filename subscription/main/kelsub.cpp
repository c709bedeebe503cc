/*
 * Answers an about request first, and otherwise hands over to kelsub_main.
 */
#include "about/about.h"
#include "subscription/kelsub.h"

int main(int argc, char** argv) {
    if (const int code = about_program(Program::kelsub, argc, argv); code != ABOUT_NOT_ASKED)
        return code;
    return kelsub_main(argc, argv);
}
