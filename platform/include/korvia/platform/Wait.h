// Time-outs and wait results shared by the mutex, event, pipe and process layers.
#pragma once

#include <chrono>

namespace korvia::platform {

// Wait without a time-out.
inline constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

enum class WaitResult {
    Signaled,   // the object was signalled (an event) or taken (a mutex)
    Abandoned,  // a mutex whose holder died: the lock is taken all the same
    TimedOut,
    Failed,
};

}  // namespace korvia::platform
