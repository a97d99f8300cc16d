#include "korvia/viewer/login/LoginAuditTrail.h"

namespace korvia::viewer::login {

void LoginAuditTrail::Write(const std::string& user, std::uint32_t type, int outcome) {
    try {
        client_.SetUserName(user);
        client_.LogSimpleEvent(audit::kAuditEventUserAuthentication, type, outcome);
    } catch (const audit::KorviaException& e) {
        throw KorviaException(e.GetMessage(), e.GetCode(), e.GetDetail());
    }
}

}  // namespace korvia::viewer::login
