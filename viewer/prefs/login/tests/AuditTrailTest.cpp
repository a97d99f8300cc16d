// Logins and locks as audit messages at a local audit service.
#include <gtest/gtest.h>

#include "AuditSink.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/login/LoginAuditTrail.h"

namespace korvia::viewer::login {
namespace {

std::string Attribute(const std::string& xml, const std::string& name) {
    auto at = xml.find(name + "=\"");
    if (at == std::string::npos) return "<none>";
    at += name.size() + 2;
    return xml.substr(at, xml.find('"', at) - at);
}

TEST(LoginAuditTrail, FailuresCarryTheirOutcome) {
    korvia::test::TempRoot root;
    studyservices::test::AuditSink sink;
    auto admin = platform::RegistryKey::Create(platform::Hive::LocalMachine, audit::kAdminKey);
    // The level and the sink's address are stored before the client is made, so it finds them
    // however early it reads its settings.
    admin->SetDword("Audit Level", 1);
    admin->SetString("Auditor URI", audit::AuditPrefix() + std::to_string(sink.port()) + "/AuditHost");
    audit::AuditLogClient client;
    LoginAuditTrail trail(client);
    trail.LoginFailed("mallory");
    trail.LoggedIn("alice");
    trail.Locked("alice");
    auto messages = sink.WaitFor(3);
    // Stops here when a message is missing, as the lines below index all three.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(Attribute(messages[0], "UserID"), "mallory");
    // The failed login must carry a different outcome from the successful one after it.
    EXPECT_EQ(Attribute(messages[0], "EventOutcomeIndicator"), "4");
    EXPECT_EQ(Attribute(messages[1], "EventOutcomeIndicator"), "0");
    EXPECT_NE(messages[1].find("110122"), std::string::npos);
    EXPECT_NE(messages[2].find("110123"), std::string::npos);
}

}  // namespace
}  // namespace korvia::viewer::login
