// The plug-in's gatekeepers: local or domain accounts through PAM, and the login web service.
#pragma once

#include <memory>
#include <string>

#include "korvia/login/LoginPlugin.h"

namespace korvia::login {

// The name of this computer as the host offers it ("<name> (this computer)").
std::string ComputerName();

class CDomainGateKeeper : public CGateKeeper {
public:
    CDomainGateKeeper(std::string name, std::string domain) : CGateKeeper(std::move(name)), m_domain(std::move(domain)) {}
    CGateKeeper* Clone() const override { return new CDomainGateKeeper(*this); }
    bool AuthenticateUser(const std::string& user, const std::string& password, LoginToken* token) override;
    // Only a token this process handed out for the same user and domain passes.
    bool AuthenticateUserByToken(const std::string& user, const LoginToken& token) override;
    const std::string& Domain() const { return m_domain; }

    std::string m_domain;
};

class CCaravelGateKeeper : public CGateKeeper {
public:
    CCaravelGateKeeper(std::string name, std::string address) : CGateKeeper(std::move(name)), m_address(std::move(address)) {}
    CGateKeeper* Clone() const override { return new CCaravelGateKeeper(*this); }
    bool AuthenticateUser(const std::string& user, const std::string& password, LoginToken* token) override;
    bool AuthenticateUserByToken(const std::string& user, const LoginToken& token) override;

    std::string m_address;
    std::shared_ptr<LoginWebService> m_service;  // shared with clones
    std::uint32_t m_version[4] = {0, 0, 0, 0};

private:
    void ConnectToWebService();
    void RetrieveAuthenticationVisualizationServiceVersion();
};

// Who makes the web-service gatekeepers' service objects; null: the built-in HTTPS client.
void SetWebServiceMaker(LoginWebServiceMaker maker);

// The PAM check of one account: true when the service accepts the password and the account,
// and the account PAM settled on is the typed one (letter case aside).
bool PamAuthenticate(const std::string& service, const std::string& user, const std::string& password);

}  // namespace korvia::login
