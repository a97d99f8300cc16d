// The login manager: names, the bypass switch, logins replacing logins, tokens, the
// interactive login and the frame's login loop, over a fake plug-in; and a real password
// login through SignOn.so and the test PAM service.
#include <gtest/gtest.h>

#include "FakeLogin.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"

namespace korvia::viewer::login {
namespace {

using namespace test;
using platform::Hive;
using platform::RegistryKey;

// Drives CLoginManager over fakes for the plug-in factory, the UI and the audit log, and checks
// what a login attempt leaves behind: its return value, the name in the registry, the audit
// entries and the errors shown. The fixture hands the manager pointers to its own fakes, and a
// test sets `factory.script` before a dialog login to decide how the fake dialog ends. Cases that
// need other services build a second manager. The last case replaces the fake factory with the
// real plug-in and uses this computer's host name as the domain.
std::string LoggedInName() {
    // A missing value reads as "?", so a test that expects "" shows that an empty name was really
    // written.
    return RegistryKey::Open(Hive::CurrentUser, kUserSettingsKey)->GetString("Logged-In Username").value_or("?");
}
void SetAdmin(const char* name, std::uint32_t value) {
    // Create rather than Open, because a fresh temporary root need not hold the Admin key yet.
    RegistryKey::Create(Hive::LocalMachine, kAdminKey)->SetDword(name, value);
}

// Member order matters. The root must be in place before the manager is built, and the manager
// holds pointers to the factory, the UI and the audit log, so it is declared after them and
// destroyed before them.
class LoginManagerTest : public ::testing::Test {
protected:
    korvia::test::TempRoot root;
    FakeFactory factory;
    RecordingUi ui;
    RecordingAudit audit;
    CLoginManager manager{FakeServices(&factory, &ui, &audit)};
    FakeKeeper domain{"Site", "SITE", "DOMAIN"};
};

// Case is ignored, and "Default" has to match as a whole: "DEFAULT" is refused while "Defaults"
// passes. A dot inside a name is fine, but "." and ".." alone are refused, as is a slash of either
// kind.
TEST(UserNames, ReservedAndPathLikeNamesAreRefused) {
    struct Case {
        const char* name;
        bool allowed;
    } cases[] = {{"Default", false}, {"DEFAULT", false}, {"__auto", false}, {"__Auto", false},
                 {"__LIMITED", false}, {"Defaults", true},  {"alice", true},   {"..", false},
                 {"a/b", false},     {"a\\b", false},    {".", false},       {"a.b", true}};
    for (const Case& c : cases) EXPECT_EQ(CLoginManager::IsUserNameAllowed(c.name), c.allowed) << c.name;
}

TEST_F(LoginManagerTest, AReservedNameIsToldAndAudited) {
    EXPECT_FALSE(manager.Login("__Auto", "x", &domain));
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_NE(ui.errors[0].find("'__Auto'"), std::string::npos) << ui.errors[0];
    EXPECT_EQ(audit.entries, std::vector<std::string>{"failed __Auto"});
    EXPECT_FALSE(manager.Login("", "x", &domain));
    // The count is still the one error of the first attempt, as the recorder is not cleared in
    // between.
    EXPECT_EQ(ui.errors.size(), 1u) << "an empty name fails silently";
}

TEST_F(LoginManagerTest, ASecondLoginLogsTheFirstOut) {
    EXPECT_EQ(LoggedInName(), "");
    ASSERT_TRUE(manager.Login("alice", "Secret-1", &domain));
    EXPECT_EQ(LoggedInName(), "alice");
    EXPECT_EQ(manager.GetPassword(), "Secret-1");
    ASSERT_TRUE(manager.Login("bob", "hunter2", &domain));
    EXPECT_EQ(manager.GetUserName(), "bob");
    EXPECT_EQ(LoggedInName(), "bob");
    // The password is checked before the current user is logged out; otherwise bob would be gone
    // here and "out bob" would stand in the audit list.
    EXPECT_FALSE(manager.Login("bob", "wrong", &domain));
    EXPECT_EQ(manager.GetUserName(), "bob") << "a refused login changes nothing";
    EXPECT_EQ(audit.entries, (std::vector<std::string>{"in alice", "out alice", "in bob", "failed bob"}));
    manager.Logout();
    EXPECT_EQ(LoggedInName(), "");
    EXPECT_EQ(manager.GetPassword(), "");
    EXPECT_FALSE(manager.Login("alice", "Secret-1", nullptr)) << "no gatekeeper, no login";
}

TEST_F(LoginManagerTest, BypassSparesTheSourceButNeverThePassword) {
    SetAdmin("Bypass Authentication", 1);
    // The bypass replaces the missing gatekeeper with this computer's own check, so a wrong pair
    // and an empty password still fail.
    EXPECT_FALSE(manager.Login("mallory", "anything", nullptr)) << "no name logs in by itself";
    EXPECT_FALSE(manager.Login("alice", "", nullptr));
    ASSERT_TRUE(manager.Login("alice", "Secret-1", nullptr)) << "this computer's account, no source chosen";
    EXPECT_EQ(manager.GetPassword(), "Secret-1");
    // The same manager now refuses a pair that is correct elsewhere in these tests, so the switch
    // is read at login and not kept from construction.
    SetAdmin("Bypass Authentication", 0);
    EXPECT_FALSE(manager.Login("bob", "hunter2", nullptr));
}

TEST_F(LoginManagerTest, ATokenLoginKeepsACopyOfTheTokenAndNoPassword) {
    static const char text[] = "issued";
    // For a text token the value is the address of a C string cast to an integer, so the buffer
    // must live through the call.
    LoginToken given{korvia::login::kTokenText, reinterpret_cast<std::uintptr_t>(text)};
    ASSERT_TRUE(manager.Login("alice", given, &domain));
    EXPECT_EQ(manager.GetPassword(), "");
    ASSERT_EQ(manager.GetToken().kind, korvia::login::kTokenText);
    // Different addresses here and equal text on the next line together prove a deep copy.
    EXPECT_NE(manager.GetToken().value, given.value) << "the manager owns its copy";
    EXPECT_STREQ(reinterpret_cast<const char*>(manager.GetToken().value), "issued");
    static const char forged[] = "forged";
    EXPECT_FALSE(manager.Login("bob", LoginToken{kTokenText, reinterpret_cast<std::uintptr_t>(forged)}, &domain));
    manager.Logout();
    EXPECT_EQ(manager.GetToken().value, 0u);
}

TEST_F(LoginManagerTest, OnlyTheAutomationUserLogsInWithoutAPassword) {
    EXPECT_FALSE(manager.LoginWithoutPassword("alice"));
    EXPECT_FALSE(manager.LoginWithoutPassword(""));
    // The ordinary Login refuses this reserved name, so the two ways in do not overlap.
    ASSERT_TRUE(manager.LoginWithoutPassword("__auto"));
    EXPECT_EQ(LoggedInName(), "__auto");
    EXPECT_EQ(manager.GetPassword(), "");
    // The stored password is empty too, so a plain comparison would match; CheckPassword has to
    // rule that out.
    EXPECT_FALSE(manager.CheckPassword("")) << "and an empty password does not unlock it";
}

TEST_F(LoginManagerTest, AGatekeeperExceptionIsShownAndFailsTheLogin) {
    // The flag is static and shared by every FakeKeeper. It is reset right after the call, with an
    // EXPECT in between, since a failing ASSERT would return early and leave it set for later
    // tests.
    FakeKeeper::throwing = true;
    EXPECT_FALSE(manager.Login("alice", "Secret-1", &domain));
    FakeKeeper::throwing = false;
    EXPECT_EQ(ui.exceptions, std::vector<std::string>{"CLoginManager::Login: User authentication failed."});
    EXPECT_FALSE(manager.IsLoggedIn());
}

TEST_F(LoginManagerTest, TheInteractiveLoginOffersTheTableThenThisComputer) {
    auto services = FakeServices(&factory, &ui, &audit);
    services.loginSources = [] {
        return std::vector<LoginSourceRow>{{"Site", "SITE", "DOMAIN"},
                                           {"Lower", "LOW", "domain"},
                                           {"Web", "http://127.0.0.1/a.asmx?wsdl", "CARAVEL"}};
    };
    // Starts as "old" so that the empty string checked below proves the callback ran.
    std::string profile = "old";
    services.setProfileUserName = [&](const std::string& name) { profile = name; };
    CLoginManager interactive(std::move(services));
    // The remembered source differs from the one the script chooses, so preselecting the old one
    // and storing the new one can be told apart.
    RegistryKey::Create(Hive::CurrentUser, kUserSettingsKey)->SetString("Login Dialog Gatekeeper", "ws01 (this computer)");
    factory.script.choose = "Site";
    // Starts as true so that the false below must come from the dialog call.
    bool exit = true;
    ASSERT_TRUE(interactive.ShowLoginDialog(exit));
    EXPECT_FALSE(exit);
    EXPECT_EQ(profile, "");
    // The row typed "domain" in lower case is left out, so the type is compared with regard to
    // case. This computer follows the table's rows.
    EXPECT_EQ(factory.shown, (std::vector<std::string>{"Site", "Web", "ws01 (this computer)"}));
    EXPECT_EQ(factory.preselected, std::vector<std::string>{"ws01 (this computer)"});
    EXPECT_TRUE(factory.sawWindow);
    EXPECT_EQ(interactive.LoginDialogWindow(), nullptr);
    EXPECT_EQ(FakeFactory::alive, 0) << "every gatekeeper destroyed through the factory";
    auto settings = RegistryKey::Open(Hive::CurrentUser, kUserSettingsKey);
    EXPECT_EQ(settings->GetString("Login Dialog Username"), "alice");
    EXPECT_EQ(settings->GetString("Login Dialog Gatekeeper"), "Site");
    EXPECT_EQ(interactive.LastTypedUserName(), "alice");

    interactive.Logout();
    factory.script = {false, 0};
    ASSERT_FALSE(interactive.ShowLoginDialog(exit));
    EXPECT_EQ(factory.offeredUser, "alice") << "the last typed name comes first";
}

TEST_F(LoginManagerTest, TheDialogsOtherWaysOut) {
    bool exit = false;
    factory.script = {false, korvia::login::kLoginExit};
    EXPECT_FALSE(manager.ShowLoginDialog(exit));
    EXPECT_TRUE(exit);
    // `exit` is still true from the call above, so this also checks that the settings way out
    // clears it.
    factory.script = {false, korvia::login::kLoginSettings};
    EXPECT_FALSE(manager.ShowLoginDialog(exit));
    EXPECT_FALSE(exit);
    EXPECT_EQ(ui.settingsShown, 1);
    factory.script = DialogScript{};  // confirmed without a source
    EXPECT_FALSE(manager.ShowLoginDialog(exit));
    SetAdmin("Bypass Authentication", 1);
    EXPECT_TRUE(manager.ShowLoginDialog(exit)) << "bypassed: this computer checks the password";
    EXPECT_TRUE(ui.errors.empty());
    factory.script.password = "wrong";
    EXPECT_FALSE(manager.ShowLoginDialog(exit));
    // A refused password must not look like a missing plug-in, because the login loop gives up on
    // the latter.
    EXPECT_FALSE(manager.PluginMissing());
    EXPECT_EQ(ui.errors, std::vector<std::string>{LoginText(kTextLoginRefused)}) << "a refused password is told";
}

// The first `refusals` calls of AfterLogin throw. With refusals = 1, call 1 throws (1 <= 1) and
// call 2 passes (2 > 1).
struct LoopHost : LoginLoopHost {
    int afterLogins = 0, refusals = 0, exitAsked = 0;
    std::vector<std::string> errors;
    void AfterLogin(const std::string&) override {
        if (++afterLogins <= refusals) throw KorviaException("Failed to load the profile.");
    }
    // Agrees to the exit and counts the question in one step, since the count is at least 1 after
    // the increment.
    bool MayExit() override { return ++exitAsked > 0; }
    void ShowError(const std::string& text) override { errors.push_back(text); }
};

TEST_F(LoginManagerTest, TheLoginLoopEndsWhenThereIsNoPlugin) {
    CLoginManager orphan(FakeServices(nullptr, &ui, &audit));
    LoopHost host;
    // Without a factory no dialog can succeed, so a loop that simply retried after a failure would
    // not end.
    EXPECT_EQ(RunLoginLoop(orphan, host), LoginLoopEnd::Exit) << "told once, not asked again and again";
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find(CLoginPluginManager::PluginPath()), std::string::npos)
        << "the message names where the plug-in was looked for: " << host.errors[0];
    EXPECT_TRUE(orphan.PluginMissing());
}

TEST_F(LoginManagerTest, TheLoginLoopLogsOutWhenTheAfterLoginWorkFails) {
    factory.script.choose = "ws01 (this computer)";
    LoopHost host;
    host.refusals = 1;
    // Round one logs in, AfterLogin throws, and the loop shows the text and logs out. Round two
    // uses the same script and passes, which gives the in, out, in sequence below.
    EXPECT_EQ(RunLoginLoop(manager, host), LoginLoopEnd::LoggedIn);
    EXPECT_EQ(host.afterLogins, 2);
    EXPECT_EQ(host.errors, std::vector<std::string>{"Failed to load the profile."});
    EXPECT_EQ(audit.entries, (std::vector<std::string>{"in alice", "out alice", "in alice"}));
    manager.Logout();
    factory.script = {false, korvia::login::kLoginExit};
    EXPECT_EQ(RunLoginLoop(manager, host), LoginLoopEnd::Exit);
}

struct ThrowingAudit : RecordingAudit {
    void LoggedIn(const std::string&) override { throw KorviaException("Failed to log audit event."); }
};

TEST_F(LoginManagerTest, NobodyIsLoggedInWhoseLoginCannotBeAudited) {
    ThrowingAudit failing;
    CLoginManager strict(FakeServices(&factory, &ui, &failing));
    // The credentials are right, so the failure comes from the audit call alone, and the name in
    // the registry must end up empty again.
    EXPECT_FALSE(strict.Login("alice", "Secret-1", &domain));
    EXPECT_FALSE(strict.IsLoggedIn());
    EXPECT_EQ(LoggedInName(), "");
}

TEST(RealPlugin, APasswordLoginThroughSignOnAndPam) {
    korvia::test::TempRoot root;
    RecordingAudit audit;
    CLoginManager::Services services;
    services.audit = &audit;
    CLoginManager manager(services);
    CLoginPluginManager plugin;
    ASSERT_NE(plugin.Factory(), nullptr) << CLoginPluginManager::PluginPath();
    // Zeroed, with one byte held back in the call, so the name stays terminated even if it is cut
    // short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    CGateKeeper* local = plugin.Factory()->CreateDomainGateKeeper("here", host);
    EXPECT_FALSE(manager.Login("alice", "secret-1", local));
    EXPECT_TRUE(manager.Login("alice", "Secret-1", local));
    EXPECT_EQ(manager.GetToken().kind, korvia::login::kTokenLocalAccount);
    EXPECT_TRUE(manager.CheckPassword("Secret-1"));
    // Copied first, because the next login logs alice out, and a logout resets the manager's own
    // token.
    LoginToken token = korvia::login::CopyToken(manager.GetToken());
    EXPECT_TRUE(manager.Login("alice", token, local)) << "the token of this login";
    EXPECT_EQ(manager.GetPassword(), "");
    EXPECT_TRUE(manager.CheckPassword("Secret-1")) << "no stored password: the account decides";
    EXPECT_FALSE(manager.CheckPassword(""));
    EXPECT_FALSE(manager.CheckPassword("wrong"));
    // The copy belongs to the test, so the test clears it.
    korvia::login::ClearToken(token);
    plugin.Factory()->DestroyGateKeeper(local);
    // The CheckPassword calls add no entries. "out alice" comes from the token login replacing the
    // password login.
    EXPECT_EQ(audit.entries, (std::vector<std::string>{"failed alice", "in alice", "out alice", "in alice"}));
}

}  // namespace
}  // namespace korvia::viewer::login
