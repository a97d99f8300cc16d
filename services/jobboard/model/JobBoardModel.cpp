/*
 * Turns the occupied slots of the shared job queue into rows of display text and carries the
 * window's deletions back to that queue. Refresh expires idle jobs, drops rows whose slot is empty
 * and merges the rest by slot number, so a sorted list keeps its order while its contents change;
 * OnCopyData merges a single slot the same way. Deletion touches the queue and leaves the rows as
 * they are until the next Refresh. The removal timeout is stored per machine and the window
 * placement per user.
 */
#include "JobBoardModel.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/DicomText.h"
#include "korvia/sitebase/StringsConvHelper.h"

namespace korvia::jobboard {

using platform::Hive;
using platform::RegistryKey;
using sitebase::CQueueManager;
using sitebase::QUEUEITEM;

namespace {

constexpr const char* kQueueSettingsKey = "Software\\Rirodoz Ododuzi\\KorviaQueue\\Settings";
constexpr const char* kProfileKey = "Software\\Korvia Medical\\JobBoard\\Settings";

// The length search stops at the array's size, so a field filled to its last byte without a
// terminator is still read within bounds.
template <size_t N>
std::string Field(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
    size_t i = 0;
    for (size_t n = 0; i < text.size() && n < count; ++n) {
        // Steps over a lead byte; the loop below then takes its continuation bytes (10xxxxxx).
        // With "Åse" and a count of 1, i ends at 2, so the cut never splits a character.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

}  // namespace

std::uint32_t LoadRemovalTimeout() {
    auto key = RegistryKey::Create(Hive::LocalMachine, kQueueSettingsKey);
    // A key that cannot be created may still be readable. If neither call gives one, the default
    // applies.
    if (!key) key = RegistryKey::Open(Hive::LocalMachine, kQueueSettingsKey);
    if (!key) return kDefaultRemovalTimeout;
    return key->GetDword("Removal Timeout").value_or(kDefaultRemovalTimeout);
}

void SaveRemovalTimeout(std::uint32_t minutes) {
    auto key = RegistryKey::Create(Hive::LocalMachine, kQueueSettingsKey);
    // The fallback asks for write access, which SetDword needs; if that fails too, the value is
    // not kept.
    if (!key) key = RegistryKey::Open(Hive::LocalMachine, kQueueSettingsKey, platform::KeyAccess::ReadWrite);
    if (key) key->SetDword("Removal Timeout", minutes);
}

std::optional<std::uint32_t> ParseRemovalTimeout(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    // Blank text has to leave here, before the positions are used as a range. For " 30 " they are
    // 1 and 2, which gives the two characters "30".
    if (begin == std::string::npos) return std::nullopt;
    std::string t = text.substr(begin, end - begin + 1);
    long long value = 0;
    auto [stop, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The stop check refuses trailing text such as "30x". Parsing into a long long lets -1 and
    // 65536 reach the range check instead of wrapping into a valid value, and a number too long
    // even for that comes back as an error.
    if (error != std::errc() || stop != t.data() + t.size() || value < 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string FormatTime(double automationDate) {
    double day = std::floor(automationDate);
    // The fraction of the day in seconds: 45000.5 gives 43200, noon. Less than half a second
    // before midnight the rounding yields 86400, which the remainder turns into 00:00:00 instead
    // of 24:00:00.
    long long seconds = std::llround((automationDate - day) * 86400.0) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

long long AgeInMinutes(double now, double lastActivity) {
    double difference = now - lastActivity;
    // 1/172800 day is half a second, added away from zero. 239 min 59.6 s thus counts as 240
    // minutes and 239 min 59 s as 239; it also absorbs the tiny errors of date arithmetic at an
    // exact minute.
    difference += difference >= 0 ? 1.0 / 172800 : -1.0 / 172800;
    return static_cast<long long>(std::trunc(difference * 1440));
}

bool Expired(const QUEUEITEM& item, double now, std::uint32_t timeout) {
    // A last activity of 0 means none was set; taken as a date it would make the job tens of
    // thousands of days old and expire it at once. The status must match exactly, so "idle" does
    // not expire.
    if (item.dtLastActivity == 0 || Field(item.szStatus) != "Idle") return false;
    // A last activity ahead of the clock (a clock set back) is not an age.
    return AgeInMinutes(now, item.dtLastActivity) >= static_cast<long long>(timeout);
}

std::optional<Placement> ParsePlacement(const std::string& text) {
    Placement p;
    int used = 0;
    int n = std::sscanf(text.c_str(), "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d%n", &p.flags, &p.showCommand, &p.minX, &p.minY,
                        &p.maxX, &p.maxY, &p.left, &p.top, &p.right, &p.bottom, &used);
    // %n is not counted in n, so ten means ten numbers. It stores how far the scan got, and
    // comparing that with the length refuses an eleventh number or other trailing text.
    if (n != 10 || static_cast<size_t>(used) != text.size()) return std::nullopt;
    return p;
}

std::string FormatPlacement(const Placement& p) {
    // Ten 32-bit numbers of at most 11 characters, nine commas and the terminator need 120 bytes.
    // The order must stay that of ParsePlacement.
    char text[160];
    std::snprintf(text, sizeof text, "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d", p.flags, p.showCommand, p.minX, p.minY, p.maxX,
                  p.maxY, p.left, p.top, p.right, p.bottom);
    return text;
}

std::optional<Placement> LoadWindowPlacement() {
    auto key = RegistryKey::Open(Hive::CurrentUser, kProfileKey);
    if (!key) return std::nullopt;
    auto text = key->GetString("WindowPos");
    return text ? ParsePlacement(*text) : std::nullopt;
}

void SaveWindowPlacement(const Placement& placement) {
    if (auto key = RegistryKey::Create(Hive::CurrentUser, kProfileKey)) key->SetString("WindowPos", FormatPlacement(placement));
}

JobBoardModel::JobBoardModel(int languageId) : language_(languageId) {}

JobBoardModel::Row JobBoardModel::MakeRow(int slot, const QUEUEITEM& item) const {
    Row row;
    row.slot = slot;
    row.added = item.dtAdded;
    row.lastActivity = item.dtLastActivity;
    // Text with ISO 2022 escapes can be plain 7-bit bytes and so pass as UTF-8; the search for the
    // escape byte below sends such a name to the conversion as well.
    std::string name = Field(item.szPatientName);
    // a name the viewer queued is the program's text already; the receiver's are the images' bytes
    if (sitebase::IsUtf8(name) && name.find('\x1b') == std::string::npos)
        sitebase::CStringsConvHelper::RemoveCaratCharacters(name);
    else
        sitebase::CStringsConvHelper::ConvertToUnicode(name, language_);
    // The order is the column order that other methods rely on: Count reads the status from cell
    // 0, and Sort takes cells 6 and 7 for the two dates. A moved cell needs those indexes changed
    // too.
    row.cells = {Field(item.szStatus),
                 Field(item.szType),
                 Field(item.szFromTo),
                 Field(item.szPatientID),
                 FirstCharacters(name, 192),
                 Field(item.szStudyDate),
                 FormatTime(item.dtAdded),
                 FormatTime(item.dtLastActivity),
                 std::to_string(item.nSeriesCount),
                 std::to_string(item.nImageCount),
                 Field(item.szMessage)};
    return row;
}

bool JobBoardModel::UpdateRow(Row& row, const Row& fresh) const {
    // Compared before the copy, after which the cells would be equal. The slot is not copied,
    // since callers pass a row already matched by it.
    bool changed = row.cells != fresh.cells;
    row.cells = fresh.cells;
    row.added = fresh.added;
    row.lastActivity = fresh.lastActivity;
    return changed;
}

// Sorting moves rows about, so a row's position says nothing about its slot and the list has to be
// searched.
int JobBoardModel::FindRowBySlot(int slot) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].slot == slot) return static_cast<int>(i);
    }
    return -1;
}

void JobBoardModel::Refresh(double now, std::uint32_t timeoutMinutes) {
    CQueueManager queue;
    QUEUEITEM item{};
    // Starting from -1, GetNextItem moves index on to the next job's slot. Expiry runs first so
    // that the erase below drops the expired jobs' rows in the same refresh.
    for (int index = -1; CQueueManager::GetNextItem(&index, &item);) {
        if (Expired(item, now, timeoutMinutes)) CQueueManager::Remove(&item);
    }
    std::erase_if(rows_, [](const Row& row) { return CQueueManager::IsItemEmpty(row.slot) != 0; });
    for (int index = -1; CQueueManager::GetNextItem(&index, &item);) {
        Row fresh = MakeRow(index, item);
        int at = FindRowBySlot(index);
        if (at < 0) {
            // A new job goes to the end even in a sorted list, since the sort is not applied again
            // here.
            rows_.push_back(std::move(fresh));
            continue;
        }
        UpdateRow(rows_[static_cast<size_t>(at)], fresh);
        if (item.bUpdated) CQueueManager::SetUpdated(&item, false);
    }
}

bool JobBoardModel::OnCopyData(long long slot) {
    // Checked while still a long long: cast to int first, 4294967296 would become slot 0 and pass.
    if (slot < 0 || slot >= sitebase::kQueueSlots) return false;
    CQueueManager queue;
    QUEUEITEM item{};
    int index = static_cast<int>(slot);
    if (!CQueueManager::GetItem(index, &item) || CQueueManager::IsItemEmpty(&item)) return false;
    int at = FindRowBySlot(index);
    if (at < 0) rows_.push_back(MakeRow(index, item));
    else UpdateRow(rows_[static_cast<size_t>(at)], MakeRow(index, item));
    return true;
}

void JobBoardModel::Delete(const std::vector<int>& slots) {
    CQueueManager queue;
    for (int slot : slots) {
        // a retrieve still under way is cancelled, not only taken off the list
        QUEUEITEM item{};
        // The job is read and its cancel requested before Remove empties the slot. Jobs in other
        // states are removed without a cancel.
        if (CQueueManager::GetItem(slot, &item) && (std::strcmp(item.szStatus, "Active") == 0 ||
                                                    std::strcmp(item.szStatus, "Pending") == 0))
            CQueueManager::RequestCancel(item);
        CQueueManager::Remove(slot);
    }
}

void JobBoardModel::DeleteAll() {
    CQueueManager queue;
    QUEUEITEM item{};
    std::vector<QUEUEITEM> all;
    // The jobs are copied out first, so the walk is over before the removals change the queue.
    for (int index = -1; CQueueManager::GetNextItem(&index, &item);) all.push_back(item);
    for (auto& job : all) {
        if (std::strcmp(job.szStatus, "Active") == 0 || std::strcmp(job.szStatus, "Pending") == 0)
            CQueueManager::RequestCancel(job);
        CQueueManager::Remove(&job);
    }
}

void JobBoardModel::Sort(int column) {
    if (column < 0 || column >= kColumns) return;
    // Must be worked out before sortColumn_ is overwritten. That member starts at -1, which no
    // column equals, so the very first sort is ascending.
    ascending_ = column == sortColumn_ ? !ascending_ : true;
    sortColumn_ = column;
    auto less = [column](const Row& a, const Row& b) {
        // The time columns show only the time of day; comparing the full dates puts yesterday's
        // 23:00 before today's 01:00.
        if (column == 6) return a.added < b.added;
        if (column == 7) return a.lastActivity < b.lastActivity;
        return strcasecmp(a.cells[static_cast<size_t>(column)].c_str(), b.cells[static_cast<size_t>(column)].c_str()) < 0;
    };
    // Descending order swaps the arguments instead of negating the result, which would call equal
    // rows less than each other and break the ordering std::stable_sort requires. Rows that
    // compare equal keep their present order in both directions.
    if (ascending_) std::stable_sort(rows_.begin(), rows_.end(), less);
    else std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) { return less(b, a); });
}

JobBoardModel::Counters JobBoardModel::Count() const {
    Counters c;
    // Counts the rows, not the queue, so the figures match the list as last refreshed. A status
    // other than the three, such as "Failed", adds to the total alone.
    for (const Row& row : rows_) {
        const std::string& status = row.cells[0];
        if (status == "Pending") ++c.pending;
        else if (status == "Active") ++c.active;
        else if (status == "Idle") ++c.idle;
        ++c.total;
    }
    return c;
}

}  // namespace korvia::jobboard
