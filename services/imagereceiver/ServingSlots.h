// The associations being served, against the connection limit. When every place is held, a new
// association takes the place of one that cannot be serving anyone: a request that trickles or
// stalls, or an association that waits for a request and never stored an image. When none can
// give its place the new one is turned away at once. A watcher ends every association whose
// request, or whose wait for one, outlasts the association timeout, even one the toolkit holds in
// a read that never completes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korvia::services {

class ServingSlots {
public:
    using Clock = std::chrono::steady_clock;
    // How long an association must have waited before it can give its place: a sender between
    // two images waits a moment only.
    static constexpr auto kGrace = std::chrono::seconds(1);
    // A request under way for this long that brought fewer bytes a second than kSlowRate is a
    // trickle, or a stall: its place can be taken. A modality on the slowest link still sends
    // far more.
    static constexpr auto kSlowAfter = std::chrono::seconds(2);
    static constexpr std::uint64_t kSlowRate = 16 << 10;

    // One association's place; its handler's, held while it is served.
    class Slot {
    public:
        Slot() = default;
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        // Set when the association is to end: a new one took its place, or it outlasted its time.
        bool Evicted() const { return m_evicted.load(); }

    private:
        friend class ServingSlots;
        bool m_waiting = true;  // for a request; false while one is under way
        bool m_stored = false;  // a storage request of it was answered
        Clock::time_point m_since = Clock::now();  // of the wait, or of the request under way
        std::uint64_t m_receivedBefore = 0;        // the socket's bytes when the request began
        int m_socket = -1;                         // its own descriptor of the association's socket
        std::atomic<bool> m_evicted{false};
    };

    ServingSlots();
    ~ServingSlots();
    ServingSlots(const ServingSlots&) = delete;
    ServingSlots& operator=(const ServingSlots&) = delete;

    // The longest a request, or a wait for one, may last ("DICOM Association Timeout"); the
    // watcher starts with the first call.
    void SetTimeout(std::chrono::seconds timeout);

    // Takes a place for `slot` among at most `limit`, for the association on `socket`; false when
    // no place is free and none can be taken. It waits at most kGrace, once: for an association
    // that waits but came too short a time ago to give its place.
    bool Take(Slot& slot, int limit, int socket);
    // Gives the place back (nothing when it was taken by another).
    void Release(Slot& slot);
    // The association waits for its next request (`stored`: the one before stored an image) /
    // has one under way.
    void Waiting(Slot& slot, bool stored = false);
    void Busy(Slot& slot);

private:
    // `retry`: when a place may be taken, if none can be now.
    bool TakeNow(Slot& slot, int limit, std::optional<Clock::time_point>& retry);
    void Watch();
    // Ends the association at once, logging `why`: an A-ABORT, and its socket shut, which ends any
    // read of it.
    static void Cut(Slot& slot, const char* why);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Slot*> m_held;
    Clock::duration m_timeout{};
    bool m_end = false;
    std::thread m_watcher;
};

}  // namespace korvia::services
