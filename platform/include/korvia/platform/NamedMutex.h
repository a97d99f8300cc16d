// Named mutexes shared between processes: recursive within a thread, and robust: when the holder
// dies, the next locker is told "abandoned" and holds the lock, never a deadlock.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>

#include "korvia/platform/SharedMemory.h"
#include "korvia/platform/Wait.h"

namespace korvia::platform {

class NamedMutex {
public:
    // Creates the mutex, not owned, or opens it when it exists (AlreadyExisted() then says so).
    static std::optional<NamedMutex> Create(std::string_view name, std::error_code* error = nullptr);
    // Opens an existing mutex only.
    static std::optional<NamedMutex> Open(std::string_view name, std::error_code* error = nullptr);

    bool AlreadyExisted() const { return block_.AlreadyExisted(); }

    // Signaled or Abandoned: the calling thread now holds the mutex (once more, when it held it
    // already) and must Unlock it as often as it locked it.
    WaitResult Lock(std::chrono::milliseconds timeout = kInfinite);
    // False when the calling thread does not hold the mutex.
    bool Unlock();

private:
    explicit NamedMutex(SharedMemory block) : block_(std::move(block)) {}
    SharedMemory block_;
};

// Holds a named mutex for one scope.
class MutexLock {
public:
    explicit MutexLock(NamedMutex& mutex, std::chrono::milliseconds timeout = kInfinite)
        : mutex_(mutex), result_(mutex.Lock(timeout)) {}
    ~MutexLock() {
        if (Owns()) mutex_.Unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    WaitResult Result() const { return result_; }
    bool Owns() const { return result_ == WaitResult::Signaled || result_ == WaitResult::Abandoned; }

private:
    NamedMutex& mutex_;
    WaitResult result_;
};

}  // namespace korvia::platform
