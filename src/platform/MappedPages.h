#pragma once

#include <cstddef>
#include <new>

// Memory for a large buffer straight from the system, given back whole when freed. A buffer made on a worker
// thread otherwise lies in that thread's heap arena, which gives back only its free top: a large document's
// buffers, freed when it closes, could stay resident below what lives on there.
class MappedPages {
public:
    // Below this, buffers come from the heap as usual.
    static constexpr std::size_t kThreshold = 64 * 1024;

    static void* allocate(std::size_t bytes);
    static void release(void* memory, std::size_t bytes) noexcept;

    // A standard allocator over allocate() and release(), for containers that may grow large.
    template <typename T> struct Allocator {
        using value_type = T;
        Allocator() = default;
        template <typename U>
        Allocator(const Allocator<U>&) noexcept {} // NOLINT: allocators convert between element types
        T* allocate(std::size_t n) { return static_cast<T*>(MappedPages::allocate(n * sizeof(T))); }
        void deallocate(T* memory, std::size_t n) noexcept { MappedPages::release(memory, n * sizeof(T)); }
        template <typename U> bool operator==(const Allocator<U>&) const noexcept { return true; }
    };
};
