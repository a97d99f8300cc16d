// The application's audit trail client: made at start-up, reconnected at each login, handed to
// the data-source plug-ins and to the views (entry 110103 when a study is viewed).
#include <memory>

#include "WireView.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/DSXPluginManager.h"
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

void DropAuditLog() {
    view::ViewEnv().auditLog = nullptr;
    if (DSXPluginManager* plugins = GetDSXPluginManager())
        for (int i = 0; i < plugins->GetCount(); ++i)
            if (DSXObjectFactory* factory = plugins->GetFactory(i)) factory->SetAuditTrail(nullptr, 0);
    Client().reset();
}

}  // namespace korvia::viewer::app
