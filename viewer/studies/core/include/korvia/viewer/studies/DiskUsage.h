// The disk gauge of the study manager and its one warning near the high-water mark.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvia::viewer::studies {

struct VolumeSpace {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};
// The size of the volume holding `folder` (statvfs); nullopt when it cannot be asked.
std::optional<VolumeSpace> QueryVolumeSpace(const std::string& folder);

struct DiskGauge {
    int usage = 0;     // percent, rounded down
    int lowMark = 80;  // Lowwater
    int highMark = 90; // Highwater
    bool measured = false;
};

class DiskUsageMonitor {
public:
    using SpaceQuery = std::function<std::optional<VolumeSpace>(const std::string&)>;
    // Asked when the warning is due; true when the user ticked "do not show again".
    using Warning = std::function<bool()>;

    explicit DiskUsageMonitor(SpaceQuery query = QueryVolumeSpace) : query_(std::move(query)) {}

    // Measures once per run; later calls give the first result. A volume that cannot be asked
    // or reports no size shows an empty gauge and warns nobody.
    DiskGauge Check(const Warning& warn);
    bool HasRun() const { return ran_; }

private:
    SpaceQuery query_;
    bool ran_ = false;
    DiskGauge gauge_;
};

}  // namespace korvia::viewer::studies
