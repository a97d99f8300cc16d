// korvia-chatrelay-config: settings of their kinds, the password only from stdin and sealed, and
// the roster users' access rows the process reads.
#include <gtest/gtest.h>

#include "korvia/relay/Relay.h"
#include "korvia/relay/Settings.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace korvia::relay::test {
namespace {

// Drives the configuration tool as a separate process and then checks in this process what it left
// behind. Config hands back the tool's exit status, which the test compares with 0 for an accepted
// command and 2 for a refused one. Settings are read back through Settings, access and share rows
// through SQL, so what one process stores the other must find under the same data root.
int Config(const std::string& arguments, std::string* output = nullptr) {
    return korvia::test::RunTool(std::string(CHATRELAY_CONFIG) + " " + arguments, output);
}

TEST(ChatRelayConfig, SetsTheSettingsAndTheAccessOfRosterUsers) {
    korvia::test::TempRoot root;
    EXPECT_EQ(Config("set XmppServerAddress xmpp.site.example"), 0);
    EXPECT_EQ(Config("set XmppServerPort 5333"), 0);
    EXPECT_EQ(Config("set XmppCAFile /etc/site/ca.pem"), 0);
    EXPECT_EQ(Config("set RemoteStreamhostJID proxy.site.example"), 0);
    // echo ends its output with a line break, yet the value read back below is exactly "s3cret",
    // so the tool has to drop the line end before sealing.
    EXPECT_EQ(korvia::test::RunTool("echo 's3cret' | " + std::string(CHATRELAY_CONFIG) + " set AccountPassword -"), 0);
    EXPECT_EQ(Settings::Get("XmppServerAddress", ""), "xmpp.site.example");
    EXPECT_EQ(Settings::Get("XmppServerPort", 0), 5333);
    EXPECT_EQ(Settings::Get("XmppCAFile", ""), "/etc/site/ca.pem");
    EXPECT_EQ(Settings::Get("RemoteStreamhostJID", ""), "proxy.site.example");
    EXPECT_EQ(Settings::GetProtected("AccountPassword", ""), "s3cret");
    EXPECT_NE(Settings::Get("AccountPassword", ""), "s3cret") << "stored sealed";

    // refused: a password on the command line, a word for a number, a name that is no setting
    std::string output;
    // These run after the accepted settings, so the password check that follows also shows that a
    // refused command leaves the earlier value alone.
    for (const char* refused : {"set AccountPassword s3cret", "set XmppServerPort many", "set PrivateKey x",
                                "access bob sometimes"})
        EXPECT_EQ(Config(refused), 2) << refused;
    EXPECT_EQ(Settings::GetProtected("AccountPassword", ""), "s3cret");
    EXPECT_EQ(Config("show", &output), 0);
    EXPECT_NE(output.find("AccountPassword"), std::string::npos);
    EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;

    EXPECT_EQ(Config("access bob full"), 0);
    // The second level must replace the first: the counts below expect one row of type R and one
    // row in the whole table, so a leftover row for "full" would make the second count 2.
    EXPECT_EQ(Config("access bob restricted"), 0);
    EXPECT_EQ(Config("share bob P1"), 0);
    // Sharing P1 twice must not add a second row. P2 is added and taken away again, which leaves
    // P1 alone and a count of 1.
    EXPECT_EQ(Config("share bob P1"), 0);
    EXPECT_EQ(Config("share bob P2"), 0);
    EXPECT_EQ(Config("unshare bob P2"), 0);
    ASSERT_TRUE(DatabaseManager::Initialize());
    sitebase::CDatabase* db = DatabaseManager::Open_Database();
    ASSERT_TRUE(db);
    EXPECT_EQ(sitebase::odbc::QueryInteger(*db, "SELECT COUNT(*) FROM \"XMPPAccess\" WHERE \"UserGUID\" = 'bob' AND "
                                                "\"AccessType\" = 'R'"),
              1);
    EXPECT_EQ(sitebase::odbc::QueryInteger(*db, "SELECT COUNT(*) FROM \"XMPPAccess\""), 1);
    EXPECT_EQ(sitebase::odbc::QueryInteger(*db, "SELECT COUNT(*) FROM \"XMPPPatientAccess\" WHERE \"UserGUID\" = 'bob'"),
              1);
    DatabaseManager::Close_Database(db);
}

}  // namespace
}  // namespace korvia::relay::test
