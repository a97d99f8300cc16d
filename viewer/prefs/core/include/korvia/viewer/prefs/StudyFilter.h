// The study filter of one data-source tab of the study manager: a date filter and the modalities
// to list, as the filter options dialog edits them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace korvia::viewer::prefs {

// A platform date-time value: days since 1899-12-30 as a floating-point number, and its status.
#pragma pack(push, 4)
struct FilterDate {
    double days = 0;
    std::int32_t status = 0;  // 0 valid
};
// One tab's record: 22 32-bit words.
struct FilterRecord {
    std::int32_t dateOn = 0;
    std::int32_t mode = 0;  // 0 today, 1 yesterday, 2 last seven days, 3 range
    FilterDate from, to;
    std::array<std::int32_t, 14> modalities{};
};
#pragma pack(pop)
static_assert(sizeof(FilterRecord) == 88);
static_assert(offsetof(FilterRecord, from) == 8 && offsetof(FilterRecord, to) == 20 && offsetof(FilterRecord, modalities) == 32);

// The modalities of the record, in its order.
const std::array<const char*, 14>& FilterModalities();

struct Day {
    int year = 0, month = 0, day = 0;
    auto operator<=>(const Day&) const = default;
};
FilterDate ToFilterDate(const Day& day);
Day ToDay(const FilterDate& date);
Day Today();
Day AddDays(const Day& day, int days);

// What the dialog needs of the study manager.
class StudyFilterHost {
public:
    virtual ~StudyFilterHost() = default;
    virtual int GetCurrentTab() const = 0;
    // False for a tab whose source cannot be filtered (its controls are disabled).
    virtual bool TabHasFilter(int tab) const = 0;
    virtual FilterRecord GetRecord(int tab) const = 0;
    virtual void SetRecord(int tab, const FilterRecord& record) = 0;
    // The current data source lists several modalities at once.
    virtual bool AllowsSeveralModalities() const = 0;
    // Takes the filter into the manager's own fields, shows it and queries the source again.
    virtual void ApplyFilter(int tab, const FilterRecord& record) = 0;
};

enum CheckState { kUnchecked = 0, kChecked = 1, kIndeterminate = 2 };

class StudyFilterModel {
public:
    explicit StudyFilterModel(StudyFilterHost& host);

    void Init(const Day& today);
    void OnDateCheck(bool on);
    void OnMode(int mode);
    void OnModalityCheck(int index, bool on);
    void OnAllCheck(int state);
    // Nothing when the filter was saved and applied; else the text of the message to show.
    std::optional<unsigned> OnOK(const Day& today);

    FilterRecord record;
    bool filterEnabled = true;  // the tab can be filtered
    int allState = kUnchecked;
    bool allEnabled = true;
    bool radiosEnabled = false, rangeEnabled = false;

private:
    void UpdateAllCheck(bool switchedOn);
    void ModeDates(const Day& today);
    StudyFilterHost& host_;
    int tab_;
    Day today_;
};

}  // namespace korvia::viewer::prefs
