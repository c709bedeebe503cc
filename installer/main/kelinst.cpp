/*
 * Passes the arguments to kelinst_main and returns its result as exit code.
 */
#include "installer/kelinst.h"

int main(int argc, char** argv) {
    return kelinst_main(argc, argv);
}
