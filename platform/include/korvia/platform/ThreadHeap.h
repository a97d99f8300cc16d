// Readies a new thread's own heap for the work it will do, so that the work finds it grown and
// its pages present.
#pragma once

#include <cstddef>

namespace korvia::platform {

// Grows the calling thread's heap by `grown` bytes (at least `present`) in one step and makes its
// first `present` bytes present in one call. A heap grown a few pages at a time changes the
// process's mappings at each step, which interrupts every CPU running one of its threads, and
// each page touched the first time is a fault of its own; a page made present that the thread
// never uses costs as much as the fault it would have saved, so `present` is what the thread
// surely uses and `grown` what it may reach. Meant for threads of a process that keeps freed heap
// (a high trim threshold); the size must stay under the mmap threshold, or the block is mapped
// apart and given back. A thread that was readied for as much already is left as it is (a kept
// thread's next work).
void PrepareThreadHeap(std::size_t present, std::size_t grown = 0);

}  // namespace korvia::platform
