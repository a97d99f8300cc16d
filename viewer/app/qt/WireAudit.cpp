// The application's audit trail client: made at start-up, reconnected at each login, handed to
// the data-source plug-ins and to the views (entry 110103 when a study is viewed).
#include <memory>

#include "WireView.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/login/LoginAuditTrail.h"
#include "korvia/viewer/view/ViewHost.h"

namespace korvia::viewer::app {

namespace {
std::unique_ptr<audit::AuditLogClient>& Client() {
    static std::unique_ptr<audit::AuditLogClient> client;
    return client;
}
std::string& AuditUser() {
    static std::string user;
    return user;
}
}  // namespace

void InitAuditLog() {
    std::unique_ptr<audit::AuditLogClient>& client = Client();
    try {
        if (!client) {
            client = std::make_unique<audit::AuditLogClient>();
        } else if (audit::AuditLog* log = client->GetAuditLog()) {
            log->Connect();
        }
        client->SetUserName(AuditUser());
    } catch (const audit::KorviaException& e) {
        // Nothing is audited without a client; the program goes on.
        sitebase::Log("CMedicalImagingSystemApp::InitAuditLog --> " + e.GetMessage() +
                          (e.GetDetail().empty() ? std::string() : "\n" + e.GetDetail()),
                      sitebase::MISC);
        client.reset();
    }
    audit::AuditLog* log = client ? client->GetAuditLog() : nullptr;
    const bool on = log && audit::AuditSettings::GetAuditLevel();
    if (DSXPluginManager* plugins = GetDSXPluginManager())
        for (int i = 0; i < plugins->GetCount(); ++i)
            if (DSXObjectFactory* factory = plugins->GetFactory(i)) factory->SetAuditTrail(log, on ? 1 : 0);
    view::ViewEnv().auditLog = client.get();
}

audit::AuditLogClient* AuditClient() { return Client().get(); }

void SetAuditUser(const std::string& user) {
    AuditUser() = user;
    if (audit::AuditLogClient* client = AuditClient()) client->SetUserName(user);
}

namespace {
class CurrentClientAudit : public login::LoginAudit {
public:
    void LoggedIn(const std::string& user) override { Write(&login::LoginAudit::LoggedIn, user); }
    void LoginFailed(const std::string& user) override { Write(&login::LoginAudit::LoginFailed, user); }
    void LoggedOut(const std::string& user) override { Write(&login::LoginAudit::LoggedOut, user); }
    void Locked(const std::string& user) override { Write(&login::LoginAudit::Locked, user); }
    void Unlocked(const std::string& user) override { Write(&login::LoginAudit::Unlocked, user); }
    void UnlockFailed(const std::string& user) override { Write(&login::LoginAudit::UnlockFailed, user); }

private:
    static void Write(void (login::LoginAudit::*entry)(const std::string&), const std::string& user) {
        audit::AuditLogClient* client = AuditClient();
        if (!client) return;
        login::LoginAuditTrail trail(*client);
        // The entry names its user; the entries after it name the logged-in one again.
        struct Restore {
            audit::AuditLogClient& client;
            ~Restore() { client.SetUserName(AuditUser()); }
        } restore{*client};
        (trail.*entry)(user);
    }
};
}  // namespace

login::LoginAudit& ProgramLoginAudit() {
    static CurrentClientAudit audit;
    return audit;
}

void DropAuditLog() {
    view::ViewEnv().auditLog = nullptr;
    if (DSXPluginManager* plugins = GetDSXPluginManager())
        for (int i = 0; i < plugins->GetCount(); ++i)
            if (DSXObjectFactory* factory = plugins->GetFactory(i)) factory->SetAuditTrail(nullptr, 0);
    Client().reset();
}

}  // namespace korvia::viewer::app
