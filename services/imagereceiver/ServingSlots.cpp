#include "ServingSlots.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <optional>

#include "korvia/sitebase/Log.h"

namespace korvia::services {

namespace {

// The bytes the socket has received so far; 0 when it cannot be told.
std::uint64_t Received(int socket) {
    if (socket < 0) return 0;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
    if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return 0;
    return info.tcpi_bytes_received;
}

// A waiting association's handler aborts it itself once its silence reached the timeout: the
// watcher ends only one whose handler cannot, held in a read that trickles.
constexpr auto kWaitingSlack = std::chrono::seconds(2);

}  // namespace

ServingSlots::Slot::~Slot() {
    if (m_socket >= 0) ::close(m_socket);
}

ServingSlots::ServingSlots() = default;

ServingSlots::~ServingSlots() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_end = true;
    }
    m_changed.notify_all();
    if (m_watcher.joinable()) m_watcher.join();
}

void ServingSlots::SetTimeout(std::chrono::seconds timeout) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_timeout = timeout;
    if (!m_watcher.joinable() && timeout.count() > 0) m_watcher = std::thread([this] { Watch(); });
}

bool ServingSlots::Take(Slot& slot, int limit, int socket) {
    // a descriptor of its own: the handler's may be closed and its number given to another file
    // while the place is still held
    if (socket >= 0 && slot.m_socket < 0) slot.m_socket = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    std::optional<Clock::time_point> retry;
    if (TakeNow(slot, limit, retry)) return true;
    if (!retry) return false;
    // one that associated a moment ago and waits: its place is free once its grace is over, but
    // the new one waits for that only once
    std::this_thread::sleep_until(*retry);
    return TakeNow(slot, limit, retry);
}

bool ServingSlots::TakeNow(Slot& slot, int limit, std::optional<Clock::time_point>& retry) {
    retry.reset();
    std::lock_guard<std::mutex> hold(m_lock);
    const Clock::time_point now = Clock::now();
    slot.m_waiting = true;
    slot.m_since = now;
    if (static_cast<int>(m_held.size()) < std::max(limit, 1)) {
        m_held.push_back(&slot);
        m_changed.notify_all();
        return true;
    }
    // first a request that trickles (the slowest), then the longest wait of one that never
    // stored: an association that stores is not ended for peers that only associate
    auto taken = m_held.end();
    double slowest = static_cast<double>(kSlowRate);
    for (auto it = m_held.begin(); it != m_held.end(); ++it) {
        const Slot& held = **it;
        if (held.m_waiting || now - held.m_since < kSlowAfter) continue;
        const double seconds = std::chrono::duration<double>(now - held.m_since).count();
        const double rate = static_cast<double>(Received(held.m_socket) - held.m_receivedBefore) / seconds;
        if (rate < slowest) {
            slowest = rate;
            taken = it;
        }
    }
    if (taken == m_held.end())
        for (auto it = m_held.begin(); it != m_held.end(); ++it) {
            const Slot& held = **it;
            if (!held.m_waiting || held.m_stored) continue;
            if (now - held.m_since < kGrace) {
                if (!retry || held.m_since + kGrace < *retry) retry = held.m_since + kGrace;
                continue;
            }
            if (taken == m_held.end() || held.m_since < (*taken)->m_since) taken = it;
        }
    if (taken == m_held.end()) return false;
    retry.reset();
    Cut(**taken, (*taken)->m_waiting
                     ? "ServingSlots: An association waiting for a request gives its place to a new one: aborted."
                     : "ServingSlots: An association whose request trickles gives its place to a new one: aborted.");
    *taken = &slot;
    return true;
}

void ServingSlots::Release(Slot& slot) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::erase(m_held, &slot);
}

void ServingSlots::Waiting(Slot& slot, bool stored) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (stored) slot.m_stored = true;
    if (slot.m_waiting) return;
    slot.m_waiting = true;
    slot.m_since = Clock::now();
}

void ServingSlots::Busy(Slot& slot) {
    const std::uint64_t received = Received(slot.m_socket);
    std::lock_guard<std::mutex> hold(m_lock);
    if (!slot.m_waiting) return;
    slot.m_waiting = false;
    slot.m_since = Clock::now();
    slot.m_receivedBefore = received;
}

void ServingSlots::Cut(Slot& slot, const char* why) {
    sitebase::Log(why, sitebase::DICOM);
    slot.m_evicted = true;
    if (slot.m_socket < 0) return;
    // A-ABORT, by the service user, no reason given; the peer is not waited for. Its handler is
    // reading then (a request, or the rest of one), not writing.
    static constexpr unsigned char kAbort[] = {7, 0, 0, 0, 0, 4, 0, 0, 0, 0};
    (void)::send(slot.m_socket, kAbort, sizeof kAbort, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(slot.m_socket, SHUT_RDWR);
}

void ServingSlots::Watch() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_end) {
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        for (auto it = m_held.begin(); it != m_held.end();) {
            Slot& held = **it;
            const Clock::time_point due = held.m_since + m_timeout + (held.m_waiting ? kWaitingSlack : Clock::duration{});
            if (due > now) {
                if (!next || due < *next) next = due;
                ++it;
                continue;
            }
            Cut(held, held.m_waiting ? "ServingSlots: A request that does not come whole within the association "
                                       "timeout: the association is aborted."
                                     : "ServingSlots: A request under way for longer than the association timeout: "
                                       "the association is aborted.");
            it = m_held.erase(it);
        }
        if (next)
            m_changed.wait_until(hold, *next);
        else
            m_changed.wait(hold);
    }
}

}  // namespace korvia::services
