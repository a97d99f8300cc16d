// A login plug-in factory in the test's own process: gatekeepers that know a fixed table of
// accounts and tokens, and a login dialog the test scripts.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/login/LoginManager.h"

namespace korvia::viewer::login::test {

using korvia::login::kTokenText;

// Accepts alice and bob with exact, case-sensitive passwords. The name, domain and kind it was
// built with play no part in the answer, so a test can build one directly or through the factory.
struct FakeKeeper : CGateKeeper {
    FakeKeeper(std::string name, std::string domain, std::string kind)
        : CGateKeeper(std::move(name)), domain(std::move(domain)), kind(std::move(kind)) {}
    std::string domain, kind;
    bool AuthenticateUser(const std::string& user, const std::string& password, LoginToken* token) override {
        // Stands for a gatekeeper that cannot answer, which callers must treat apart from a plain
        // refusal.
        if (throwing) throw KorviaException("User authentication failed.", 0, "fake --> down");
        static const std::map<std::string, std::string> accounts = {{"alice", "Secret-1"}, {"bob", "hunter2"}};
        auto found = accounts.find(user);
        if (found == accounts.end() || found->second != password) return false;
        // Callers that only want a yes or no pass null. The token holds the address of its text as
        // an integer, so the text is static and CopyToken makes the caller's copy from it.
        if (token) {
            static const char text[] = "issued";
            *token = korvia::login::CopyToken(LoginToken{kTokenText, reinterpret_cast<std::uintptr_t>(text)});
        }
        return true;
    }
    // Ignores the user and compares the text, not the address, so a test may pass its own "issued"
    // array. The kind is checked first because only then is the value read as a pointer to text.
    bool AuthenticateUserByToken(const std::string&, const LoginToken& token) override {
        return token.kind == kTokenText && token.value &&
               std::string(reinterpret_cast<const char*>(token.value)) == "issued";
    }
    // Shared by all fake keepers, including those made later, so a test that sets it has to clear
    // it again.
    static inline bool throwing = false;
};

// What the login dialog will answer. The defaults are a confirmed login with alice's valid
// password and no gatekeeper chosen.
struct DialogScript {
    bool confirm = true;
    std::int32_t result = korvia::login::kLoginConfirmed;
    std::string user = "alice", password = "Secret-1";
    std::string choose;  // the gatekeeper's name; empty: none
};

// Hands out fake keepers and plays the dialog from its script, noting what it was offered. Keepers
// it creates pass through Made and leave through DestroyGateKeeper, so alive back at its earlier
// value means that none was leaked.
class FakeFactory : public CLoginObjectFactory {
public:
    std::string GetIdentifier() override { return korvia::login::kSignOnIdentifier; }
    CGateKeeper* CreateGateKeeper(const std::string& name) override { return Made(new CGateKeeper(name)); }
    CGateKeeper* CreateDomainGateKeeper(const std::string& name, const std::string& domain) override {
        return Made(new FakeKeeper(name, domain, "DOMAIN"));
    }
    CGateKeeper* CreateCaravelGateKeeper(const std::string& name, const std::string& address) override {
        return Made(new FakeKeeper(name, address, "CARAVEL"));
    }
    CGateKeeper* CloneGateKeeper(CGateKeeper* keeper) override { return keeper ? Made(keeper->Clone()) : nullptr; }
    void DestroyGateKeeper(CGateKeeper* keeper) override {
        // Null is accepted and leaves the count alone.
        if (keeper) --alive;
        delete keeper;
    }
    bool RunLoginDialog(std::vector<CGateKeeper*>* keepers, std::string& user, std::string& password,
                        CGateKeeper*& chosen, std::int32_t& result, void** window) override {
        // Cleared on each run, so the lists describe the latest dialog only.
        shown.clear();
        preselected.clear();
        // Noted before the script overwrites the name, to show what the caller filled in.
        offeredUser = user;
        for (CGateKeeper* keeper : *keepers) {
            shown.push_back(keeper->m_name);
            if (keeper->m_default) preselected.push_back(keeper->m_name);
        }
        // Any non-null address will do as a window; the factory lends its own.
        if (window) *window = this;
        sawWindow = window && *window;
        // Set even when the dialog is not confirmed. In that case user, password and chosen stay
        // as the caller passed them.
        result = script.result;
        if (!script.confirm) return false;
        user = script.user;
        password = script.password;
        // Stays null when no keeper bears the scripted name; with equal names the last one wins.
        chosen = nullptr;
        for (CGateKeeper* keeper : *keepers)
            if (keeper->m_name == script.choose) chosen = keeper;
        return true;
    }
    bool AuthenticateUser(CGateKeeper* keeper, const std::string& user, const std::string& password,
                          LoginToken* token) override {
        return keeper && keeper->AuthenticateUser(user, password, token);
    }
    bool AuthenticateUserByToken(CGateKeeper* keeper, const std::string& user, const LoginToken& token) override {
        return keeper && keeper->AuthenticateUserByToken(user, token);
    }

    DialogScript script;
    std::vector<std::string> shown, preselected;
    std::string offeredUser;
    bool sawWindow = false;
    // Static, so the count runs across all factories of the test program. Compare with its value
    // at the start of a test, not with 0, if others may still hold keepers.
    static inline int alive = 0;

private:
    CGateKeeper* Made(CGateKeeper* keeper) {
        ++alive;
        return keeper;
    }
};

// Only borrows the factory, which must outlive it. Ending a session thus leaves the factory's
// records for the test to look at.
class FakeSession : public LoginPluginSession {
public:
    explicit FakeSession(FakeFactory* factory) : factory_(factory) {}
    CLoginObjectFactory* Factory() override { return factory_; }

private:
    FakeFactory* factory_;
};

// Collects what would have been shown, so nothing waits for a user. Exceptions are kept as
// "context: message".
struct RecordingUi : LoginUi {
    std::vector<std::string> errors, exceptions;
    int settingsShown = 0;
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void ShowException(const KorviaException& e, const std::string& context) override {
        exceptions.push_back(context + ": " + e.GetMessage());
    }
    void ShowLoginSettings() override { ++settingsShown; }
};

// One line per event in the order of the calls, such as "in alice" or "unlock-failed alice", so a
// test can compare a whole course of events at once.
struct RecordingAudit : LoginAudit {
    std::vector<std::string> entries;
    void LoggedIn(const std::string& u) override { entries.push_back("in " + u); }
    void LoginFailed(const std::string& u) override { entries.push_back("failed " + u); }
    void LoggedOut(const std::string& u) override { entries.push_back("out " + u); }
    void Locked(const std::string& u) override { entries.push_back("lock " + u); }
    void Unlocked(const std::string& u) override { entries.push_back("unlock " + u); }
    void UnlockFailed(const std::string& u) override { entries.push_back("unlock-failed " + u); }
};

// A manager over the fake factory; `factory` null: no plug-in.
inline CLoginManager::Services FakeServices(FakeFactory* factory, LoginUi* ui, LoginAudit* audit) {
    CLoginManager::Services services;
    // Each call gives a new session over the same factory. With a null factory the session still
    // exists but its Factory() is null.
    services.openPlugin = [factory] { return std::make_unique<FakeSession>(factory); };
    // Plain pointers: both objects must live as long as the manager, and a test may pass a null
    // audit.
    services.ui = ui;
    services.audit = audit;
    services.computerName = [] { return std::string("ws01"); };
    return services;
}

}  // namespace korvia::viewer::login::test
