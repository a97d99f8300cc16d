#include "korvia/platform/NamedEvent.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvia/platform/RobustLock.h"

namespace korvia::platform {

namespace {

constexpr std::uint32_t kHubMagic = 0x4b455648;    // "KEVH"
constexpr std::uint32_t kEventMagic = 0x4b455654;  // "KEVT"

// One per data root: every event's state is read and changed under its lock, and waiters sleep on
// its wake counter. Waiters are few (watcher threads, kill events), so one broadcast for all is
// cheap and makes waits on several events simple and exact. The waiters sleep on a futex rather
// than a shared condition variable: a waiter killed inside a condition wait leaves the condition
// unusable (the next broadcast blocks for ever), a killed futex waiter leaves nothing behind.
struct EventHub {
    std::uint32_t magic;
    std::uint32_t reserved;
    pthread_mutex_t mutex;
    std::uint32_t wakeCount;  // raised, under the lock, by every change of an event
    std::uint8_t unused[44];
};
static_assert(offsetof(EventHub, mutex) == 8, "event hub layout");
#if defined(__x86_64__)
static_assert(offsetof(EventHub, wakeCount) == 48 && sizeof(EventHub) == 96, "event hub layout on x86-64 glibc");
#endif

struct EventState {
    std::uint32_t magic;
    std::uint32_t manualReset;
    std::uint32_t signaled;
    std::uint32_t pulseToken;   // automatic-reset pulses not yet taken, one a waiter at most
    std::uint64_t generation;   // counts pulses; a waiter that saw an older value was waiting then
    std::uint32_t waiters;      // waits under way (a waiter that died stays counted)
    std::uint32_t reserved;
};
static_assert(offsetof(EventState, generation) == 16 && offsetof(EventState, waiters) == 24 &&
                  sizeof(EventState) == 32,
              "event state layout");

// The reset kind and initial state of an event being created; set just before the block is made.
thread_local EventState pendingState{};

void InitHub(void* p) {
    auto* hub = static_cast<EventHub*>(p);
    hub->wakeCount = 0;
    if (detail::InitSharedMutex(&hub->mutex, false)) hub->magic = kHubMagic;
}

std::atomic_ref<std::uint32_t> WakeCount(EventHub* hub) { return std::atomic_ref<std::uint32_t>(hub->wakeCount); }

// Wakes every sleeper of the hub, in any process.
void WakeAll(EventHub* hub) {
    WakeCount(hub).fetch_add(1);
    ::syscall(SYS_futex, &hub->wakeCount, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while the wake counter still holds `seen`, until the monotonic `deadline` (null: none).
// Returns false once the deadline has passed.
bool SleepOnHub(EventHub* hub, std::uint32_t seen, const timespec* deadline) {
    long rc = ::syscall(SYS_futex, &hub->wakeCount, FUTEX_WAIT_BITSET, seen, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(rc != 0 && errno == ETIMEDOUT);
}

void InitState(void* p) { *static_cast<EventState*>(p) = pendingState; }

EventHub* HubOf(const SharedMemory& m) { return static_cast<EventHub*>(m.Data()); }
EventState* StateOf(const SharedMemory& m) { return static_cast<EventState*>(m.Data()); }

bool LockHub(EventHub* hub) {
    WaitResult r = detail::LockRobust(&hub->mutex, kInfinite);
    return r == WaitResult::Signaled || r == WaitResult::Abandoned;
}

}  // namespace

struct EventAccess {
    static std::optional<NamedEvent> Make(std::string_view name, OpenMode mode, EventReset reset, bool set,
                                          std::error_code* error) {
        auto hub = SharedMemory::OpenObject('h', "event-hub", sizeof(EventHub), OpenMode::CreateOrOpen, InitHub, error);
        if (!hub) return std::nullopt;
        if (HubOf(*hub)->magic != kHubMagic) {
            if (error) *error = std::make_error_code(std::errc::state_not_recoverable);
            return std::nullopt;
        }
        pendingState = EventState{kEventMagic, reset == EventReset::Manual ? 1u : 0u, set ? 1u : 0u, 0, 0, 0, 0};
        auto state = SharedMemory::OpenObject('e', name, sizeof(EventState), mode, InitState, error);
        if (!state) return std::nullopt;
        if (StateOf(*state)->magic != kEventMagic) {
            if (error) *error = std::make_error_code(std::errc::state_not_recoverable);
            return std::nullopt;
        }
        return NamedEvent(std::move(*state), std::move(*hub));
    }
    static EventHub* Hub(const NamedEvent& e) { return HubOf(e.hub_); }
    static const std::string& HubName(const NamedEvent& e) { return e.hub_.SystemName(); }
    static EventState* State(const NamedEvent& e) { return StateOf(e.state_); }
};

std::optional<NamedEvent> NamedEvent::Create(std::string_view name, EventReset reset, bool initiallySet,
                                             std::error_code* error) {
    return EventAccess::Make(name, OpenMode::CreateOrOpen, reset, initiallySet, error);
}

std::optional<NamedEvent> NamedEvent::Open(std::string_view name, std::error_code* error) {
    return EventAccess::Make(name, OpenMode::OpenExisting, EventReset::Auto, false, error);
}

namespace {

// Sleepers of every event of the hub share one futex, so a wake rouses them all: it is given
// only when the changed event has waiters (they count themselves under the lock before they
// look), and never for a reset, which releases nobody.
template <typename Change>
bool Update(const NamedEvent& event, bool releases, Change change) {
    EventHub* hub = EventAccess::Hub(event);
    if (!LockHub(hub)) return false;
    EventState& state = *EventAccess::State(event);
    change(state);
    if (releases && state.waiters > 0) WakeAll(hub);
    pthread_mutex_unlock(&hub->mutex);
    return true;
}

}  // namespace

bool NamedEvent::Set() {
    return Update(*this, true, [](EventState& s) { s.signaled = 1; });
}

bool NamedEvent::Reset() {
    return Update(*this, false, [](EventState& s) { s.signaled = 0; });
}

bool NamedEvent::Pulse() {
    return Update(*this, true, [](EventState& s) {
        s.signaled = 0;
        // each pulse releases one more of the waiters, also when the last ones have not woken yet
        s.pulseToken = s.manualReset ? 0 : std::min(s.pulseToken + 1, s.waiters);
        ++s.generation;
    });
}

int NamedEvent::WaiterCount() const {
    EventHub* hub = EventAccess::Hub(*this);
    if (!LockHub(hub)) return -1;
    int n = static_cast<int>(EventAccess::State(*this)->waiters);
    pthread_mutex_unlock(&hub->mutex);
    return n;
}

WaitResult NamedEvent::Wait(std::chrono::milliseconds timeout) {
    NamedEvent* self = this;
    return WaitForEvents(std::span<NamedEvent* const>(&self, 1), false, timeout).result;
}

EventWaitResult WaitForEvents(std::span<NamedEvent* const> events, bool all, std::chrono::milliseconds timeout) {
    if (events.empty() || !events[0]) return {WaitResult::Failed, -1};
    EventHub* hub = EventAccess::Hub(*events[0]);
    std::vector<EventState*> states;
    for (NamedEvent* e : events) {
        // Events of one data root share one hub.
        if (!e || EventAccess::HubName(*e) != EventAccess::HubName(*events[0])) return {WaitResult::Failed, -1};
        states.push_back(EventAccess::State(*e));
    }
    if (!LockHub(hub)) return {WaitResult::Failed, -1};
    std::vector<std::uint64_t> seen;
    for (EventState* s : states) seen.push_back(s->generation);

    // Whether event i would release this waiter now.
    auto ready = [&](std::size_t i) {
        const EventState& s = *states[i];
        return s.signaled != 0 || (s.generation != seen[i] && (s.manualReset != 0 || s.pulseToken != 0));
    };
    auto take = [&](std::size_t i) {
        EventState& s = *states[i];
        if (s.manualReset) return;
        if (s.signaled) s.signaled = 0;
        else --s.pulseToken;
    };

    EventWaitResult result{WaitResult::TimedOut, -1};
    auto check = [&]() -> bool {
        if (all) {
            for (std::size_t i = 0; i < states.size(); ++i) {
                if (!ready(i)) return false;
            }
            for (std::size_t i = 0; i < states.size(); ++i) take(i);
            result = {WaitResult::Signaled, -1};
            return true;
        }
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (ready(i)) {
                take(i);
                result = {WaitResult::Signaled, static_cast<int>(i)};
                return true;
            }
        }
        return false;
    };

    timespec deadline = detail::DeadlineAfter(timeout);
    bool timedOut = false;
    for (EventState* s : states) ++s->waiters;
    while (!check() && !timedOut) {
        // The counter is read under the lock: a change after the unlock makes the sleep return at once.
        std::uint32_t seen = WakeCount(hub).load();
        pthread_mutex_unlock(&hub->mutex);
        if (!SleepOnHub(hub, seen, timeout == kInfinite ? nullptr : &deadline)) {
            timedOut = true;  // one more look: a signal may have come with the time-out
        }
        if (!LockHub(hub)) return {WaitResult::Failed, -1};
    }
    for (EventState* s : states) --s->waiters;
    if (result.result != WaitResult::Signaled) result.index = -1;
    pthread_mutex_unlock(&hub->mutex);
    return result;
}

}  // namespace korvia::platform
