/*
 * Holds the state of a study filter: the dates and modalities to filter by for one tab of a host.
 * Init loads the tab's record, the handlers edit that record and the flags that enable controls,
 * and OnOK checks it and hands it back to the host. Dates are stored as day counts and converted
 * to calendar days for arithmetic and comparison.
 */
#include "korvia/viewer/prefs/StudyFilter.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace korvia::viewer::prefs {

namespace {
// Days from 1899-12-30 to 1970-01-01.
constexpr int kEpochOffset = 25569;

std::chrono::sys_days SysDays(const Day& d) {
    return std::chrono::sys_days(std::chrono::year(d.year) / std::chrono::month(static_cast<unsigned>(d.month)) /
                                 std::chrono::day(static_cast<unsigned>(d.day)));
}
Day FromSysDays(std::chrono::sys_days days) {
    std::chrono::year_month_day ymd(days);
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day()))};
}
int Count(const FilterRecord& r) {
    int n = 0;
    for (std::int32_t m : r.modalities) n += m != 0;
    return n;
}
}  // namespace

const std::array<const char*, 14>& FilterModalities() {
    static const std::array<const char*, 14> codes = {"CR", "CT", "DX", "ES", "MG", "MR", "NM",
                                                      "OT", "RF", "SC", "US", "XA", "PT", "RT"};
    return codes;
}

// Day counts start at 1899-12-30, so 2000-01-01, which is 10957 days after 1970-01-01, becomes
// 36526.
FilterDate ToFilterDate(const Day& day) {
    return {static_cast<double>(SysDays(day).time_since_epoch().count() + kEpochOffset), 0};
}

Day ToDay(const FilterDate& date) {
    // The fraction, the time of day, is dropped: 36526.75 still gives 2000-01-01.
    auto days = static_cast<int>(std::floor(date.days)) - kEpochOffset;
    return FromSysDays(std::chrono::sys_days(std::chrono::days(days)));
}

Day Today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// Goes through a day count, so month ends and leap years come out right: 2024-03-01 less one day
// is 2024-02-29.
Day AddDays(const Day& day, int days) { return FromSysDays(SysDays(day) + std::chrono::days(days)); }

StudyFilterModel::StudyFilterModel(StudyFilterHost& host) : host_(host), tab_(host.GetCurrentTab()) {}

void StudyFilterModel::Init(const Day& today) {
    today_ = today;
    record.from = record.to = ToFilterDate(today);
    // Whether a tab can be filtered is the source's own answer, not its place among the tabs.
    filterEnabled = host_.TabHasFilter(tab_);
    if (!filterEnabled) {
        allEnabled = radiosEnabled = rangeEnabled = false;
        return;
    }
    record = host_.GetRecord(tab_);
    if (host_.AllowsSeveralModalities()) {
        allEnabled = true;
        int n = Count(record);
        allState = n == 14 ? kChecked : n == 0 ? kUnchecked : kIndeterminate;
    } else {
        allEnabled = false;
        allState = kIndeterminate;
    }
    OnDateCheck(record.dateOn != 0);
    // Recomputes the dates of the relative modes, so a record saved on an earlier day follows the
    // current one.
    if (record.dateOn) OnMode(record.mode);
}

void StudyFilterModel::OnDateCheck(bool on) {
    record.dateOn = on;
    radiosEnabled = on;
    rangeEnabled = on && record.mode == 3;
}

// Mode 3 keeps the dates already in the record. In mode 2, 2024-05-10 gives 2024-05-03 to
// 2024-05-10.
void StudyFilterModel::ModeDates(const Day& today) {
    switch (record.mode) {
    case 0: record.from = record.to = ToFilterDate(today); break;
    case 1: record.from = record.to = ToFilterDate(AddDays(today, -1)); break;
    case 2:
        record.from = ToFilterDate(AddDays(today, -7));
        record.to = ToFilterDate(today);
        break;
    default: break;
    }
}

void StudyFilterModel::OnMode(int mode) {
    record.mode = mode;
    ModeDates(today_);
    rangeEnabled = record.dateOn && mode == 3;
}

void StudyFilterModel::OnModalityCheck(int index, bool on) {
    if (index < 0 || index >= 14) return;
    if (!host_.AllowsSeveralModalities()) {
        // One modality at a time: the others go off.
        record.modalities.fill(0);
        record.modalities[static_cast<std::size_t>(index)] = on;
        return;
    }
    record.modalities[static_cast<std::size_t>(index)] = on;
    UpdateAllCheck(on);
}

void StudyFilterModel::UpdateAllCheck(bool switchedOn) {
    int n = Count(record);
    // After switching one on the count is at least 1, and after switching one off at most 13, so
    // each branch tests just the one extreme it can reach.
    if (switchedOn)
        allState = n == 14 ? kChecked : kIndeterminate;
    else
        allState = n == 0 ? kUnchecked : kIndeterminate;
}

void StudyFilterModel::OnAllCheck(int state) {
    bool on = state == kChecked;  // indeterminate counts as off
    allState = on ? kChecked : kUnchecked;
    record.modalities.fill(on ? 1 : 0);
}

std::optional<unsigned> StudyFilterModel::OnOK(const Day& today) {
    // The relative modes compute their dates, so just the chosen range is checked. A returned
    // number means the range was refused and nothing reached the host; an empty result means the
    // filter was stored and applied.
    if (record.dateOn && record.mode == 3) {
        Day from = ToDay(record.from), to = ToDay(record.to);
        if (from > today) return 865u;
        if (to > today) return 864u;
        if (from > to) return 164u;
    }
    for (std::int32_t& m : record.modalities) m = m != 0;
    host_.SetRecord(tab_, record);
    host_.ApplyFilter(tab_, record);
    return std::nullopt;
}

}  // namespace korvia::viewer::prefs
