/*
 * Checks logins in two ways: domain keepers ask PAM, and web keepers ask a service object that
 * they connect on first use. A successful login can hand back a token, either a random key into a
 * process-wide table or a pointer to heap text, and its kind tells which. A token check accepts
 * only its own keeper's kind. A plain refusal returns false, while a failed service call, or a
 * refusal that carries a text, throws KorviaException. The token table and the service maker are
 * shared by all keepers in the process.
 */
#include "GateKeepers.h"
#include "WebService.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <random>
#include <utility>

namespace korvia::login {

namespace {

std::string Lowered(std::string text) {
    // The cast matters: std::tolower is undefined for negative values, which bytes above 127
    // become where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Tokens of local-account logins: a random value per login, known only to this process, so a
// token names one user of one gatekeeper and cannot be made up.
struct IssuedTokens {
    std::mutex lock;
    std::map<std::uintptr_t, std::pair<std::string, std::string>> byValue;  // value -> domain, user
};
// Built on first use; the language makes that first construction thread-safe.
IssuedTokens& Issued() {
    static IssuedTokens tokens;
    return tokens;
}

// Holds the lock from the search to the insertion, so two logins at once cannot settle on the same
// value.
std::uintptr_t Issue(const std::string& domain, const std::string& user) {
    static std::random_device device;
    IssuedTokens& tokens = Issued();
    std::lock_guard guard(tokens.lock);
    std::uintptr_t value = 0;
    // Zero is skipped because AuthenticateUserByToken reads it as no token, and a value in use
    // would overwrite another user's entry.
    while (value == 0 || tokens.byValue.count(value)) {
        // One 32-bit draw fills the upper half and another the lower: 1 and 2 give 0x100000002.
        value = (static_cast<std::uintptr_t>(device()) << 32) ^ device();
    }
    tokens.byValue[value] = {domain, Lowered(user)};
    return value;
}

LoginWebServiceMaker& Maker() {
    static LoginWebServiceMaker maker = &MakeLoginWebService;
    return maker;
}

}  // namespace

// Only later connections use the new maker; a keeper that already holds a service keeps it.
void SetWebServiceMaker(LoginWebServiceMaker maker) { Maker() = maker ? maker : &MakeLoginWebService; }

std::string ComputerName() {
    char name[256] = {};
    // The last byte is held back, so the name stays zero-terminated even when it fills the buffer.
    // On failure the result is empty, which the local test in AuthenticateUser can never match.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool CDomainGateKeeper::AuthenticateUser(const std::string& user, const std::string& password, LoginToken* token) {
    if (user.empty()) return false;
    // This computer's accounts by their own name; a domain's through the system's qualified
    // form, which the PAM stack of a domain member (sssd, winbind) understands.
    const bool local = !m_domain.empty() && m_domain == ComputerName();
    // On a host named "ws1", domain "ws1" checks "anna", while domain "clinic" checks
    // "anna@clinic".
    const std::string account = local ? user : user + "@" + m_domain;
    if (!PamAuthenticate(kPamService, account, password)) return false;
    // Reached only after PAM accepted, so a refused login leaves the caller's token as it was.
    if (token) {
        ClearToken(*token);
        token->kind = kTokenLocalAccount;
        token->value = Issue(m_domain, user);
    }
    return true;
}

bool CDomainGateKeeper::AuthenticateUserByToken(const std::string& user, const LoginToken& token) {
    if (token.kind != kTokenLocalAccount || token.value == 0) return false;
    IssuedTokens& tokens = Issued();
    std::lock_guard guard(tokens.lock);
    auto found = tokens.byValue.find(token.value);
    // The domain has to match exactly, the user in any letter case, since Issue stored the name
    // lowered. The entry is not removed, so the same token can be checked again.
    return found != tokens.byValue.end() && found->second.first == m_domain && found->second.second == Lowered(user);
}

// Connects in a fixed order: make the service, initialize it, store it, then read its version.
// m_service is assigned only after Initialize said yes, so a failed attempt leaves it null and the
// next authentication connects afresh.
void CCaravelGateKeeper::ConnectToWebService() {
    LoginWebServiceMaker maker = Maker();
    std::shared_ptr<LoginWebService> service = maker ? maker() : nullptr;
    if (!service)
        throw KorviaException("Login server initialization failed.", 0,
                              "CCaravelGateKeeper::ConnectToWebService --> ::CoCreateInstance");
    std::string error;
    bool result = false;
    const std::string described =
        "Login server initialization failed.\n\nDescription: " + m_name + "\nWeb Service: " + m_address;
    // A false return means that the call itself failed; a false result below means that the
    // service was reached but refused.
    if (!service->Initialize(m_address, error, result))
        throw KorviaException(described, 0, "CCaravelGateKeeper::ConnectToWebService --> mspRuleWebLink->Initialize");
    if (!result)
        throw KorviaException(described, 0,
                              "CCaravelGateKeeper::ConnectToWebService --> " +
                                  (error.empty() ? std::string("bResult != VARIANT_TRUE") : error));
    m_service = std::move(service);
    RetrieveAuthenticationVisualizationServiceVersion();
}

void CCaravelGateKeeper::RetrieveAuthenticationVisualizationServiceVersion() {
    std::uint32_t version[4] = {0, 0, 0, 0};
    std::string error;
    bool result = false;
    if (!m_service->GetVersion(version, error, result)) {
        // Without the version interface the service cannot be used: forget it, so the next
        // authentication tries again.
        m_service.reset();
        throw KorviaException("Failed to get the Authentication Visualization Services version.", 0,
                              "CCaravelGateKeeper::RetrieveAuthenticationVisualizationServiceVersion --> "
                              "CComQIPtr<IRuleWebLink2, &__uuidof(IRuleWebLink2)> spSoapComm2(mspRuleWebLink)");
    }
    // A service that answers without a usable version stays connected and counts as 0.0.0.0.
    for (int i = 0; i < 4; ++i) m_version[i] = result ? version[i] : 0;
}

bool CCaravelGateKeeper::AuthenticateUser(const std::string& user, const std::string& password, LoginToken* token) {
    if (!m_service) ConnectToWebService();
    std::string text, error;
    bool result = false;
    if (!m_service->AuthenticateUser(user, password, text, error, result))
        throw KorviaException("User authentication failed.", 0,
                              "CCaravelGateKeeper::AuthenticateUser --> mspRuleWebLink->AuthenticateUser");
    if (result) {
        // A yes without a token text is treated as a refusal, even when the caller asked for no
        // token.
        if (text.empty()) return false;
        if (token) {
            ClearToken(*token);
            // The service's text is local to this call, so the token gets its own heap copy, with
            // the closing zero that AuthenticateUserByToken relies on. It was made with new[] and
            // so needs delete[].
            char* copy = new char[text.size() + 1];
            std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
            token->kind = kTokenText;
            token->value = reinterpret_cast<std::uintptr_t>(copy);
        }
        return true;
    }
    // With the built-in client a wrong password (401 or 403) leaves the error empty and ends in
    // false; other refusals carry a text and throw.
    if (!error.empty())
        throw KorviaException("User authentication failed.", 0, "CCaravelGateKeeper::AuthenticateUser --> " + error);
    return false;
}

bool CCaravelGateKeeper::AuthenticateUserByToken(const std::string& user, const LoginToken& token) {
    // The kind must be tested before the cast below: a local-account token holds a random number,
    // which would otherwise be read as an address.
    if (token.kind != kTokenText || token.value == 0) return false;
    if (!m_service) ConnectToWebService();
    std::string error;
    bool result = false;
    if (!m_service->AuthenticateUserByToken(user, reinterpret_cast<const char*>(token.value), error, result))
        throw KorviaException("User authentication failed.", 0,
                              "CCaravelGateKeeper::AuthenticateUserByToken --> mspRuleWebLink->AuthenticateUserByToken");
    if (result) return true;
    if (!error.empty())
        throw KorviaException("User authentication failed.", 0,
                              "CCaravelGateKeeper::AuthenticateUserByToken --> " + error);
    return false;
}

}  // namespace korvia::login
