// The job board without its window: the rows mirrored from the shared job queue, idle expiry,
// deletion, sorting, the counters, the removal timeout and the window placement it keeps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvia/sitebase/QueueManager.h"

namespace korvia::jobboard {

inline constexpr std::uint32_t kDefaultRemovalTimeout = 240;
inline constexpr int kColumns = 11;
inline constexpr const char* kJobBoardTitle = "Korvia Network Queue";
// The name of the job board's socket in <root>/run (see sitebase::NotifyQueueMonitor).
inline constexpr const char* kJobBoardInstance = sitebase::kQueueMonitorName;

// HKLM "Software\Rirodoz Ododuzi\KorviaQueue\Settings" "Removal Timeout" (REG_DWORD, minutes);
// 240 when missing or of another type.
std::uint32_t LoadRemovalTimeout();
void SaveRemovalTimeout(std::uint32_t minutes);
// The settings page's field: an integer from 0 to 65535.
std::optional<std::uint32_t> ParseRemovalTimeout(const std::string& text);

// An automation date's time of day, "%H:%M:%S".
std::string FormatTime(double automationDate);
// Whole minutes from `lastActivity` to `now`, rounded to the second, truncated toward zero.
long long AgeInMinutes(double now, double lastActivity);
// An idle job with a set last activity at least `timeout` minutes old.
bool Expired(const sitebase::QUEUEITEM& item, double now, std::uint32_t timeout);

// The window placement kept in "WindowPos": ten numbers.
struct Placement {
    unsigned flags = 0;    // 2 when the window was maximised
    unsigned showCommand = 1;
    int minX = 0, minY = 0, maxX = 0, maxY = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Placement&) const = default;
};
std::optional<Placement> ParsePlacement(const std::string& text);
std::string FormatPlacement(const Placement& placement);
// HKCU "Software\Korvia Medical\JobBoard\Settings" "WindowPos".
std::optional<Placement> LoadWindowPlacement();
void SaveWindowPlacement(const Placement& placement);


class JobBoardModel {
public:
    struct Row {
        int slot = -1;
        std::array<std::string, kColumns> cells;
        double added = 0;
        double lastActivity = 0;
    };
    struct Counters {
        int pending = 0, active = 0, idle = 0, total = 0;
    };

    explicit JobBoardModel(int languageId = 1033);

    // Removes expired idle jobs, drops the rows of emptied slots, then adds or updates a row for
    // every job (clearing the job's updated flag once its row is up to date).
    void Refresh(double now, std::uint32_t timeoutMinutes);
    // A writer's notice for one slot: its row is updated or appended. False for an index outside
    // the queue or an empty slot.
    bool OnCopyData(long long slot);
    // Removes the jobs of the slots from the queue; the next refresh drops their rows.
    void Delete(const std::vector<int>& slots);
    void DeleteAll();
    // The first sort on a column is ascending, each further one on it reverses the order.
    void Sort(int column);

    Counters Count() const;
    const std::vector<Row>& Rows() const { return rows_; }
    int FindRowBySlot(int slot) const;

private:
    Row MakeRow(int slot, const sitebase::QUEUEITEM& item) const;
    // True when a cell changed.
    bool UpdateRow(Row& row, const Row& fresh) const;

    int language_;
    std::vector<Row> rows_;
    int sortColumn_ = -1;
    bool ascending_ = true;
};

}  // namespace korvia::jobboard
