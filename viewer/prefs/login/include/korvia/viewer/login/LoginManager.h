// The viewer's one login manager: who is logged in, through which login plug-in gatekeeper,
// with the password of the last login kept enciphered in memory for the workstation lock.
// Not thread-safe: the user-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvia/login/LoginPlugin.h"
#include "korvia/viewer/PluginManager.h"

namespace korvia::viewer::login {

using korvia::login::CGateKeeper;
using korvia::login::CLoginObjectFactory;
using korvia::login::LoginToken;

inline constexpr const char* kUserSettingsKey = "Software\\Korvia Medical\\Korvia\\Settings";
inline constexpr const char* kAdminKey = "Software\\Korvia Medical\\Korvia\\Admin";

// Loads SignOn.so from the Install Dir's lib folder for one operation.
class CLoginPluginManager : public CPluginManager {
public:
    CLoginPluginManager();
    ~CLoginPluginManager() override;
    bool LoadPlugins() override;
    CLoginObjectFactory* Factory() const { return factory_; }
    // <Install Dir>/lib/SignOn.so, the Install Dir from the key store, else the program's.
    static std::string PluginPath();

private:
    CLoginObjectFactory* factory_ = nullptr;
};

// One loaded plug-in for the length of one operation.
class LoginPluginSession {
public:
    virtual ~LoginPluginSession() = default;
    virtual CLoginObjectFactory* Factory() = 0;  // null: no plug-in
};
using LoginPluginOpener = std::function<std::unique_ptr<LoginPluginSession>()>;
std::unique_ptr<LoginPluginSession> OpenLoginPlugin();

// What the login shows the user.
class LoginUi {
public:
    virtual ~LoginUi() = default;
    virtual void ShowError(const std::string& text) = 0;
    virtual void ShowException(const KorviaException& e, const std::string& context) = 0;
    virtual void ShowLoginSettings() = 0;
    virtual void SetWaitCursor(bool) {}
};

// Where logins, failed logins, logouts and locks are audited.
class LoginAudit {
public:
    virtual ~LoginAudit() = default;
    virtual void LoggedIn(const std::string& user) = 0;
    virtual void LoginFailed(const std::string& user) = 0;
    virtual void LoggedOut(const std::string& user) = 0;
    virtual void Locked(const std::string& user) = 0;
    virtual void Unlocked(const std::string& user) = 0;
    virtual void UnlockFailed(const std::string& user) = 0;
};

// A row of the [Login] table.
struct LoginSourceRow {
    std::string description;
    std::string domainOrWebService;
    std::string type;  // "DOMAIN" or "CARAVEL"
    bool operator==(const LoginSourceRow&) const = default;
};

// The texts of the login's messages (the "Login" text table, English built in).
std::string LoginText(unsigned id);
inline constexpr unsigned kTextNameNotAllowed = 288;
inline constexpr unsigned kTextNoLoginPlugin = 289;
inline constexpr unsigned kTextLoginRefused = 290;
inline constexpr unsigned kTextWrongUnlockPassword = 515;
// Text 289 with the place the login plug-in was looked for.
std::string NoLoginPluginText();

struct LoginServices {
    LoginPluginOpener openPlugin = OpenLoginPlugin;
    LoginUi* ui = nullptr;
    LoginAudit* audit = nullptr;
    std::function<std::vector<LoginSourceRow>()> loginSources;  // the [Login] table; none: no rows
    std::function<std::string()> computerName;                  // none: the host name
    std::function<void(const std::string&)> setProfileUserName;  // the profile folder in use
};

class CLoginManager {
public:
    using Services = LoginServices;

    CLoginManager() : CLoginManager(Services{}) {}
    explicit CLoginManager(Services services);
    ~CLoginManager();
    CLoginManager(const CLoginManager&) = delete;
    CLoginManager& operator=(const CLoginManager&) = delete;

    bool Login(const std::string& user, const std::string& password, CGateKeeper* keeper);
    bool Login(const std::string& user, const LoginToken& token, CGateKeeper* keeper);
    // The system's own automation user ("__auto") only: no person logs in without a password.
    bool LoginWithoutPassword(const std::string& user);
    static constexpr const char* kAutomationUser = "__auto";
    // The interactive login; `exit` is set when the user asked to leave the program.
    bool ShowLoginDialog(bool& exit);
    bool Logout();

    bool IsLoggedIn() const { return loggedIn_; }
    std::string GetUserName() const { return user_; }
    std::string GetPassword() const;  // deciphered; empty when none
    const LoginToken& GetToken() const { return token_; }
    // The last name typed at the login dialog (the options page offers it as a profile).
    const std::string& LastTypedUserName() const { return lastTyped_; }
    // True when the last operation found no login plug-in.
    bool PluginMissing() const { return pluginMissing_; }
    void* LoginDialogWindow() const { return dialogWindow_; }

    // Whether `typed` is the logged-in user's password: the one of the last password login, or,
    // after a login that kept none, as this computer's account checks it. Empty never is.
    bool CheckPassword(const std::string& typed);

    static bool IsUserNameAllowed(const std::string& user);
    static bool IsAuthenticationBypassed();
    static bool IsLoginBypassedWhenAutomated();

private:
    bool Authenticate(CLoginObjectFactory& factory, CGateKeeper* keeper, const std::string& user,
                      const std::string& password, LoginToken* token);
    bool LocalAccountCheck(CLoginObjectFactory& factory, const std::string& user, const std::string& password,
                           LoginToken* token);
    bool Store(const std::string& user, const std::string& password, const LoginToken& token);
    bool RefuseName(const std::string& user);
    void Audit(void (LoginAudit::*entry)(const std::string&), const std::string& user);
    void WriteLoggedInName();
    std::string Computer() const;

    Services services_;
    bool loggedIn_ = false;
    std::string user_;
    std::string password_;  // enciphered
    LoginToken token_;
    std::string lastTyped_;
    bool pluginMissing_ = false;
    void* dialogWindow_ = nullptr;
};

// The frame's login loop: asks until somebody is logged in and the after-login work (audit,
// profile) went through, or the user leaves. Without a login plug-in it tells the user once
// and leaves instead of asking again and again.
class LoginLoopHost {
public:
    virtual ~LoginLoopHost() = default;
    virtual void AfterLogin(const std::string& user) = 0;  // throws KorviaException to refuse
    virtual bool MayExit() = 0;
    virtual void ShowError(const std::string& text) = 0;
};
enum class LoginLoopEnd { LoggedIn, Exit };
LoginLoopEnd RunLoginLoop(CLoginManager& manager, LoginLoopHost& host);

}  // namespace korvia::viewer::login
