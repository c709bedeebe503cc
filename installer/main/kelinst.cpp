#include "about/about.h"
#include "installer/kelinst.h"

int main(int argc, char** argv) {
    if (const int code = about_program(Program::kelinst, argc, argv); code != ABOUT_NOT_ASKED)
        return code;
    return kelinst_main(argc, argv);
}
