/*
 * Calls HeapRelease::setUp first, then returns runMarlune's result as the exit code.
 */
#include "app/MarluneApp.h"
#include "platform/HeapRelease.h"

int main(int argc, char** argv) {
    HeapRelease::setUp();
    return runMarlune(argc, argv);
}
