// The machine-wide job queue: 1024 fixed slots of network jobs in the named shared memory
// "Global\KorviaQueueMgr", guarded by the named mutex "Global\QUEUEMANAGER". Every operation
// copies the whole block in under the mutex and, when it changed something, copies it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvia::sitebase {

#pragma pack(push, 1)
// One slot, byte for byte as every program of the suite shares it (little-endian).
struct QUEUEITEM {
    std::uint8_t bUpdated;        // 1 after every change; the monitor clears it after redrawing
    char szIdentifier[65];        // study instance UID; empty marks a free slot
    char szStatus[16];            // "Pending", "Active", "Idle", "Failed"
    char szFromTo[64];            // AE title of the remote partner
    char szType[16];              // "Receive" or "Send"
    char szPatientID[65];
    char szPatientName[193];
    char szStudyDate[16];
    std::uint8_t padding1[4];
    double dtAdded;               // automation dates: days since 1899-12-30, local time
    double dtLastActivity;
    std::int32_t nSeriesCount;
    std::int32_t nImageCount;
    std::int32_t nReserved;
    char szMessage[256];
    std::uint8_t padding2[4];
};
#pragma pack(pop)

static_assert(sizeof(QUEUEITEM) == 728);
static_assert(offsetof(QUEUEITEM, szIdentifier) == 1);
static_assert(offsetof(QUEUEITEM, szStatus) == 66);
static_assert(offsetof(QUEUEITEM, szFromTo) == 82);
static_assert(offsetof(QUEUEITEM, szType) == 146);
static_assert(offsetof(QUEUEITEM, szPatientID) == 162);
static_assert(offsetof(QUEUEITEM, szPatientName) == 227);
static_assert(offsetof(QUEUEITEM, szStudyDate) == 420);
static_assert(offsetof(QUEUEITEM, dtAdded) == 440);
static_assert(offsetof(QUEUEITEM, dtLastActivity) == 448);
static_assert(offsetof(QUEUEITEM, nSeriesCount) == 456);
static_assert(offsetof(QUEUEITEM, nImageCount) == 460);
static_assert(offsetof(QUEUEITEM, nReserved) == 464);
static_assert(offsetof(QUEUEITEM, szMessage) == 468);

inline constexpr int kQueueSlots = 1024;

#pragma pack(push, 1)
struct QUEUETABLE {
    QUEUEITEM items[kQueueSlots];
    std::int32_t nItemCount;
    std::int32_t nEndIndex;  // one past the highest slot ever used; never decreases
};
#pragma pack(pop)

static_assert(sizeof(QUEUETABLE) == 745480);
static_assert(offsetof(QUEUETABLE, nItemCount) == 745472);
static_assert(offsetof(QUEUETABLE, nEndIndex) == 745476);

// Items are looked up by the pair (szIdentifier, szType), byte for byte. Texts longer than their
// field are cut to fit. Thread-safe: the named mutex serialises threads and processes alike.
class CQueueManager {
public:
    // Makes sure the shared block exists and refreshes this process's copy.
    CQueueManager();
    virtual ~CQueueManager();
    CQueueManager(const CQueueManager&) = default;

    static int Add(QUEUEITEM* item);
    static int Add(QUEUEITEM* item, int* index);
    static int FindItem(const QUEUEITEM* item);
    static int FindItem(int index, QUEUEITEM* item);
    static int GetItem(int index, QUEUEITEM* item);
    static int GetNextItem(int* index, QUEUEITEM* item);
    static int GetNumItems();
    static int IsItemEmpty(const QUEUEITEM* item);
    static int IsItemEmpty(int index);
    static int Remove(QUEUEITEM* item);
    static int Remove(int index);
    static int SetStatus(QUEUEITEM* item, const std::string& status);
    static int SetMessage(QUEUEITEM* item, const std::string& message);
    static int SetFromTo(QUEUEITEM* item, const std::string& fromTo);
    static int SetUpdated(QUEUEITEM* item, bool updated);
    // The time the job started (an automation date), for a row made again for a job under way.
    static int SetAdded(QUEUEITEM* item, double added);
    // The item as a job that starts now: "Pending", no counts or message, added and last active
    // at this moment (a job that ended, begun again).
    static int Restart(QUEUEITEM* item);
    static int IncrementSeries(QUEUEITEM* item, int count);
    static int IncrementImages(QUEUEITEM* item, int count);
    static void CopyItem(QUEUEITEM* destination, const QUEUEITEM* source);

    // Gives up this process's handle to the block (see CProcessManager::CloseMMF).
    static void ReleaseSharedMemory();

    // A running retrieve's cancel: asked for by the network queue as it deletes the job's row,
    // taken by the receiver that carries the retrieve out (a mark under <root>/run, as the row
    // itself is made again by the images still arriving).
    static void RequestCancel(const QUEUEITEM& item);
    static bool TakeCancel(const std::string& identifier);
};

// The current local time as an automation date, in whole seconds.
double CurrentAutomationDate();

// The queue monitor (JobBoard) listens on <root>/run/<kQueueMonitorName>.sock for "slot N" lines.
inline constexpr const char* kQueueMonitorName = "JobBoard";

// Tells a running queue monitor that the job of `slot` was added or changed, so it shows it at once;
// false when no monitor runs (it reads the queue itself when it starts).
bool NotifyQueueMonitor(int slot);

}  // namespace korvia::sitebase
