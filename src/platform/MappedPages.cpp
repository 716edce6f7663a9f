/*
 * Picks heap or mapping by size alone, in both directions: release() must get the byte count
 * allocate() got, or memory goes back to the wrong owner.
 */
#include "platform/MappedPages.h"

#include <sys/mman.h>

#include <cstdlib>

void* MappedPages::allocate(std::size_t bytes) {
    if (bytes < kThreshold) {
        // malloc(0) may answer null, which would read as a failure here.
        void* memory = std::malloc(bytes == 0 ? 1 : bytes);
        if (!memory)
            throw std::bad_alloc();
        return memory;
    }
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    return memory;
}

void MappedPages::release(void* memory, std::size_t bytes) noexcept {
    if (!memory)
        return;
    if (bytes < kThreshold)
        std::free(memory);
    else
        ::munmap(memory, bytes);
}
