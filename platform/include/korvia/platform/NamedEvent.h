// Named events shared between processes: manual or automatic reset, Set/Reset/Pulse, waits with
// time-outs and waits on several events at once.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "korvia/platform/SharedMemory.h"
#include "korvia/platform/Wait.h"

namespace korvia::platform {

enum class EventReset {
    Manual,  // stays set until Reset; Set releases every waiter
    Auto,    // a released waiter resets it; Set releases exactly one waiter
};

class NamedEvent {
public:
    // Creates the event or opens it when it exists; an opened event keeps its own reset kind and
    // state, and AlreadyExisted() says so.
    static std::optional<NamedEvent> Create(std::string_view name, EventReset reset, bool initiallySet = false,
                                            std::error_code* error = nullptr);
    // Opens an existing event only.
    static std::optional<NamedEvent> Open(std::string_view name, std::error_code* error = nullptr);

    bool AlreadyExisted() const { return state_.AlreadyExisted(); }

    bool Set();
    bool Reset();
    // Releases the waiters of this moment (all of them, or one for an automatic-reset event) and
    // leaves the event reset; with nobody waiting it does nothing.
    bool Pulse();

    // Signaled, TimedOut or Failed. Releasing an automatic-reset event resets it.
    WaitResult Wait(std::chrono::milliseconds timeout = kInfinite);

    // How many waits on this event are under way, in any process (for diagnostics and tests; a
    // waiter that was killed stays counted).
    int WaiterCount() const;

private:
    friend struct EventAccess;
    NamedEvent(SharedMemory state, SharedMemory hub) : state_(std::move(state)), hub_(std::move(hub)) {}
    SharedMemory state_;
    SharedMemory hub_;  // the lock and condition all events of the data root wait on
};

struct EventWaitResult {
    WaitResult result;
    int index;  // for a wait on any: the lowest index of the events that released it; else -1
};

// Waits until one of the events (all = false) or every event at once (all = true) is signalled.
// A pulse counts for the waits that were under way when it came. Automatic-reset events that
// release the wait are reset; a wait on all takes them only when all are signalled together.
EventWaitResult WaitForEvents(std::span<NamedEvent* const> events, bool all,
                              std::chrono::milliseconds timeout = kInfinite);

}  // namespace korvia::platform
