// Worker threads for parallel pixel and voxel loops: made once and kept, so a run does not pay for
// thread starts, and as many as the process may run on (its CPU affinity), so they do not crowd one
// another out.
#pragma once

#include <cstddef>
#include <functional>

namespace korvia::platform {

// The CPUs this process may run on (its affinity), at least one.
unsigned AllowedCpus();

// The calling thread gives way to the process's other threads (work wanted soon, not first).
void YieldToOtherThreads();

// The calling thread runs where the process's other threads leave a CPU free: work nobody waits for yet.
void RunOnSpareTime();

// Threads a parallel loop may use, the caller's included: at most 8.
unsigned WorkThreads();

// Runs work(i) for every i in [0, count) on up to `jobs` threads, the caller's among them, and returns
// when all are done; loops of several callers share the threads. Runs on the caller's thread alone
// when jobs <= 1.
void ParallelFor(unsigned count, unsigned jobs, const std::function<void(unsigned)>& work);

}  // namespace korvia::platform
