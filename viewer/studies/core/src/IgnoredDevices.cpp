/*
 * Remembers devices to ignore, for some minutes or without end, and drops a timed entry once a
 * look-up finds it expired.
 */
#include "korvia/viewer/studies/IgnoredDevices.h"

#include <algorithm>

namespace korvia::viewer::studies {

bool IgnoredDevices::Add(const DSXDeviceCtrl* control, int device, int minutes) {
    auto same = [&](const Entry& e) { return e.control == control && e.device == device; };
    if (std::any_of(entries_.begin(), entries_.end(), same)) return false;
    // Negative minutes make an entry that never expires.
    Entry e{control, device, minutes >= 0, clock_(), 0};
    // 5 minutes give 300000 ticks; 0 expires at the first look-up.
    if (e.timed) e.duration = static_cast<std::uint32_t>(minutes) * 60000u;
    entries_.push_back(e);
    return true;
}

bool IgnoredDevices::IsIgnored(const DSXDeviceCtrl* control, int device) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->control != control || it->device != device) continue;
        if (!it->timed) return true;
        // Unsigned difference: correct across a wrap of the tick counter.
        if (static_cast<std::uint32_t>(clock_() - it->start) < it->duration) return true;
        // The erase invalidates `it`, so the loop must end here; Add keeps pairs unique, so no
        // later entry matches.
        entries_.erase(it);
        return false;
    }
    return false;
}

}  // namespace korvia::viewer::studies
