// The enterprise device list: the database layer over a SQLite data source, the stored login,
// and the synchronisation of the study index's [Server] rows.
#include <sys/stat.h>

#include <fstream>

#include "DeviceSync.h"
#include "KVDataObject.h"
#include "PluginFixture.h"
#include "StoredLogin.h"
#include "korvia/studyservices/StudyIndexSets.h"

namespace korvia::dsxnet::test {
namespace {

class Enterprise : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        if (IsSkipped()) return;
        fs::path file = index_->root.path() / "enterprise.db";
        std::ofstream(platform::DataRoot() / "odbc.ini", std::ios::app)
            << "[" << kEnterpriseDataSource << "]\nDriver=SQLite3\nDatabase=" << file.string() << "\n";
        enterprise_ = std::make_unique<sitebase::CDatabase>();
        ASSERT_TRUE(enterprise_->OpenEx("DRIVER=SQLite3;Database=" + file.string()));
        sitebase::odbc::ExecuteScript(*enterprise_,
                                      "CREATE TABLE Device (DeviceID VARCHAR(64), AETitle VARCHAR(64), Description "
                                      "VARCHAR(255), Hostname VARCHAR(255), Port VARCHAR(16), Type VARCHAR(64), "
                                      "\"Default\" INTEGER, Deleted INTEGER, LastChangedTime TIMESTAMP, "
                                      "msrepl_tran_version VARCHAR(40));\n");
        ASSERT_TRUE(StoreLogin("sync", "pa;ss}word"));
        Module().lastUpdateTime = "12/30/1899 23:00:00";
    }
    void Device(const std::string& id, const std::string& host, int deleted = 0,
                const std::string& changed = "2024-06-01 10:00:00") {
        sitebase::odbc::Statement s(*enterprise_);
        s.Execute("DELETE FROM Device WHERE DeviceID = ?", {id});
        s.Execute("INSERT INTO Device VALUES (?, ?, ?, ?, '104', 'Server', 0, ?, ?, 'x')",
                  {id, "AE_" + id, "  Device " + id + "  ", host, std::int64_t{deleted}, changed});
    }
    void Server(const std::string& ae, const std::string& source, const std::string& deviceId = "") {
        studyservices::CServersSet set(index_->db.get());
        ASSERT_TRUE(set.Open(0, nullptr, 0));
        set.AddNew();
        set.m_AETitle = ae;
        set.m_Hostname = "h";
        set.m_Port = "1";
        set.m_Source = source;
        set.m_DeviceID = deviceId;
        set.m_Description = ae;
        ASSERT_TRUE(set.Update());
        set.Close();
    }
    std::string ServerText(const std::string& column, const std::string& deviceId) {
        return studyindex::test::One(*index_->db, "SELECT \"" + column + "\" FROM Server WHERE DeviceID = ?",
                                     {deviceId});
    }
    std::int64_t Servers(const std::string& source) {
        return studyindex::test::Count(*index_->db, "SELECT COUNT(*) FROM Server WHERE Source = ?", {source});
    }
    int Sync(int rows, bool incremental) {
        EXPECT_TRUE(OpenEnterpriseDatabase()) << EnterpriseDatabase().LastError();
        int changed = SyncDeviceList(rows, incremental);
        EnterpriseDatabase().Close();
        return changed;
    }
    std::unique_ptr<sitebase::CDatabase> enterprise_;
};

TEST_F(Enterprise, ARebuildKeepsLocalRowsAndReplacesRemoteOnes) {
    Server("MINE", "Local");
    Server("OLD", "Remote", "D9");
    EXPECT_EQ(Sync(1000, false), 0) << "an empty Device table changes nothing";
    EXPECT_EQ(Module().lastUpdateTime, "12/30/1899 23:00:00");
    DeleteRemoteServers();
    EXPECT_EQ(Servers("Remote"), 0);
    EXPECT_EQ(Servers("Local"), 1);

    Device("D1", "one.example");
    Device("D2", "two.example");
    Device("D3", "gone.example", 1);
    EXPECT_EQ(Sync(1000, false), 1);
    EXPECT_EQ(Servers("Remote"), 2) << "a deleted device without a row adds nothing";
    EXPECT_EQ(ServerText("Hostname", "D1"), "one.example");
    EXPECT_EQ(ServerText("Description", "D2"), "Device D2") << "texts come trimmed";
    EXPECT_NE(Module().lastUpdateTime, "12/30/1899 23:00:00");
}

TEST_F(Enterprise, IncrementalRunsCompareTimesAndKeepServerIds) {
    Device("D1", "one.example", 0, "2024-06-01 10:00:00");
    Device("D2", "two.example", 0, "2024-06-01 10:00:00");
    ASSERT_EQ(Sync(1000, false), 1);
    std::string id = ServerText("Server ID", "D1");
    // A time after the rows in the workstation's format; as text it would sort before them.
    Module().lastUpdateTime = "07/01/2024 08:00:00";
    EXPECT_EQ(Sync(1000, true), 0);
    Device("D1", "moved.example", 0, "2024-07-02 09:00:00");
    Device("D2", "two.example", 1, "2024-07-02 09:00:00");
    EXPECT_EQ(Sync(1000, true), 1);
    EXPECT_EQ(ServerText("Hostname", "D1"), "moved.example");
    EXPECT_EQ(ServerText("Server ID", "D1"), id);
    EXPECT_EQ(ServerText("Hostname", "D2"), "<no row>");
}

TEST_F(Enterprise, RowsBeyondOneFetchAreFetchedToo) {
    for (int i = 1; i <= 5; ++i) Device("D" + std::to_string(i), "h" + std::to_string(i));
    EXPECT_EQ(Sync(2, false), 1);
    EXPECT_EQ(Servers("Remote"), 5);
}

TEST_F(Enterprise, ThePageAsksAndAQueryRefreshesItsDevice) {
    Device("D1", "one.example");
    prompt_.answer = true;
    OnGetDeviceList();
    ASSERT_EQ(prompt_.asked.size(), 1u);
    EXPECT_EQ(Servers("Remote"), 1);

    Device("D1", "gone.example", 1, "2999-01-01 00:00:00");
    Module().autoUpdateDeviceList = 0;
    RefreshServerFromEnterprise("AE_D1");
    EXPECT_EQ(Servers("Remote"), 1) << "the setting is off";
    Module().autoUpdateDeviceList = 1;
    RefreshServerFromEnterprise("AE_D1");
    EXPECT_EQ(Servers("Remote"), 0);
    ASSERT_FALSE(prompt_.told.empty());
    EXPECT_NE(prompt_.told.back().find("no longer available"), std::string::npos);
}

TEST_F(Enterprise, TheStoredLoginNeedsItsPrivateKeyFile) {
    EXPECT_EQ(GetStoredLoginName().value_or(""), "sync");
    EXPECT_EQ(GetStoredPassword().value_or(""), "pa;ss}word");
    struct stat st {};
    ASSERT_EQ(::stat(LoginKeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto admin = platform::RegistryKey::Open(platform::Hive::LocalMachine, kAdminKey);
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->Get(kPasswordValue)->data.find("pa;ss}word"), std::string::npos) << "never in the clear";
    ::chmod(LoginKeyFile().c_str(), 0644);
    EXPECT_FALSE(GetStoredPassword()) << "a key others can read is not used";
    ::chmod(LoginKeyFile().c_str(), 0600);
    std::string damaged = admin->Get(kPasswordValue)->data;
    damaged.back() ^= 1;
    platform::RegistryKey::Create(platform::Hive::LocalMachine, kAdminKey)->SetBinary(kPasswordValue, damaged);
    EXPECT_FALSE(GetStoredPassword());
    EXPECT_EQ(KVDatabase::QuoteConnectValue("a;b}c"), "{a;b}}c}");
}

TEST_F(Enterprise, TheDataObjectBindsFetchesAndKeepsRowChanges) {
    Device("D1", "one.example");
    Device("D2", "two.example");
    sitebase::odbc::Statement(*enterprise_).Execute("UPDATE Device SET \"Default\" = NULL WHERE DeviceID = 'D2'");
    KVDatabase db;
    ASSERT_TRUE(db.OpenWithLogin(kEnterpriseDataSource, "u", "p", 5));
    EXPECT_FALSE(db.Open("DSN=x", 5)) << "already open";
    EXPECT_TRUE(db.TableExists("device"));
    EXPECT_TRUE(db.ColumnExists("HOSTNAME", "Device"));
    KVDataObject data("Device", "DeviceID", &db);
    data.BindAllFields();
    EXPECT_EQ(data.GetFieldCount(), 9) << "all columns but the replication one";
    data.SetSort("[Device].[DeviceID]");
    ASSERT_TRUE(data.Fetch(1));
    EXPECT_EQ(data.GetRowCount(), 1);
    EXPECT_EQ(data.GetRow(), 0);
    ASSERT_TRUE(data.Fetch(5));
    EXPECT_EQ(data.GetField("Description").AsString(), "Device D1");
    data.SetRow(1);
    EXPECT_TRUE(data.GetField("Default").IsNull());
    data.GetField("Hostname") = CVariant(std::string("changed"));
    data.SetRow(0);
    data.SetRow(1);
    EXPECT_EQ(data.GetField("Hostname").AsString(), "changed");
    data.SetFilter("[Device].[DeviceID] = ?", {std::string("nobody")});
    ASSERT_TRUE(data.Fetch(5));
    EXPECT_EQ(data.GetRowCount(), 0);
    EXPECT_EQ(data.GetRow(), -1);
    EXPECT_TRUE(data.GetField("DeviceID").IsNull());
    prompt_.told.clear();
    data.GetField("Nothing");
    ASSERT_EQ(prompt_.told.size(), 1u);
    EXPECT_NE(prompt_.told[0].find("Internal Error: field Nothing not bound"), std::string::npos);
    EXPECT_EQ(CVariant(std::int32_t{3}).AsString(), "") << "a cast is reported, silently here";
}

TEST_F(Enterprise, AFailedOpenNeverShowsThePassword) {
    KVDatabase db;
    EXPECT_FALSE(db.Open("DSN=nowhere_at_all;UID=u;PWD=secret42", 5));
    ASSERT_FALSE(prompt_.told.empty());
    EXPECT_NE(prompt_.told.back().find("SQL Exception:\n"), std::string::npos);
    EXPECT_EQ(prompt_.told.back().find("secret42"), std::string::npos) << prompt_.told.back();
}

}  // namespace
}  // namespace korvia::dsxnet::test
