/*
 * Sets up robust mutexes shared between processes and locks them with an optional timeout, turning
 * pthread error codes into a WaitResult. Timed waits use an absolute deadline on the monotonic
 * clock, so setting the wall clock doesn't shift them.
 */
#include "korvia/platform/RobustLock.h"

#include <cerrno>

namespace korvia::platform::detail {

bool InitSharedMutex(pthread_mutex_t* mutex, bool recursive) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    // The chain stops at the first failure, so the mutex is initialised only when true is
    // returned.
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK) == 0 &&
              pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

timespec DeadlineAfter(std::chrono::milliseconds timeout) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Beyond about thirty years counts as never.
    constexpr long long cap = 1000LL * 3600 * 24 * 365 * 30;
    long long ms = timeout.count() < 0 ? 0 : (timeout.count() > cap ? cap : timeout.count());
    now.tv_sec += static_cast<time_t>(ms / 1000);
    now.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    // Carry into seconds: 10.7 s plus 1500 ms gives 11 s and 1200000000 ns, stored as 12 s and
    // 200000000 ns.
    if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1000000000L;
    }
    return now;
}

WaitResult LockRobust(pthread_mutex_t* mutex, std::chrono::milliseconds timeout) {
    int rc;
    if (timeout == kInfinite) {
        rc = pthread_mutex_lock(mutex);
    } else {
        timespec deadline = DeadlineAfter(timeout);
        rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    }
    switch (rc) {
        case 0: return WaitResult::Signaled;
        // The last owner died holding the lock and the caller now has it; unlocking without this
        // call would leave the mutex unusable.
        case EOWNERDEAD: pthread_mutex_consistent(mutex); return WaitResult::Abandoned;
        case ETIMEDOUT: return WaitResult::TimedOut;
        default: return WaitResult::Failed;
    }
}

}  // namespace korvia::platform::detail
