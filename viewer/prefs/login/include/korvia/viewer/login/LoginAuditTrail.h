// Logins, failed logins, logouts, locks and unlocks as audit trail entries (User
// Authentication, DICOM PS3.16 CID 403 event types Login and Logout): a lock ends the user's
// session at the screen (Logout), an unlock resumes it (Login); a failure has outcome 4.
#pragma once

#include "korvia/audit/AuditLog.h"
#include "korvia/viewer/login/LoginManager.h"

namespace korvia::viewer::login {

inline constexpr int kMinorFailure = 4;

class LoginAuditTrail : public LoginAudit {
public:
    explicit LoginAuditTrail(audit::AuditLogClient& client) : client_(client) {}
    // Each throws KorviaException when the entry cannot be written.
    void LoggedIn(const std::string& user) override { Write(user, audit::kAuditTypeLogin, 0); }
    void LoginFailed(const std::string& user) override { Write(user, audit::kAuditTypeLogin, kMinorFailure); }
    void LoggedOut(const std::string& user) override { Write(user, audit::kAuditTypeLogout, 0); }
    void Locked(const std::string& user) override { Write(user, audit::kAuditTypeLogout, 0); }
    void Unlocked(const std::string& user) override { Write(user, audit::kAuditTypeLogin, 0); }
    void UnlockFailed(const std::string& user) override { Write(user, audit::kAuditTypeLogin, kMinorFailure); }

private:
    void Write(const std::string& user, std::uint32_t type, int outcome);
    audit::AuditLogClient& client_;
};

}  // namespace korvia::viewer::login
