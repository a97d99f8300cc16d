// What the store root's files share: the log's name of the service, the refusal of an image
// whose journal cannot be written, the transfer syntaxes' kinds, whole writes and the held audit
// entries (siblings: StoreRoot.cpp, StoreMedia.cpp, StoreJournal.cpp, StoreFiler.h, UpdaterPool.h,
// StoreNotices.cpp, ElementWalk.h).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "NetLog.h"
#include "dicora/dicora.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/studyservices/DimseStatus.h"
#include "korvia/studyservices/StoreRoot.h"

namespace korvia::studyservices::store {

inline constexpr const char* kSCPStore = "CStoreRoot::SCPStore";

inline std::uint16_t JournalRefusal(const std::string& fileName) {
    KV_LOG("%s: Unable to SCPStore. Out of Resources (the journal of %s cannot be written).", kSCPStore,
           fileName.c_str());
    return kStatusOutOfResources;
}

inline bool NativeSyntax(TRANSFER_SYNTAX syntax) {
    return syntax == IMPLICIT_LITTLE_ENDIAN || syntax == EXPLICIT_LITTLE_ENDIAN || syntax == EXPLICIT_BIG_ENDIAN ||
           syntax == IMPLICIT_BIG_ENDIAN || syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN;
}

inline bool BigEndianSyntax(TRANSFER_SYNTAX syntax) { return syntax == EXPLICIT_BIG_ENDIAN || syntax == IMPLICIT_BIG_ENDIAN; }

// Writes `size` bytes whole (an image's file, a journal); false with errno on a write error.
inline bool WriteAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace korvia::studyservices::store

namespace korvia::studyservices {

// The audit entries of a batch the filer files, sent together (StoreNotices.cpp).
struct CStoreRoot::HeldAudit {
    std::uint32_t eventCode = 0;
    std::vector<audit::AuditLog::ObjectTexts> entries;
};

}  // namespace korvia::studyservices
