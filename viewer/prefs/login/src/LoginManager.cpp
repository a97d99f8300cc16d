#include "korvia/viewer/login/LoginManager.h"

#include <algorithm>
#include <cctype>

#include "SessionCipher.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/TextResources.h"
#include <unistd.h>

namespace korvia::viewer::login {

namespace {

using platform::Hive;
using platform::KeyAccess;
using platform::RegistryKey;

// Each write rewrites the key's file and waits for the disk: a value the user's settings hold
// already (the name typed at every login, the keeper chosen) is not written again.
void SetChangedString(RegistryKey& key, std::string_view name, const std::string& value) {
    if (key.GetString(name) != value) key.SetString(name, value);
}

std::optional<RegistryKey> UserSettings() {
    if (auto key = RegistryKey::Create(Hive::CurrentUser, kUserSettingsKey)) return key;
    return RegistryKey::Open(Hive::CurrentUser, kUserSettingsKey, KeyAccess::Read);
}

bool AdminSwitch(const char* name) {
    auto key = RegistryKey::Open(Hive::LocalMachine, kAdminKey, KeyAccess::Read);
    if (!key) return false;
    auto value = key->GetDword(name);
    return value && *value != 0;
}

std::string Formatted(std::string text, const std::string& value) {
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// Destroys the gatekeepers of one login through the factory that made them.
struct KeeperList {
    CLoginObjectFactory& factory;
    std::vector<CGateKeeper*> keepers;
    ~KeeperList() {
        for (CGateKeeper* keeper : keepers) factory.DestroyGateKeeper(keeper);
    }
};

class PluginManagerSession : public LoginPluginSession {
public:
    CLoginObjectFactory* Factory() override { return manager_.Factory(); }

private:
    CLoginPluginManager manager_;
};

}  // namespace

std::string LoginText(unsigned id) {
    static const platform::TextTable table = platform::TextTable::Load("Login", platform::kFallbackLanguage);
    if (auto text = table.Find(id)) return *text;
    switch (id) {
        case kTextNameNotAllowed: return "This workstation does not allow the user name '%s'.";
        case kTextNoLoginPlugin: return "The login plug-in (SignOn) cannot be loaded from %s.";
        case kTextLoginRefused: return "Login failed: the user name or the password is not correct.";
        case kTextWrongUnlockPassword: return "The password is not correct.";
        default: return {};
    }
}

std::string NoLoginPluginText() { return Formatted(LoginText(kTextNoLoginPlugin), CLoginPluginManager::PluginPath()); }

CLoginPluginManager::CLoginPluginManager() { LoadPlugins(); }

CLoginPluginManager::~CLoginPluginManager() { UnloadAll(); }

std::string CLoginPluginManager::PluginPath() {
    // "Install Dir" when it is a REG_SZ, else the program's own installation.
    std::string folder;
    if (auto key = RegistryKey::Open(Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Settings"))
        if (auto value = key->Get("Install Dir"); value && value->type == platform::ValueType::String)
            folder = key->GetString("Install Dir").value_or("");
    if (folder.empty()) folder = platform::InstallDir().string();
    return folder + "/lib/" + korvia::login::kSignOnModule;
}

bool CLoginPluginManager::LoadPlugins() {
    factory_ = dynamic_cast<CLoginObjectFactory*>(LoadPlugin(PluginPath()));
    return factory_ != nullptr;
}

std::unique_ptr<LoginPluginSession> OpenLoginPlugin() { return std::make_unique<PluginManagerSession>(); }

CLoginManager::CLoginManager(Services services) : services_(std::move(services)) {
    password_ = EncipherForSession("");
    WriteLoggedInName();
}

CLoginManager::~CLoginManager() {
    Logout();
    korvia::login::ClearToken(token_);
}

bool CLoginManager::IsUserNameAllowed(const std::string& user) {
    std::string lowered = user;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered == "default" || lowered == "__auto" || lowered == "__limited") return false;
    // The name becomes the user's profile folder: it must be one plain folder name.
    if (user == "." || user == "..") return false;
    return std::none_of(user.begin(), user.end(), [](char c) {
        return c == '/' || c == '\\' || std::iscntrl(static_cast<unsigned char>(c));
    });
}

bool CLoginManager::IsAuthenticationBypassed() { return AdminSwitch("Bypass Authentication"); }

bool CLoginManager::IsLoginBypassedWhenAutomated() { return AdminSwitch("Bypass Login When Automated"); }

std::string CLoginManager::Computer() const {
    if (services_.computerName) return services_.computerName();
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

void CLoginManager::Audit(void (LoginAudit::*entry)(const std::string&), const std::string& user) {
    if (!services_.audit) return;
    try {
        (services_.audit->*entry)(user);
    } catch (const KorviaException& e) {
        if (services_.ui) services_.ui->ShowException(e, "CLoginManager::Audit");
    }
}

bool CLoginManager::RefuseName(const std::string& user) {
    if (IsUserNameAllowed(user)) return false;
    if (services_.ui) services_.ui->ShowError(Formatted(LoginText(kTextNameNotAllowed), user));
    Audit(&LoginAudit::LoginFailed, user);
    return true;
}

bool CLoginManager::LocalAccountCheck(CLoginObjectFactory& factory, const std::string& user,
                                      const std::string& password, LoginToken* token) {
    const std::string computer = Computer();
    KeeperList list{factory, {}};
    list.keepers.push_back(factory.CreateDomainGateKeeper(computer + " (this computer)", computer));
    return list.keepers.back() && factory.AuthenticateUser(list.keepers.back(), user, password, token);
}

bool CLoginManager::Authenticate(CLoginObjectFactory& factory, CGateKeeper* keeper, const std::string& user,
                                 const std::string& password, LoginToken* token) {
    // Bypassing authentication spares the choice of a login source, never the password: the
    // name and password are this computer's account.
    if (IsAuthenticationBypassed()) return LocalAccountCheck(factory, user, password, token);
    if (!keeper) return false;
    return factory.AuthenticateUser(keeper, user, password, token);
}

bool CLoginManager::Store(const std::string& user, const std::string& password, const LoginToken& token) {
    if (loggedIn_ && !Logout()) return false;
    loggedIn_ = true;
    user_ = user;
    password_ = EncipherForSession(password);
    korvia::login::ClearToken(token_);
    token_ = korvia::login::CopyToken(token);
    WriteLoggedInName();
    if (services_.audit) {
        try {
            services_.audit->LoggedIn(user);
        } catch (const KorviaException&) {
            // Nobody works unaudited: the login is undone and its failure reported.
            loggedIn_ = false;
            user_.clear();
            password_ = EncipherForSession("");
            korvia::login::ClearToken(token_);
            WriteLoggedInName();
            throw;
        }
    }
    return true;
}

bool CLoginManager::Login(const std::string& user, const std::string& password, CGateKeeper* keeper) {
    pluginMissing_ = false;
    if (user.empty() || RefuseName(user)) return false;
    auto session = services_.openPlugin();
    CLoginObjectFactory* factory = session ? session->Factory() : nullptr;
    if (!factory) {
        pluginMissing_ = true;
        return false;
    }
    if (services_.ui) services_.ui->SetWaitCursor(true);
    LoginToken token;
    bool done = false;
    try {
        done = Authenticate(*factory, keeper, user, password, &token) && Store(user, password, token);
    } catch (const KorviaException& e) {
        if (services_.ui) services_.ui->ShowException(e, "CLoginManager::Login");
    }
    korvia::login::ClearToken(token);
    if (services_.ui) services_.ui->SetWaitCursor(false);
    if (!done) Audit(&LoginAudit::LoginFailed, user);
    return done;
}

bool CLoginManager::Login(const std::string& user, const LoginToken& token, CGateKeeper* keeper) {
    pluginMissing_ = false;
    if (user.empty() || RefuseName(user)) return false;
    auto session = services_.openPlugin();
    CLoginObjectFactory* factory = session ? session->Factory() : nullptr;
    if (!factory) {
        pluginMissing_ = true;
        return false;
    }
    if (services_.ui) services_.ui->SetWaitCursor(true);
    bool done = false;
    try {
        bool accepted = false;
        if (IsAuthenticationBypassed()) {
            const std::string computer = Computer();
            KeeperList list{*factory, {factory->CreateDomainGateKeeper(computer + " (this computer)", computer)}};
            accepted = list.keepers[0] && factory->AuthenticateUserByToken(list.keepers[0], user, token);
        } else if (keeper) {
            accepted = factory->AuthenticateUserByToken(keeper, user, token);
        }
        done = accepted && Store(user, "", token);
    } catch (const KorviaException& e) {
        if (services_.ui) services_.ui->ShowException(e, "CLoginManager::Login");
    }
    if (services_.ui) services_.ui->SetWaitCursor(false);
    if (!done) Audit(&LoginAudit::LoginFailed, user);
    return done;
}

bool CLoginManager::LoginWithoutPassword(const std::string& user) {
    if (user != kAutomationUser) return false;
    try {
        return Store(user, "", LoginToken{});
    } catch (const KorviaException& e) {
        if (services_.ui) services_.ui->ShowException(e, "CLoginManager::LoginWithoutPassword");
        return false;
    }
}

bool CLoginManager::Logout() {
    if (loggedIn_) Audit(&LoginAudit::LoggedOut, user_);
    loggedIn_ = false;
    user_.clear();
    password_ = EncipherForSession("");
    korvia::login::ClearToken(token_);
    WriteLoggedInName();
    return true;
}

std::string CLoginManager::GetPassword() const { return DecipherForSession(password_); }

bool CLoginManager::CheckPassword(const std::string& typed) {
    if (!loggedIn_ || typed.empty()) return false;
    const std::string stored = GetPassword();
    if (!stored.empty()) return typed == stored;
    // A login that kept no password (a token, or a failed cipher): the account decides.
    auto session = services_.openPlugin();
    CLoginObjectFactory* factory = session ? session->Factory() : nullptr;
    if (!factory) return false;
    try {
        return LocalAccountCheck(*factory, user_, typed, nullptr);
    } catch (const KorviaException&) {
        return false;
    }
}

void CLoginManager::WriteLoggedInName() {
    if (auto key = UserSettings(); key && key->Access() == KeyAccess::ReadWrite)
        SetChangedString(*key, "Logged-In Username", user_);
}

bool CLoginManager::ShowLoginDialog(bool& exit) {
    exit = false;
    pluginMissing_ = false;
    if (services_.setProfileUserName) services_.setProfileUserName("");
    auto session = services_.openPlugin();
    CLoginObjectFactory* factory = session ? session->Factory() : nullptr;
    if (!factory) {
        pluginMissing_ = true;
        return false;
    }
    const bool bypassed = IsAuthenticationBypassed();
    auto settings = UserSettings();
    std::string user, rememberedKeeper;
    if (settings) {
        user = settings->GetString("Login Dialog Username").value_or("");
        rememberedKeeper = settings->GetString("Login Dialog Gatekeeper").value_or("");
    }

    KeeperList list{*factory, {}};
    auto add = [&](CGateKeeper* keeper) {
        if (!keeper) return;
        if (keeper->m_name == rememberedKeeper) keeper->m_default = 1;
        list.keepers.push_back(keeper);
    };
    if (services_.loginSources) {
        for (const LoginSourceRow& row : services_.loginSources()) {
            if (row.type == "DOMAIN") add(factory->CreateDomainGateKeeper(row.description, row.domainOrWebService));
            else if (row.type == "CARAVEL")
                add(factory->CreateCaravelGateKeeper(row.description, row.domainOrWebService));
        }
    }
    if (const std::string computer = Computer(); !computer.empty())
        add(factory->CreateDomainGateKeeper(computer + " (this computer)", computer));

    std::string password;
    CGateKeeper* chosen = nullptr;
    std::int32_t result = 0;
    const bool confirmed = factory->RunLoginDialog(&list.keepers, user, password, chosen, result, &dialogWindow_);
    dialogWindow_ = nullptr;
    if (!confirmed) {
        if (result == korvia::login::kLoginExit) exit = true;
        if (result == korvia::login::kLoginSettings && services_.ui) services_.ui->ShowLoginSettings();
        return false;
    }
    if (user.empty() || RefuseName(user)) return false;
    if (settings && settings->Access() == KeyAccess::ReadWrite) SetChangedString(*settings, "Login Dialog Username", user);
    lastTyped_ = user;

    if (!bypassed && !chosen) return false;
    if (!bypassed && settings && settings->Access() == KeyAccess::ReadWrite)
        SetChangedString(*settings, "Login Dialog Gatekeeper", chosen->m_name);
    if (services_.ui) services_.ui->SetWaitCursor(true);
    LoginToken token;
    bool done = false, refused = false;
    try {
        refused = !Authenticate(*factory, chosen, user, password, &token);
        done = !refused && Store(user, password, token);
    } catch (const KorviaException& e) {
        if (services_.ui) services_.ui->ShowException(e, "CLoginManager::Login");
    }
    korvia::login::ClearToken(token);
    if (services_.ui) services_.ui->SetWaitCursor(false);
    if (!done) Audit(&LoginAudit::LoginFailed, user);
    // The dialog comes back: the user is told why, not left with an emptied password field.
    if (refused && services_.ui) services_.ui->ShowError(LoginText(kTextLoginRefused));
    return done;
}

LoginLoopEnd RunLoginLoop(CLoginManager& manager, LoginLoopHost& host) {
    for (;;) {
        bool exit = false;
        if (manager.ShowLoginDialog(exit)) {
            try {
                host.AfterLogin(manager.GetUserName());
                return LoginLoopEnd::LoggedIn;
            } catch (const KorviaException& e) {
                host.ShowError(e.GetMessage());
                manager.Logout();
                continue;
            }
        }
        if (manager.PluginMissing()) {
            host.ShowError(NoLoginPluginText());
            return LoginLoopEnd::Exit;
        }
        if (exit && host.MayExit()) return LoginLoopEnd::Exit;
    }
}

}  // namespace korvia::viewer::login
