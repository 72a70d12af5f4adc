/*
 * Replaces the global operator new and delete with malloc and free, counting each new made on the
 * calling thread between start, which resets the count, and stop, which returns it.
 */
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_counting = false;
thread_local int t_allocations = 0;
}  // namespace

void* operator new(std::size_t bytes) {
    if (t_counting) ++t_allocations;
    // A zero-byte request asks malloc for one byte, so it still gets a unique pointer rather than
    // a possible null that would throw.
    if (void* p = std::malloc(bytes != 0 ? bytes : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vexa::test {

void start_counting_allocations() {
    t_allocations = 0;
    t_counting = true;
}

int stop_counting_allocations() {
    t_counting = false;
    return t_allocations;
}

}  // namespace vexa::test
