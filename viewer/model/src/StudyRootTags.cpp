/*
 * Groups study records by study UID in order of first arrival, hands out records by id, and sorts
 * record lists by date or modality. In the collection uids_ keeps the order and records_ the
 * contents, and every change must reach both, since access by index goes from the one to the
 * other. Sorting rests on StudyMoment, which turns the date and time text into a time value or
 * rejects it.
 */
#include "korvia/viewer/StudyRootTags.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer {

std::string CStudyRootTagsCollection::GetStudyInstanceUID(int i) const {
    if (i < 0 || i >= GetNumberStudies()) throw KorviaException(269, "CStudyRootTagsCollection::GetStudyInstanceUID");
    return uids_[static_cast<std::size_t>(i)];
}

int CStudyRootTagsCollection::GetNumberSRTs(int i) const {
    if (i < 0 || i >= GetNumberStudies()) throw KorviaException(268, "CStudyRootTagsCollection::GetNumberSRTs");
    auto it = records_.find(uids_[static_cast<std::size_t>(i)]);
    // Reached only if uids_ names a study that records_ lacks, that is, when the two have come
    // apart.
    if (it == records_.end()) throw KorviaException(269, "CStudyRootTagsCollection::GetNumberSRTs");
    return static_cast<int>(it->second.size());
}

StudyRootTags CStudyRootTagsCollection::GetSRT(const std::string& studyUID, int j) const {
    auto it = records_.find(studyUID);
    if (it == records_.end()) throw KorviaException(269, "CStudyRootTagsCollection::GetSRT");
    if (j < 0 || j >= static_cast<int>(it->second.size())) throw KorviaException(270, "CStudyRootTagsCollection::GetSRT");
    return it->second[static_cast<std::size_t>(j)];
}

StudyRootTags CStudyRootTagsCollection::GetSRT(int i, int j) const { return GetSRT(GetStudyInstanceUID(i), j); }

void CStudyRootTagsCollection::Add(const StudyRootTags& record) {
    const std::string& key = record.StudyInstanceUID;
    auto it = records_.find(key);
    // A new UID enters both containers, so its index is that of its first record; later records of
    // the study join the same group.
    if (it == records_.end()) {
        it = records_.emplace(key, std::vector<StudyRootTags>{}).first;
        uids_.push_back(key);
    }
    AddUniqueSRT(it->second, record);
}

// An unknown UID is ignored. Studies after the removed one move down by one index.
void CStudyRootTagsCollection::Remove(const std::string& studyUID) {
    auto it = records_.find(studyUID);
    if (it == records_.end()) return;
    records_.erase(it);
    auto u = std::find(uids_.begin(), uids_.end(), studyUID);
    if (u != uids_.end()) uids_.erase(u);
}

void CStudyRootTagsCollection::Set(const std::vector<StudyRootTags>& records) {
    Clear();
    for (const auto& r : records) Add(r);
}

void CStudyRootTagsCollection::Clear() {
    records_.clear();
    uids_.clear();
}

void SRTResourceManager::Add(const StudyRootTags& record) {
    if (IsOverLimit()) throw KorviaException(266, "SRTResourceManager::Add");
    records_.push_back(record);
}

StudyRootTags SRTResourceManager::GetSRT(int id) const {
    // An id is kFirstID plus the position in the list, so the third record has kFirstID + 2.
    // Erasing or reordering records would make ids already given out point to other records.
    int k = id - kFirstID;
    if (k < 0 || k >= static_cast<int>(records_.size())) throw KorviaException(267, "SRTResourceManager::GetSRT");
    return records_[static_cast<std::size_t>(k)];
}

// Device, factory and study UID together identify a record. The first one stays; a later match is
// dropped even if its other tags differ.
void AddUniqueSRT(std::vector<StudyRootTags>& list, const StudyRootTags& record) {
    for (const auto& r : list)
        if (r.DeviceID == record.DeviceID && r.Factory == record.Factory &&
            r.StudyInstanceUID == record.StudyInstanceUID)
            return;
    list.push_back(record);
}

namespace {

bool Digits(const std::string& s, std::size_t from, std::size_t count) {
    if (s.size() < from + count) return false;
    // The size test above keeps the index inside the string. The cast matters because isdigit is
    // undefined for negative char values.
    for (std::size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// The record's local date and time, or nothing when it is unusable.
std::optional<std::time_t> StudyMoment(const StudyRootTags& r) {
    const std::string& d = r.StudyDate;
    if (d.size() != 8 || !Digits(d, 0, 8)) return std::nullopt;
    int year = std::atoi(d.substr(0, 4).c_str()), month = std::atoi(d.substr(4, 2).c_str()),
        day = std::atoi(d.substr(6, 2).c_str());
    if (year == 0 || month == 0 || day == 0) return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    const std::string& t = r.StudyTime;
    // A time that does not fit leaves midnight, and the record stays usable by its date.
    // "101530.75" gives 10, 15 and 30, with the fraction cut off.
    if (Digits(t, 0, 4) && t.size() > 4) {
        const char* rest = t.c_str() + 4;
        char* end = nullptr;
        double seconds = std::strtod(rest, &end);
        if (end != rest) {
            hour = std::atoi(t.substr(0, 2).c_str());
            minute = std::atoi(t.substr(2, 2).c_str());
            second = static_cast<int>(seconds);
        }
    }
    // Checked by hand because mktime normalises instead of rejecting: month 13 would become
    // January of the next year. A day beyond the end of a shorter month still passes and rolls
    // over, so 20230231 counts as 3 March.
    if (year < 1900 || month > 12 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Leaves it to mktime to find out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

// Newest first, with records lacking a usable date at the end. Testing a first makes two such
// records equal rather than each before the other, which std::sort requires of its comparison.
bool CompareStudyRootTagsByDate(const StudyRootTags& a, const StudyRootTags& b) {
    auto ta = StudyMoment(a);
    if (!ta) return false;
    auto tb = StudyMoment(b);
    if (!tb) return true;
    return *ta > *tb;
}

void SortStudyRootTagsByDate(std::vector<StudyRootTags>& list) {
    std::sort(list.begin(), list.end(), CompareStudyRootTagsByDate);
}

void SortStudyRootTagsByModality(std::vector<StudyRootTags>& list) {
    // The map orders the groups by modality text, so CT comes before MR and an empty modality
    // comes first; within a group the newest is first.
    std::map<std::string, std::vector<StudyRootTags>> groups;
    for (const auto& r : list) groups[r.Modality].push_back(r);
    list.clear();
    for (auto& [modality, group] : groups) {
        SortStudyRootTagsByDate(group);
        list.insert(list.end(), group.begin(), group.end());
    }
}

}  // namespace korvia::viewer
