// The login options: the timeout box, the limited review bits, the login sources with their
// commands, saving the Admin values and the database login, and the temporary file clean-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FakeLogin.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/login/LoginOptions.h"
#include "korvia/viewer/login/StoredDatabaseLogin.h"

namespace korvia::viewer::login {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using platform::RegistryKey;

// Tests the logic behind the login option pages without any widgets: text and bit conversions, the
// sources model over a table in memory, the options model over a temporary registry, and the
// clean-up on a real folder tree. The models talk to the user through Questions, whose answers a
// test sets beforehand and whose recorded messages it reads afterwards. The save tests follow the
// page's own order: load the values, edit them, save, then read the store.
TEST(LoginOptions, TheTimeoutBoxKeepsOneToSixtyMinutes) {
    // Values below the range and text that is no number become "1", values above it become "60".
    const std::pair<const char*, const char*> cases[] = {{"0", "1"},  {"75", "60"}, {"abc", "1"},
                                                         {"-3", "1"}, {"1", "1"},   {"60", "60"}, {"25", "25"}};
    for (auto [typed, shown] : cases) EXPECT_EQ(ClampTimeoutText(typed), shown) << typed;
    // The argument is in seconds and part minutes are dropped: 90 / 60 gives 1.
    EXPECT_EQ(MinutesText(90), "1");
    EXPECT_EQ(MinutesText(600), "10");
}

TEST(LoginOptions, LimitedReviewBitsFollowTheBoxes) {
    // Box i is bit i, so the first and the last box give 1 + 32 = 33. In the other direction 62 is
    // 2 + 4 + 8 + 16 + 32, every box but the first.
    EXPECT_EQ(LimitedReviewMask({true, false, false, false, false, true}), 33u);
    EXPECT_EQ(LimitedReviewFromMask(62), (LimitedReviewBoxes{false, true, true, true, true, true}));
}

// Keys come from a counter and are not reused after Remove, so a key the model still holds cannot
// come to mean a newer row.
struct MemoryTable : LoginSourceTable {
    std::vector<LoginSourceEntry> rows;
    std::int32_t next = 1;
    std::optional<std::vector<LoginSourceEntry>> Rows() override { return rows; }
    bool Add(const LoginSourceRow& row) override {
        rows.push_back({next++, row});
        return true;
    }
    // An unknown key changes nothing and still reports success.
    bool Replace(std::int32_t key, const LoginSourceRow& row) override {
        for (auto& entry : rows)
            if (entry.key == key) entry.row = row;
        return true;
    }
    bool Remove(std::int32_t key) override {
        std::erase_if(rows, [&](const LoginSourceEntry& e) { return e.key == key; });
        return true;
    }
};

struct Questions : LoginUiQuestions {
    std::vector<std::string> messages, exceptions;
    bool yes = true;
    std::optional<std::pair<std::string, std::string>> credentials;
    void Message(const std::string& text) override { messages.push_back(text); }
    bool AskYesNo(const std::string&) override { return yes; }
    std::optional<std::pair<std::string, std::string>> AskCredentials() override { return credentials; }
    // Records the context and the message and drops the middle argument, so tests compare strings
    // of the form "context: message".
    void ShowException(const std::string& message, const std::string&, const std::string& context) override {
        exceptions.push_back(context + ": " + message);
    }
};

TEST(LoginSources, AddUpdateAndDeleteTheListedEntry) {
    MemoryTable table;
    Questions ui;
    test::FakeFactory factory;
    LoginSourcesModel model(table, ui, [&] { return std::make_unique<test::FakeSession>(&factory); });
    model.Fill();
    // The table is empty, so there is no entry for the commands to act on.
    EXPECT_FALSE(model.EntryCommandsEnabled());
    model.description = "Site";
    model.Add();
    EXPECT_EQ(ui.messages, std::vector<std::string>{"All fields must be completed."});
    EXPECT_TRUE(table.rows.empty());
    model.domain = "SITE";
    // The type was not set by the test; the model starts with "DOMAIN", as the selection further
    // down shows, so this entry is complete.
    model.Add();
    model.Add();
    EXPECT_EQ(table.rows.size(), 1u) << "an identical entry is not added twice";
    model.description = "Web";
    model.domain.clear();
    model.type = "CARAVEL";
    EXPECT_TRUE(model.BrowseEnabled());
    // The surrounding spaces are trimmed and "?wsdl" is appended to the chosen path.
    model.Browsed("  /srv/login/authentication.asmx ");
    EXPECT_EQ(model.domain, "/srv/login/authentication.asmx?wsdl");
    model.Add();
    ASSERT_EQ(table.rows.size(), 2u);
    // The entry just added becomes the selected one.
    EXPECT_EQ(model.Selected(), 1);

    model.Select(0);
    EXPECT_EQ(model.type, "DOMAIN");
    model.domain = "SITE2";
    model.Update();
    EXPECT_EQ(table.rows[0].row.domainOrWebService, "SITE2");

    // Edited fields after selecting do not redirect the delete to another row.
    model.Select(0);
    model.description = "Web";
    model.domain = "/srv/login/authentication.asmx?wsdl";
    model.type = "CARAVEL";
    // A "no" to the question must leave both rows in place before the same delete is tried with
    // "yes".
    ui.yes = false;
    model.Delete();
    EXPECT_EQ(table.rows.size(), 2u);
    ui.yes = true;
    model.Delete();
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].row.description, "Web") << "the listed entry went, not the typed one";
}

TEST(LoginSources, TestsAnEntryThroughThePlugin) {
    MemoryTable table;
    Questions ui;
    test::FakeFactory factory;
    // A new session is made for each test run over the one factory, so the gatekeepers of all runs
    // are counted together.
    LoginSourcesModel model(table, ui, [&] { return std::make_unique<test::FakeSession>(&factory); });
    model.description = "Site";
    model.domain = "SITE";
    ui.credentials = {{"alice", "Secret-1"}};
    model.Test();
    EXPECT_EQ(model.testResult, "Verifying...successful.");
    ui.credentials = {{"alice", ""}};
    model.Test();
    EXPECT_EQ(model.testResult, "Verifying...failed.");
    // An exception has to end in both a shown report and a "failed" result, so the text does not
    // stop at "Verifying...".
    test::FakeKeeper::throwing = true;
    ui.credentials = {{"alice", "Secret-1"}};
    model.Test();
    test::FakeKeeper::throwing = false;
    EXPECT_EQ(model.testResult, "Verifying...failed.");
    EXPECT_EQ(ui.exceptions, std::vector<std::string>{"CLoginManager::Login: User authentication failed."});
    // Still zero after the throwing run, so the gatekeeper is destroyed on that path as well.
    EXPECT_EQ(test::FakeFactory::alive, 0);
}

TEST(LoginOptionsSave, WritesTheAdminValuesAndTheDatabaseLogin) {
    korvia::test::TempRoot root;
    // The key exists but holds no values, so Load has to supply its defaults.
    RegistryKey::Create(Hive::LocalMachine, kAdminKey);
    Questions ui;
    int reinit = 0, reload = 0;
    LoginOptionsModel page(ui, "CLoginPage", {[&] { ++reinit; }, [&] { ++reload; }});
    LoginOptionsValues values = page.Load(true);
    EXPECT_EQ(values.timeoutMinutes, "10") << "nothing stored: the 600 seconds the frame locks after";
    EXPECT_EQ(values.limited, LimitedReviewFromMask(62));
    EXPECT_TRUE(values.auditOn) << "missing audit settings count as on";
    EXPECT_EQ(ui.exceptions.size(), 1u);
    // The name given to the model's constructor is used as the prefix of the report's context.
    EXPECT_NE(ui.exceptions[0].find("CLoginPage::SaveAuditSettings"), std::string::npos);

    values.timeoutMinutes = "75";
    values.auditOn = false;
    values.auditPort = "1234";
    values.databaseLoginName = "reader";
    values.databasePassword = "one";
    values.databasePasswordAgain = "two";
    page.Save(values);
    // Two different passwords hold back only the database login, name included. The timeout (75
    // limited to 60 minutes, 3600 seconds) and the audit port are saved, and both callbacks run
    // once.
    EXPECT_EQ(ui.messages, std::vector<std::string>{"password does not match"});
    EXPECT_FALSE(ReadDatabaseLoginName());
    EXPECT_EQ(ReadAdminDword("Login Timeout Period"), 3600u);
    EXPECT_EQ(reinit, 1);
    EXPECT_EQ(reload, 1);
    EXPECT_EQ(audit::AuditSettings::GetAuditorPort(), "1234");

    values.databasePassword = values.databasePasswordAgain = "pw";
    page.Save(values);
    EXPECT_EQ(ReadDatabasePassword(), "pw");
    EXPECT_EQ(ReadDatabaseLoginName(), "reader");
    LoginOptionsValues again = page.Load(true);
    // The password box comes back empty, so this flag is how the page learns that a login is
    // stored.
    EXPECT_TRUE(again.hasDatabaseLogin);
    EXPECT_EQ(again.databasePassword, "") << "the stored password is never put back into the boxes";
    page.Save(again);
    EXPECT_EQ(ReadDatabasePassword(), "pw") << "empty boxes keep the stored password";
}

TEST(LoginOptionsSave, ABypassBoxFallsBackWhenItCannotBeWritten) {
    korvia::test::TempRoot root;
    Questions ui;
    LoginOptionsModel dialog(ui, "CLoginSettingsDlg", {});
    // The return value is the state the box should show, so a failed write of true gives false.
    // The setter does not create the key itself.
    EXPECT_FALSE(dialog.SetBypassAuthentication(true)) << "no Admin key to write";
    RegistryKey::Create(Hive::LocalMachine, kAdminKey);
    EXPECT_TRUE(dialog.SetBypassAuthentication(true));
    EXPECT_TRUE(CLoginManager::IsAuthenticationBypassed());
    EXPECT_TRUE(dialog.SetBypassLoginWhenAutomated(true));
    EXPECT_TRUE(CLoginManager::IsLoginBypassedWhenAutomated());
}

TEST(TemporaryFiles, CleanUpStaysInsideTheTempFolder) {
    korvia::test::TempRoot root;
    const fs::path storage = root.path() / "images";
    const fs::path outside = root.path() / "outside";
    fs::create_directories(storage / "Temp" / "sub");
    fs::create_directories(outside);
    auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };
    // One file to remove, one with another extension to keep, and a subfolder that becomes empty
    // once its single file is gone.
    touch(storage / "Temp" / "a.tmp");
    touch(storage / "Temp" / "keep.dcm");
    touch(storage / "Temp" / "sub" / "b.tmp");
    touch(outside / "precious.tmp");
    // The link sits inside Temp but leads out of it, so a walk that followed it would reach
    // precious.tmp.
    fs::create_directory_symlink(outside, storage / "Temp" / "link");
    // The argument is the storage folder; the clean-up works in the Temp folder below it.
    CleanTemporaryFiles(storage.string());
    EXPECT_FALSE(fs::exists(storage / "Temp" / "a.tmp"));
    EXPECT_TRUE(fs::exists(storage / "Temp" / "keep.dcm"));
    EXPECT_FALSE(fs::exists(storage / "Temp" / "sub")) << "emptied folders go";
    EXPECT_TRUE(fs::exists(outside / "precious.tmp")) << "a link is not followed";
}

}  // namespace
}  // namespace korvia::viewer::login
