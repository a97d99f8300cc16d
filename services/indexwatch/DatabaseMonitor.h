// CKorviaDatabaseMonitor: the database monitor. On an embedded index it compacts the database on
// the days and at the time the settings give, or at once when asked; on a server index it has
// maintenance run after a number of days or of new studies, once the viewer's user agreed.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "korvia/platform/NamedEvent.h"
#include "korvia/services/KorviaProcess.h"

namespace korvia::services {

// The monitor's pauses and retry limits; tests shorten them.
struct MonitorPauses {
    std::chrono::milliseconds compactionCheck{2000};
    std::chrono::milliseconds maintenanceCheck{5000};
    std::chrono::milliseconds viewerNotice{4000};
    std::chrono::milliseconds stopCheck{10000};
    std::chrono::milliseconds serviceStart{2000};
    int stopAttempts = 30;     // about five minutes at ten seconds each
    int restartAttempts = 30;
};

class CKorviaDatabaseMonitor : public CKorviaProcess {
public:
    using Clock = std::function<std::time_t()>;

    explicit CKorviaDatabaseMonitor(Clock now = [] { return std::time(nullptr); });
    ~CKorviaDatabaseMonitor() override;

    int Run(int argc, char** argv) override;

    struct CompactionState {
        int days[7] = {};  // Sunday first; 0: no compaction that day
        std::time_t scheduled = 0;
        std::time_t lastScheduled = 0;
        bool onceADay = true;
        int weekday = 0;  // 1 Sunday ... 7 Saturday
        std::string command;
    };
    struct MaintenanceState {
        std::time_t next = 0;
        int threshold = 1000;
        std::string command;
    };

    // The loops' start and their work after each wait, apart so a test can step them.
    void BeginCompaction(CompactionState& state);
    void CompactionCheck(CompactionState& state);
    void BeginMaintenance(MaintenanceState& state);
    void MaintenanceCheck(MaintenanceState& state);

    bool ReadCompactionSchedule(int days[7], std::time_t& scheduled);
    bool ReadLastCompaction(std::time_t& when);
    bool ReadLastMaintenance(std::time_t& when);
    void SaveLastCompaction(std::time_t& when);
    void SaveLastMaintenance(std::time_t& when);
    bool IsToday(std::time_t when);
    std::time_t GetNextMaintenanceTime();
    int GetNewStudiesReceived();
    void ResetNewStudiesReceived();

    virtual void RunCompaction(const std::string& command);
    virtual void RunMaintenance(const std::string& command);
    virtual void NotifyMaintenanceDue();
    // Whether the viewer's user agrees to a compaction now; asked only while the viewer runs.
    virtual bool AskToCompact();

    // The command of an outside program of the install folder.
    static std::string OutsideCommand(const char* programFile);

    MonitorPauses m_pauses;
    std::optional<platform::NamedEvent> m_compactRequest;
    std::optional<platform::NamedEvent> m_maintainRequest;
    int m_bSQLServer = 0;

private:
    int MonitorCompaction();
    int MonitorMaintenance();
    bool ReadDate(const char* name, std::time_t& when);
    void SaveDate(const char* name, std::time_t& when);
    // Waits until the program's running state is `running`, at most one stop-check period.
    bool AwaitRunning(const char* program, bool running);

    Clock m_now;
};

// Whether the viewer runs (its process id is the "KorviaPID" setting).
bool ViewerRuns();

}  // namespace korvia::services
