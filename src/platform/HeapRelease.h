#pragma once

// Gives the heap's free pages back to the system after something large was freed (a preview of a large file,
// a long answer): freed in many small pieces, they would stay with the process, as the raised trim threshold
// keeps up to 16 MiB at a heap's top and nothing in the middle of it is ever given back otherwise.
class HeapRelease {
public:
    // The heap's thresholds, set once at the process's start (the app's, and the benchmarks that measure it):
    // buffers up to 32 MiB come from the heap and are reused there rather than each mapped afresh, and the free
    // top of a heap is given back past 16 MiB. A worker thread's heap is at most 64 MiB, so at a higher threshold
    // its top would never be given back: what a large parse left there would stay resident after the document
    // closed.
    static void setUp();

    // Trims every arena of the heap off the main thread, a short while after the last call, so what the
    // caller's owners free after it goes too. Calls from the main thread only.
    static void soon();
};
