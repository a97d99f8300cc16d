#include "korvia/viewer/studies/DiskUsage.h"

#include "korvia/platform/VolumeSpace.h"

#include "korvia/sitebase/Settings.h"

namespace korvia::viewer::studies {

namespace {
constexpr const char* kShowFuture = "DiskSpaceWarningShowFuture";
constexpr const char* kInstanceShown = "DiskSpaceWarningInstanceShown";

// A REG_DWORD flag; any other type or a missing value gives the fallback.
bool Flag(const platform::RegistryKey* key, const char* name, bool fallback) {
    if (!key) return fallback;
    auto value = key->GetDword(name);
    return value ? *value != 0 : fallback;
}
}  // namespace

std::optional<VolumeSpace> QueryVolumeSpace(const std::string& folder) {
    auto space = platform::MeasureWriterSpace(folder);
    if (!space) return std::nullopt;
    return VolumeSpace{space->total, space->free};
}

DiskGauge DiskUsageMonitor::Check(const Warning& warn) {
    if (ran_) return gauge_;
    ran_ = true;
    auto key = sitebase::OpenSettingsKey();
    const platform::RegistryKey* k = key ? &*key : nullptr;
    std::string storage = sitebase::GetRegLocalMachineStr(k, "Storage Dir", 1);
    gauge_.highMark = sitebase::GetRegLocalMachineInt(k, "Highwater", 1);
    gauge_.lowMark = sitebase::GetRegLocalMachineInt(k, "Lowwater", 1);
    auto space = query_(storage);
    // A volume that reports no size has no usage to show or warn about.
    if (!space || space->total == 0 || space->free > space->total) return gauge_;
    gauge_.usage = static_cast<int>((space->total - space->free) * 100 / space->total);
    gauge_.measured = true;

    bool showFuture = Flag(k, kShowFuture, true);
    bool instanceShown = Flag(k, kInstanceShown, false);
    if (gauge_.usage > gauge_.highMark - 5) {
        if (showFuture && !instanceShown && warn) {
            bool silence = warn();
            if (key) {
                key->SetDword(kShowFuture, silence ? 0 : 1);
                key->SetDword(kInstanceShown, 1);
            }
        }
    } else if (key && key->GetDword(kInstanceShown) != 0u) {
        // a later rise warns again; a flag already clear is not written again (a durable write
        // the study manager's first showing would wait for)
        key->SetDword(kInstanceShown, 0);
    }
    return gauge_;
}

}  // namespace korvia::viewer::studies
