#include "app/MarluneApp.h"

#include <malloc.h>

int main(int argc, char** argv) {
    // The few large short-lived buffers of a merge (a snapshot's tasks, a sort's buffer) come from the heap and
    // are reused there, rather than each mapped afresh and the heap trimmed and grown again around them.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    return runMarlune(argc, argv);
}
