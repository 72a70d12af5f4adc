// Counts the allocations (operator new) made by the calling thread between
// start and stop, for tests of code that must not allocate. Linking this
// file replaces the program's operator new and delete.
#ifndef VEXA_CAPTURE_TESTS_ALLOCATION_COUNTER_H
#define VEXA_CAPTURE_TESTS_ALLOCATION_COUNTER_H

namespace vexa::test {

void start_counting_allocations();
int stop_counting_allocations();  // allocations since start on this thread

}  // namespace vexa::test

#endif
