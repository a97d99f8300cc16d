// Remote devices the user chose not to ask for a while, or not again in this run.
#pragma once

#include <cstdint>
#include <list>

#include "korvia/viewer/studies/StudyManagerHost.h"

class DSXDeviceCtrl;

namespace korvia::viewer::studies {

class IgnoredDevices {
public:
    explicit IgnoredDevices(TickClock clock = SteadyTicks()) : clock_(std::move(clock)) {}
    // False when the pair is listed already. Negative minutes: until the viewer exits.
    bool Add(const DSXDeviceCtrl* control, int device, int minutes);
    // An expired entry is removed here and the device counts as reachable again.
    bool IsIgnored(const DSXDeviceCtrl* control, int device);
    std::size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        const DSXDeviceCtrl* control;
        int device;
        bool timed;
        std::uint32_t start;
        std::uint32_t duration;
    };
    TickClock clock_;
    std::list<Entry> entries_;
};

}  // namespace korvia::viewer::studies
