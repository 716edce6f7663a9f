#pragma once

// Gives the heap's free pages back to the system after something large was freed (a preview of a large file,
// a long answer): freed in many small pieces, they would stay with the process, as the raised trim threshold
// keeps up to 64 MiB at the heap's top and nothing in the middle of it is ever given back otherwise.
class HeapRelease {
public:
    // Trims every arena of the heap off the main thread, a short while after the last call, so what the
    // caller's owners free after it goes too. Calls from the main thread only.
    static void soon();
};
