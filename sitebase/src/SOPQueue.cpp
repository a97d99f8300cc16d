#include "korvia/sitebase/SOPQueue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "SharedTable.h"
#include "Tables.h"
#include "korvia/sitebase/Log.h"

namespace korvia::sitebase {

namespace {

void FreshQueue(SOPQUEUETABLE& table) { std::memset(&table, 0, sizeof table); }

detail::SharedTable<SOPQUEUETABLE>& Table() {
    static detail::SharedTable<SOPQUEUETABLE> table("Global\\SOPQueueShare", "Global\\SOPQUEUE", FreshQueue);
    return table;
}

template <size_t N>
bool CopyUid(char (&field)[N], const std::string& uid) {
    if (uid.size() > N - 1) return false;
    std::memset(field, 0, N);
    std::memcpy(field, uid.data(), uid.size());
    return true;
}

template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

namespace detail {
void OpenSopQueue() { Table().Open(); }
}  // namespace detail

bool SOPQueue::WriteToSOPQueue(const std::string& studyInstanceUid, const std::string& seriesInstanceUid,
                               const std::string& sopInstanceUid, KORVIASOPSourceType sourceType) {
    bool result = false;
    Table().Run([&](SOPQUEUETABLE& table, detail::TableAccess access) {
        if (access != detail::TableAccess::Shared) return false;
        if (table.nEntryCount < 0 || table.nEntryCount >= kSopQueueEntries) return false;
        SOPQUEUEENTRY& entry = table.entries[table.nEntryCount];
        // Each text is checked on its own; an entry with a refused text is not counted.
        bool ok = CopyUid(entry.szStudyInstanceUID, studyInstanceUid);
        ok = CopyUid(entry.szSeriesInstanceUID, seriesInstanceUid) && ok;
        ok = CopyUid(entry.szSOPInstanceUID, sopInstanceUid) && ok;
        entry.eSourceType = sourceType;
        if (ok) ++table.nEntryCount;
        result = ok;
        return true;
    });
    return result;
}

void SOPQueue::ReadFromSOPQueue(std::vector<CKORVIASOP>& entries) {
    Table().Run([&](SOPQUEUETABLE& table, detail::TableAccess access) {
        if (access != detail::TableAccess::Shared) return false;
        try {
            int count = std::min(std::max(table.nEntryCount, 0), kSopQueueEntries);
            for (int i = 0; i < count; ++i) {
                SOPQUEUEENTRY& entry = table.entries[i];
                CKORVIASOP sop;
                sop.strStudyInstanceUID = Text(entry.szStudyInstanceUID);
                sop.strSeriesInstanceUID = Text(entry.szSeriesInstanceUID);
                sop.strSOPInstanceUID = Text(entry.szSOPInstanceUID);
                sop.eSourceType = static_cast<KORVIASOPSourceType>(entry.eSourceType);
                entries.push_back(std::move(sop));
            }
            // Emptied only once every entry was taken: a failed read leaves the queue whole.
            for (int i = 0; i < count; ++i) {
                SOPQUEUEENTRY& entry = table.entries[i];
                entry.szStudyInstanceUID[0] = entry.szSeriesInstanceUID[0] = entry.szSOPInstanceUID[0] = '\0';
            }
            table.nEntryCount = 0;
            return true;
        } catch (...) {
            // The queue keeps its entries for the next read.
            char text[96];
            std::snprintf(text, sizeof text, "\n SOPQueue::ReadFromSOPQueue::Read failed::GetLastError :%u\n",
                          static_cast<unsigned>(errno));
            Log(text, MISC);
            return false;
        }
    });
}

void SOPQueue::ReleaseSharedMemory() { Table().Release(); }

}  // namespace korvia::sitebase
