// Process-shared robust locking on a pthread mutex, shared by the mutex and event layers.
#pragma once

#include <chrono>
#include <ctime>

#include <pthread.h>

#include "korvia/platform/Wait.h"

namespace korvia::platform::detail {

// Initialises a process-shared robust mutex in shared memory.
bool InitSharedMutex(pthread_mutex_t* mutex, bool recursive);

// The monotonic time `timeout` from now; a very long time-out gives a far future.
timespec DeadlineAfter(std::chrono::milliseconds timeout);

// Locks, making an abandoned mutex consistent again. Signaled, Abandoned, TimedOut or Failed.
WaitResult LockRobust(pthread_mutex_t* mutex, std::chrono::milliseconds timeout);

}  // namespace korvia::platform::detail
