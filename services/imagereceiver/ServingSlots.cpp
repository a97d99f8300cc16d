#include "ServingSlots.h"

#include <algorithm>
#include <thread>

namespace korvia::services {

bool ServingSlots::Take(Slot& slot, int limit) {
    for (;;) {
        std::unique_lock<std::mutex> hold(m_lock);
        const Clock::time_point now = Clock::now();
        if (static_cast<int>(m_held.size()) < std::max(limit, 1)) {
            slot.m_waiting = true;
            slot.m_waitingSince = now;
            m_held.push_back(&slot);
            return true;
        }
        auto longest = m_held.end();
        for (auto it = m_held.begin(); it != m_held.end(); ++it)
            if ((*it)->m_waiting && (longest == m_held.end() || (*it)->m_waitingSince < (*longest)->m_waitingSince))
                longest = it;
        if (longest == m_held.end()) return false;
        if (now - (*longest)->m_waitingSince >= kGrace) {
            (*longest)->m_evicted = true;
            *longest = &slot;
            slot.m_waiting = true;
            slot.m_waitingSince = now;
            return true;
        }
        // it may still be between two requests: look again once its grace is over
        const Clock::time_point until = (*longest)->m_waitingSince + kGrace;
        hold.unlock();
        std::this_thread::sleep_until(until);
    }
}

void ServingSlots::Release(Slot& slot) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::erase(m_held, &slot);
}

void ServingSlots::Waiting(Slot& slot) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (slot.m_waiting) return;
    slot.m_waiting = true;
    slot.m_waitingSince = Clock::now();
}

void ServingSlots::Busy(Slot& slot) {
    std::lock_guard<std::mutex> hold(m_lock);
    slot.m_waiting = false;
}

}  // namespace korvia::services
