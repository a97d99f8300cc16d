// CDiskMgmt: the disk manager. While the volume of the image store is fuller than the high-water
// mark it deletes whole studies, the least recently accessed first and never a locked one, until
// the low-water mark is reached; near the high-water mark it can warn the user, whose choice may
// suspend receiving ("Suspend Receive Operations").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvia/services/KorviaProcess.h"

namespace korvia::audit {
class AuditLog;
}

namespace korvia::services {

// What a volume holds, in bytes; the free space is all of it, not only the caller's share.
struct VolumeFigures {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};
// Measures the volume of a folder; nullopt when it cannot.
using VolumeMeter = std::function<std::optional<VolumeFigures>(const std::string& folder)>;
std::optional<VolumeFigures> MeasureVolume(const std::string& folder);

// The high-water warning as the watch loop drives it.
class HighWaterWarning {
public:
    virtual ~HighWaterWarning() = default;
    // False when there is nobody to show it to: the default answer (permit) stands.
    virtual bool Show() = 0;
    virtual void Hide() = 0;
    virtual bool IsVisible() const = 0;
    // 1: the user chose to suspend receiving, 0: to go on.
    virtual int Choice() const = 0;
    // Lets the window handle its input; false when the program is to end.
    virtual bool Pump() { return true; }
};

class CDiskMgmt : public CKorviaProcess {
public:
    explicit CDiskMgmt(VolumeMeter meter = MeasureVolume);
    ~CDiskMgmt() override;

    int Run(int argc, char** argv) override;
    bool ParseArguments(int argc, char** argv) override;

    // The percentage of the volume in use; nullopt when it cannot be measured.
    std::optional<int> GetCapacityUsed();
    bool IsNearHighWatermark();
    bool ReadWarningSettings();
    void SetSuspendReceive(int value);
    bool IsInteractiveUserLoggedOn();
    // Deletes the oldest unlocked study of this station's store, files first; false when none was
    // deleted. The index may be shared with other stations: only the rows of the images whose
    // files were here go, and the study's own rows once no image of it is left.
    bool DeleteOldestStudy();
    // Deletes studies while the volume is above the low-water mark.
    void DeletionPass();
    void InitAuditLog();

    // Makes the warning window as the run begins (high mark, low mark, image directory).
    using WarningFactory =
        std::function<std::unique_ptr<HighWaterWarning>(int high, int low, const std::string& directory)>;
    void SetWarningFactory(WarningFactory factory) { m_warningFactory = std::move(factory); }
    void SetWarning(std::unique_ptr<HighWaterWarning> warning) { m_warning = std::move(warning); }
    void SetCheckInterval(std::chrono::milliseconds interval) { m_checkInterval = interval; }

    int m_nHighWatermark = 0;
    int m_nLowWatermark = 0;
    std::string m_strImageDirectory;
    // The station's name on a shared index; its "AE Title" when empty.
    std::string m_strStation;
    std::string Station() const;
    int m_bWarningOn = 0;
    int m_nWarningThreshold = 0;

    // One check cycle of the watch loop; `shown` marks the warning episode.
    void CheckCycle(bool& shown);

private:
    // The warning is due but cannot be shown: logged once an episode.
    void NoteUnattended();
    void CheckStationTitle();
    // A file of a study to free, and the SOP Instance UID its name gives.
    struct StudyFile {
        std::filesystem::path path;
        std::string sop;
    };
    bool ListStudyFiles(const std::string& studyUID, std::vector<StudyFile>& files);
    void DeleteStudyFiles(const std::string& studyUID, const std::vector<StudyFile>& files);
    bool StoredHere(const std::string& studyUID) const;

    VolumeMeter m_meter;
    std::unique_ptr<audit::AuditLog> m_auditLog;
    std::unique_ptr<HighWaterWarning> m_warning;
    WarningFactory m_warningFactory;
    bool m_unattendedNoted = false;
    std::set<std::string> m_tried;  // the studies this pass tried to free
    std::chrono::milliseconds m_checkInterval{60000};
};

}  // namespace korvia::services
