#include "korvia/sitebase/QueueManager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <cstring>
#include <ctime>

#include "SharedTable.h"
#include "korvia/platform/DataRoot.h"
#include "Tables.h"

namespace korvia::sitebase {

namespace {

void FreshQueue(QUEUETABLE& table) { std::memset(&table, 0, sizeof table); }

detail::SharedTable<QUEUETABLE>& Table() {
    static detail::SharedTable<QUEUETABLE> table("Global\\KorviaQueueMgr", "Global\\QUEUEMANAGER", FreshQueue);
    return table;
}

template <size_t N>
bool FieldEquals(const char (&a)[N], const char (&b)[N]) {
    return std::strncmp(a, b, N) == 0;
}

template <size_t N>
void SetField(char (&field)[N], const std::string& text) {
    size_t n = std::min(text.size(), N - 1);
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), n);
}

template <size_t N>
void Terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

bool SlotUsed(const QUEUEITEM& slot) { return slot.szIdentifier[0] != '\0'; }

// The slot this process found or added last: a receiver asks for one study's slot several times
// an image. Only a hint; the slot is checked like any other.
std::atomic<int> g_lastSlot{-1};

int Find(const QUEUETABLE& table, const QUEUEITEM& item) {
    if (item.szIdentifier[0] == '\0') return -1;
    int end = std::min(table.nEndIndex, kQueueSlots);
    auto same = [&](const QUEUEITEM& slot) {
        return FieldEquals(slot.szIdentifier, item.szIdentifier) && FieldEquals(slot.szType, item.szType);
    };
    // (identifier, type) is in one slot at most: Add adds none that is there
    int hint = g_lastSlot.load(std::memory_order_relaxed);
    if (hint >= 0 && hint < end && same(table.items[hint])) return hint;
    // Study UIDs share long prefixes: the identifier's end tells nearly every other slot at once.
    constexpr std::size_t kSize = sizeof item.szIdentifier;
    std::size_t length = strnlen(item.szIdentifier, kSize);
    char last = item.szIdentifier[length - 1];
    for (int i = 0; i < end; ++i) {
        const QUEUEITEM& slot = table.items[i];
        if (slot.szIdentifier[length - 1] != last || (length < kSize && slot.szIdentifier[length] != '\0')) continue;
        if (same(slot)) {
            g_lastSlot.store(i, std::memory_order_relaxed);
            return i;
        }
    }
    return -1;
}

void Empty(QUEUETABLE& table, int index) {
    std::memset(&table.items[index], 0, sizeof(QUEUEITEM));
    --table.nItemCount;
}

bool InRange(int index) { return index >= 0 && index < kQueueSlots; }

// Runs an operation that changes a slot found by the caller's item key: `change` edits slot and item.
template <class Change>
int ChangeItem(QUEUEITEM* item, Change&& change) {
    if (!item) return 0;
    int result = 0;
    Table().Run([&](QUEUETABLE& table, detail::TableAccess access) {
        if (access != detail::TableAccess::Shared) return false;
        int index = Find(table, *item);
        if (index < 0) return false;
        change(table.items[index], *item);
        result = 1;
        return true;
    });
    return result;
}

}  // namespace

namespace detail {
void OpenJobQueue() { Table().Open(); }
}  // namespace detail

double CurrentAutomationDate() {
    std::time_t now = std::time(nullptr);
    struct tm local{};
    ::localtime_r(&now, &local);
    // Days from the civil date (proleptic Gregorian) to 1899-12-30.
    auto days = [](int y, unsigned m, unsigned d) {
        y -= m <= 2;
        const int era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<int>(doe);
    };
    int day = days(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday)) -
              days(1899, 12, 30);
    int seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return day + seconds / 86400.0;
}

CQueueManager::CQueueManager() {
    Table().Run([](QUEUETABLE&, detail::TableAccess) { return false; });
}

CQueueManager::~CQueueManager() = default;

int CQueueManager::Add(QUEUEITEM* item) {
    int index = -1;
    return Add(item, &index);
}

int CQueueManager::Add(QUEUEITEM* item, int* index) {
    if (index) *index = -1;
    if (!item) return 0;
    int result = 0;
    Table().Run([&](QUEUETABLE& table, detail::TableAccess access) {
        if (access != detail::TableAccess::Shared) return false;
        if (Find(table, *item) >= 0) {
            result = 1;
            return false;
        }
        if (item->szIdentifier[0] == '\0') return false;
        bool changed = false;
        int oldest = 0;
        if (table.nItemCount >= kQueueSlots) {
            // Full: drop the item whose last activity is oldest (the lowest index among equals).
            double limit = 2000000.0;
            for (int i = 0; i < kQueueSlots; ++i) {
                if (table.items[i].dtLastActivity < limit) {
                    limit = table.items[i].dtLastActivity;
                    oldest = i;
                }
            }
            if (SlotUsed(table.items[oldest])) {
                Empty(table, oldest);
                changed = true;
            }
        }
        int end = std::min(std::max(table.nEndIndex, 0), kQueueSlots - 1);
        // a full table's one free slot is the one just emptied
        int slot = changed ? oldest : -1;
        for (int i = 0; slot < 0 && i <= end; ++i) {
            if (!SlotUsed(table.items[i])) {
                slot = i;
                break;
            }
        }
        g_lastSlot.store(slot, std::memory_order_relaxed);
        if (slot < 0) return changed;
        if (slot == table.nEndIndex) ++table.nEndIndex;
        QUEUEITEM& target = table.items[slot];
        CopyItem(&target, item);
        Terminate(target.szIdentifier);
        Terminate(target.szStatus);
        Terminate(target.szFromTo);
        Terminate(target.szType);
        Terminate(target.szPatientID);
        Terminate(target.szPatientName);
        Terminate(target.szStudyDate);
        Terminate(target.szMessage);
        double now = CurrentAutomationDate();
        target.dtAdded = item->dtAdded = now;
        target.dtLastActivity = item->dtLastActivity = now;
        target.bUpdated = item->bUpdated = 1;
        ++table.nItemCount;
        if (index) *index = slot;
        result = 1;
        return true;
    });
    return result;
}

int CQueueManager::FindItem(const QUEUEITEM* item) {
    if (!item) return -1;
    int result = -1;
    Table().Run([&](QUEUETABLE& table, detail::TableAccess access) {
        if (access == detail::TableAccess::Shared) result = Find(table, *item);
        return false;
    });
    return result;
}

int CQueueManager::FindItem(int index, QUEUEITEM* item) { return GetItem(index, item) ? index : -1; }

int CQueueManager::GetItem(int index, QUEUEITEM* item) {
    if (!item || !InRange(index)) return 0;
    int result = 0;
    Table().Run([&](QUEUETABLE& table, detail::TableAccess access) {
        if (access == detail::TableAccess::Shared && SlotUsed(table.items[index])) {
            std::memset(item, 0, sizeof *item);
            CopyItem(item, &table.items[index]);
            result = 1;
        }
        return false;
    });
    return result;
}

int CQueueManager::GetNextItem(int* index, QUEUEITEM* item) {
    if (!index) return 0;
    int result = 0;
    auto access = Table().Run([&](QUEUETABLE& table, detail::TableAccess access) {
        if (access != detail::TableAccess::Shared) return false;
        int end = std::min(table.nEndIndex, kQueueSlots);
        for (int i = std::max(*index + 1, 0); i < end; ++i) {
            if (SlotUsed(table.items[i])) {
                if (item) {
                    std::memset(item, 0, sizeof *item);
                    CopyItem(item, &table.items[i]);
                }
                *index = i;
                result = 1;
                return false;
            }
        }
        return false;
    });
    if (!result || access != detail::TableAccess::Shared) *index = -1;
    return result;
}

int CQueueManager::GetNumItems() {
    int count = 0;
    Table().Run([&](QUEUETABLE& table, detail::TableAccess access) {
        if (access == detail::TableAccess::Shared) count = table.nItemCount;
        return false;
    });
    return count;
}

int CQueueManager::IsItemEmpty(const QUEUEITEM* item) { return item && item->szIdentifier[0] == '\0' ? 1 : 0; }

int CQueueManager::IsItemEmpty(int index) {
    if (!InRange(index)) return 0;
    int result = 0;
    Table().Run([&](QUEUETABLE& table, detail::TableAccess access) {
        if (access == detail::TableAccess::Shared) result = SlotUsed(table.items[index]) ? 0 : 1;
        return false;
    });
    return result;
}

int CQueueManager::Remove(QUEUEITEM* item) {
    if (!item) return 0;
    int result = 0;
    Table().Run([&](QUEUETABLE& table, detail::TableAccess access) {
        if (access != detail::TableAccess::Shared) return false;
        int index = Find(table, *item);
        if (index < 0) return false;
        Empty(table, index);
        std::memset(item, 0, sizeof *item);
        result = 1;
        return true;
    });
    return result;
}

int CQueueManager::Remove(int index) {
    if (!InRange(index)) return 0;
    int result = 0;
    Table().Run([&](QUEUETABLE& table, detail::TableAccess access) {
        if (access != detail::TableAccess::Shared || !SlotUsed(table.items[index])) return false;
        Empty(table, index);
        result = 1;
        return true;
    });
    return result;
}

int CQueueManager::SetStatus(QUEUEITEM* item, const std::string& status) {
    return ChangeItem(item, [&](QUEUEITEM& slot, QUEUEITEM& mine) {
        SetField(slot.szStatus, status);
        SetField(mine.szStatus, status);
        slot.bUpdated = mine.bUpdated = 1;
    });
}

int CQueueManager::SetMessage(QUEUEITEM* item, const std::string& message) {
    return ChangeItem(item, [&](QUEUEITEM& slot, QUEUEITEM& mine) {
        SetField(slot.szMessage, message);
        SetField(mine.szMessage, message);
        slot.bUpdated = mine.bUpdated = 1;
    });
}

int CQueueManager::SetFromTo(QUEUEITEM* item, const std::string& fromTo) {
    return ChangeItem(item, [&](QUEUEITEM& slot, QUEUEITEM& mine) {
        SetField(slot.szFromTo, fromTo);
        SetField(mine.szFromTo, fromTo);
        slot.bUpdated = mine.bUpdated = 1;
    });
}

int CQueueManager::SetUpdated(QUEUEITEM* item, bool updated) {
    return ChangeItem(item, [&](QUEUEITEM& slot, QUEUEITEM& mine) { slot.bUpdated = mine.bUpdated = updated ? 1 : 0; });
}

int CQueueManager::SetAdded(QUEUEITEM* item, double added) {
    return ChangeItem(item, [&](QUEUEITEM& slot, QUEUEITEM& mine) {
        slot.dtAdded = mine.dtAdded = added;
        slot.bUpdated = mine.bUpdated = 1;
    });
}

int CQueueManager::Restart(QUEUEITEM* item) {
    const double now = CurrentAutomationDate();
    return ChangeItem(item, [&](QUEUEITEM& slot, QUEUEITEM& mine) {
        for (QUEUEITEM* it : {&slot, &mine}) {
            SetField(it->szStatus, std::string("Pending"));
            SetField(it->szMessage, std::string());
            it->nSeriesCount = it->nImageCount = 0;
            it->dtAdded = it->dtLastActivity = now;
            it->bUpdated = 1;
        }
    });
}

int CQueueManager::IncrementSeries(QUEUEITEM* item, int count) {
    return ChangeItem(item, [&](QUEUEITEM& slot, QUEUEITEM& mine) {
        slot.nSeriesCount += count;
        mine.nSeriesCount += count;
        slot.bUpdated = mine.bUpdated = 1;
    });
}

int CQueueManager::IncrementImages(QUEUEITEM* item, int count) {
    return ChangeItem(item, [&](QUEUEITEM& slot, QUEUEITEM& mine) {
        slot.nImageCount += count;
        mine.nImageCount += count;
        slot.dtLastActivity = mine.dtLastActivity = CurrentAutomationDate();
        slot.bUpdated = mine.bUpdated = 1;
    });
}

void CQueueManager::CopyItem(QUEUEITEM* destination, const QUEUEITEM* source) {
    if (!destination || !source || destination == source) return;
    std::memcpy(destination, source, sizeof *destination);
}

void CQueueManager::ReleaseSharedMemory() { Table().Release(); }

bool NotifyQueueMonitor(int slot) {
    if (slot < 0 || slot >= kQueueSlots) return false;
    std::string path = (platform::FolderPath(platform::Folder::Run) / (std::string(kQueueMonitorName) + ".sock")).string();
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    std::string line = "slot " + std::to_string(slot) + "\n";
    bool sent = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::send(s, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    ::close(s);
    return sent;
}

namespace {

// The cancel mark of a job; none for an identifier that is not a plain name.
std::optional<std::filesystem::path> CancelMark(const std::string& identifier) {
    if (identifier.empty() || identifier.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    return platform::DataRoot() / "run" / "cancel" / identifier;
}

}  // namespace

void CQueueManager::RequestCancel(const QUEUEITEM& item) {
    if (std::strncmp(item.szType, "Receive", sizeof item.szType) != 0) return;
    auto mark = CancelMark(std::string(item.szIdentifier, strnlen(item.szIdentifier, sizeof item.szIdentifier)));
    if (!mark) return;
    std::error_code ec;
    std::filesystem::create_directories(mark->parent_path(), ec);
    std::ofstream{*mark};
}

bool CQueueManager::TakeCancel(const std::string& identifier) {
    auto mark = CancelMark(identifier);
    std::error_code ec;
    return mark && std::filesystem::remove(*mark, ec);
}

}  // namespace korvia::sitebase
