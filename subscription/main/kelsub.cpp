/*
 * Hands the arguments to kelsub_main and returns its result as exit code.
 */
#include "subscription/kelsub.h"

int main(int argc, char** argv) {
    return kelsub_main(argc, argv);
}
