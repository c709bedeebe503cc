/*
 * Hands control to kelmod_main, whose return value becomes the exit code.
 */
#include "modifier/kelmod.h"

int main(int argc, char** argv) {
    return kelmod_main(argc, argv);
}
