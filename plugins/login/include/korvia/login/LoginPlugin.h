// What the viewer and the login plug-in (SignOn.so) share: the token record, the gatekeeper
// base whose two first members the host reads and writes, the factory's operations in slot
// order, and the outside login web service behind the web-service gatekeeper.
//
// Ownership: every gatekeeper is made and destroyed through the factory, so that the library
// that allocated it frees it. A token string of kind 1 is owned by the record.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korvia/dsx/ObjectFactory.h"
#include "korvia/viewer/KorviaException.h"

namespace korvia::login {

using korvia::viewer::KorviaException;

inline constexpr const char* kSignOnIdentifier = "{A158CA11-B98B-4cce-8EA6-FD25BF5C1103}";
inline constexpr const char* kSignOnModule = "SignOn.so";
// The PAM service the local-account gatekeeper asks (its file is /etc/pam.d/korvia).
inline constexpr const char* kPamService = "korvia";

struct LoginToken {
    std::uint32_t kind = 0;   // 1 narrow string, 2 wide string (both owned), other: a plain value
    std::uintptr_t value = 0;
};
inline constexpr std::uint32_t kTokenText = 1;
inline constexpr std::uint32_t kTokenWideText = 2;
inline constexpr std::uint32_t kTokenLocalAccount = 3;

// Frees an owned string and empties the record.
inline void ClearToken(LoginToken& token) {
    if (token.kind == kTokenText) delete[] reinterpret_cast<char*>(token.value);
    if (token.kind == kTokenWideText) delete[] reinterpret_cast<char16_t*>(token.value);
    token = LoginToken{};
}
// A copy that owns its own string; a null string stays null.
inline LoginToken CopyToken(const LoginToken& from) {
    LoginToken to{from.kind, from.value};
    if (from.value == 0) return to;
    if (from.kind == kTokenText) {
        const char* text = reinterpret_cast<const char*>(from.value);
        char* copy = new char[std::strlen(text) + 1];
        std::memcpy(copy, text, std::strlen(text) + 1);
        to.value = reinterpret_cast<std::uintptr_t>(copy);
    } else if (from.kind == kTokenWideText) {
        const char16_t* text = reinterpret_cast<const char16_t*>(from.value);
        std::size_t length = std::char_traits<char16_t>::length(text);
        char16_t* copy = new char16_t[length + 1];
        std::char_traits<char16_t>::copy(copy, text, length + 1);
        to.value = reinterpret_cast<std::uintptr_t>(copy);
    }
    return to;
}

class CGateKeeper {
public:
    std::string m_name;           // shown in the dialog's list
    std::int32_t m_default = 0;   // 1: the dialog preselects this one

    explicit CGateKeeper(std::string name) : m_name(std::move(name)) {}
    virtual ~CGateKeeper() = default;
    virtual CGateKeeper* Clone() const { return new CGateKeeper(*this); }
    // The base refuses everything.
    virtual bool AuthenticateUser(const std::string&, const std::string&, LoginToken*) { return false; }
    virtual bool AuthenticateUserByToken(const std::string&, const LoginToken&) { return false; }

protected:
    CGateKeeper(const CGateKeeper&) = default;
};

// Results of RunLoginDialog.
inline constexpr int kLoginConfirmed = 1;
inline constexpr int kLoginExit = 2;
inline constexpr int kLoginSettings = 3;

class CLoginObjectFactory : public CObjectFactory {
public:
    virtual CGateKeeper* CreateGateKeeper(const std::string& name) = 0;
    virtual CGateKeeper* CreateDomainGateKeeper(const std::string& name, const std::string& domain) = 0;
    virtual CGateKeeper* CreateCaravelGateKeeper(const std::string& name, const std::string& address) = 0;
    virtual CGateKeeper* CloneGateKeeper(CGateKeeper* keeper) = 0;
    virtual void DestroyGateKeeper(CGateKeeper* keeper) = 0;
    // Modal; true only for OK. `window` (may be null) holds the dialog while it is open.
    virtual bool RunLoginDialog(std::vector<CGateKeeper*>* keepers, std::string& user, std::string& password,
                                CGateKeeper*& chosen, std::int32_t& result, void** window) = 0;
    virtual bool AuthenticateUser(CGateKeeper* keeper, const std::string& user, const std::string& password,
                                  LoginToken* token) = 0;
    virtual bool AuthenticateUserByToken(CGateKeeper* keeper, const std::string& user, const LoginToken& token) = 0;
};

// The outside login web service. Results as the service gives them; `error` is filled on a
// refusal the service explains. Methods return false when the call itself failed.
class LoginWebService {
public:
    virtual ~LoginWebService() = default;
    virtual bool Initialize(const std::string& address, std::string& error, bool& result) = 0;
    virtual bool AuthenticateUser(const std::string& user, const std::string& password, std::string& token,
                                  std::string& error, bool& result) = 0;
    virtual bool AuthenticateUserByToken(const std::string& user, const std::string& token, std::string& error,
                                         bool& result) = 0;
    // False when the service offers no version interface.
    virtual bool GetVersion(std::uint32_t (&version)[4], std::string& error, bool& result) = 0;
};
// Who makes the service objects: null puts the plug-in's own HTTPS client back.
using LoginWebServiceMaker = std::shared_ptr<LoginWebService> (*)();
// Exported by SignOn.so with C linkage; the viewer installs the service component's maker.
inline constexpr const char* kSetWebServiceMakerExport = "SignOnSetWebServiceMaker";
using SetWebServiceMakerFunction = void (*)(LoginWebServiceMaker);

}  // namespace korvia::login
