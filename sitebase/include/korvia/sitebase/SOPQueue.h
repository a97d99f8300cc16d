// The queue of new DICOM instances that the viewer drains: 1024 entries in the named shared
// memory "Global\SOPQueueShare", guarded by the named mutex "Global\SOPQUEUE".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvia::sitebase {

enum KORVIASOPSourceType : std::int32_t {
    SOP_SOURCE_SCRAPBOOK = 0,
    SOP_SOURCE_RECEIVED = 1,
    SOP_SOURCE_IMPORTED = 2,
};

#pragma pack(push, 1)
struct SOPQUEUEENTRY {
    char szStudyInstanceUID[65];
    char szSeriesInstanceUID[65];
    char szSOPInstanceUID[65];
    std::uint8_t padding;
    std::int32_t eSourceType;
};

inline constexpr int kSopQueueEntries = 1024;

struct SOPQUEUETABLE {
    SOPQUEUEENTRY entries[kSopQueueEntries];
    std::int32_t nEntryCount;  // entries 0 .. count-1 are the queue, oldest first
};
#pragma pack(pop)

static_assert(sizeof(SOPQUEUEENTRY) == 200);
static_assert(offsetof(SOPQUEUEENTRY, szSeriesInstanceUID) == 65);
static_assert(offsetof(SOPQUEUEENTRY, szSOPInstanceUID) == 130);
static_assert(offsetof(SOPQUEUEENTRY, eSourceType) == 196);
static_assert(sizeof(SOPQUEUETABLE) == 204804);
static_assert(offsetof(SOPQUEUETABLE, nEntryCount) == 204800);

// An entry as handed to the reader.
struct CKORVIASOP {
    std::string strStudyInstanceUID;
    std::string strSeriesInstanceUID;
    std::string strSOPInstanceUID;
    KORVIASOPSourceType eSourceType = SOP_SOURCE_RECEIVED;
};

class SOPQueue {
public:
    // Appends one entry; false when the queue is full, a UID is longer than 64 characters, or
    // the queue cannot be reached.
    static bool WriteToSOPQueue(const std::string& studyInstanceUid, const std::string& seriesInstanceUid,
                                const std::string& sopInstanceUid, KORVIASOPSourceType sourceType);
    // Appends every queued entry, oldest first, to `entries` and empties the queue.
    static void ReadFromSOPQueue(std::vector<CKORVIASOP>& entries);

    // Gives up this process's handle to the block (see CProcessManager::CloseMMF).
    static void ReleaseSharedMemory();
};

}  // namespace korvia::sitebase
