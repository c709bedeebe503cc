/*
 * Runs the points modifier unless the about check already settled the exit code.
 */
#include "about/about.h"
#include "modifier/kelmod.h"

int main(int argc, char** argv) {
    if (const int code = about_program(Program::kelmod, argc, argv); code != ABOUT_NOT_ASKED)
        return code;
    return kelmod_main(argc, argv);
}
