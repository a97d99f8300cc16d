// The numbers of the audit events Korvia writes, header-only, so that a library that hands its
// entries to another's audit trail (the viewer's thumbnails) names them as the audit client does.
#pragma once

#include <cstdint>

namespace korvia::audit {

// The DICOM audit events Korvia writes.
inline constexpr std::uint32_t kAuditEventInstancesAccessed = 110103;     // a study viewed or its images shown
inline constexpr std::uint32_t kAuditEventInstancesTransferred = 110104;  // sent to a peer
inline constexpr std::uint32_t kAuditEventStudyDeleted = 110105;
inline constexpr std::uint32_t kAuditEventExport = 110106;  // printed, saved, burnt or exported
// Instances taken in from outside: received from a peer or imported.
inline constexpr std::uint32_t kAuditEventImport = 110107;
inline constexpr std::uint32_t kAuditEventUserAuthentication = 110114;
// The event types of a user authentication.
inline constexpr std::uint32_t kAuditTypeLogin = 110122, kAuditTypeLogout = 110123;

}  // namespace korvia::audit
