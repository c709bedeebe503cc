/*
 * Hands the command line to kelvane_main and returns its result.
 */
#include "controller/kelvane.h"

int main(int argc, char** argv) {
    return kelvane_main(argc, argv);
}
