// Fetches the headers of a study (or one series or instance) in one short connection and serves
// their attribute values as text. Used by one thread.
#pragma once

#include <memory>

#include "korvia/pixway/PXMessages.h"
#include "korvia/pixway/PXPreprocess.h"

class PXQuery {
public:
    virtual ~PXQuery() = default;
    bool RequestHeaders(const char* host, unsigned port, PXSecureConnection* secure, const void* auth,
                        unsigned long authLength, const char* study, const char* series, const char* sop);
    bool RequestHeaders(const char* host, unsigned port, const char* study, const char* series, const char* sop) {
        return RequestHeaders(host, port, nullptr, nullptr, 0, study, series, sop);
    }
    int GetHeaderListSize() const { return m_preprocess ? static_cast<int>(m_preprocess->Count()) : 0; }
    bool GetHeader(int index);
    bool GetTag(int message, unsigned long tag, char* buffer, unsigned size, bool* isNull);
    bool GetTag(unsigned long tag, char* buffer, unsigned size, bool* isNull) {
        return GetTag(m_current, tag, buffer, size, isNull);
    }
    // Group and element, the tag being group x 65536 + element. Pass them as unsigned short: two
    // int literals choose the (message, tag) form above.
    bool GetTag(int message, unsigned short group, unsigned short element, char* buffer, unsigned size, bool* isNull) {
        return GetTag(message, TagOf(group, element), buffer, size, isNull);
    }
    bool GetTag(unsigned short group, unsigned short element, char* buffer, unsigned size, bool* isNull) {
        return GetTag(m_current, TagOf(group, element), buffer, size, isNull);
    }
    PX_STATUS GetFirstItemID(int message, unsigned long tag, int* item);
    PX_STATUS GetNextItemID(int message, unsigned long tag, int* item);
    // The same on the current header.
    PX_STATUS GetRootFirstItemID(unsigned long tag, int* item) { return GetFirstItemID(m_current, tag, item); }
    PX_STATUS GetRootNextItemID(unsigned long tag, int* item) { return GetNextItemID(m_current, tag, item); }
    PX_STATUS GetStatusInfo() const { return m_status; }
    void SetStatusInfo(PX_STATUS s) { m_status = s; }
    // Seconds a header reply may take (the reply is awaited with a limit, not forever).
    void SetTimeout(int seconds) { m_timeout = seconds; }

private:
    static unsigned long TagOf(unsigned short group, unsigned short element) {
        return static_cast<unsigned long>(group) << 16 | element;
    }
    int m_current = -1;
    int m_timeout = 180;
    std::unique_ptr<PXHeaderMessage> m_message;
    std::unique_ptr<PXPreprocess> m_preprocess;
    PX_STATUS m_status = PX_NORMAL_COMPLETION;
};
