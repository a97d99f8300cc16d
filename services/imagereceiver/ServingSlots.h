// The associations being served, against the connection limit. When every place is held, a new
// association takes the place of the one that has waited longest for a request, so that peers
// that associate and then send nothing cannot shut the others out.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace korvia::services {

class ServingSlots {
public:
    using Clock = std::chrono::steady_clock;
    // How long an association must have waited before it can give its place: a sender between
    // two images waits a moment only.
    static constexpr auto kGrace = std::chrono::seconds(1);

    // One association's place; its handler's, held while it is served.
    class Slot {
    public:
        // Set when a new association took this one's place: it is to end.
        bool Evicted() const { return m_evicted.load(); }

    private:
        friend class ServingSlots;
        bool m_waiting = true;  // for a request; false while one is under way
        Clock::time_point m_waitingSince = Clock::now();
        std::atomic<bool> m_evicted{false};
    };

    // Takes a place for `slot` among at most `limit`; false when every place is held by an
    // association with a request under way.
    bool Take(Slot& slot, int limit);
    // Gives the place back (nothing when it was taken by another).
    void Release(Slot& slot);
    // The association waits for its next request / has one under way.
    void Waiting(Slot& slot);
    void Busy(Slot& slot);

private:
    std::mutex m_lock;
    std::vector<Slot*> m_held;
};

}  // namespace korvia::services
