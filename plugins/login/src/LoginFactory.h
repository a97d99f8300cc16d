// The login plug-in's factory.
#pragma once

#include "korvia/login/LoginPlugin.h"

namespace korvia::login {

// Passes each request on to a keeper or to the dialog and keeps no state of its own. Keepers it
// creates or clones belong to the caller until they go back through DestroyGateKeeper.
class CSignOnFactory : public CLoginObjectFactory {
public:
    std::string GetIdentifier() override;
    CGateKeeper* CreateGateKeeper(const std::string& name) override;
    CGateKeeper* CreateDomainGateKeeper(const std::string& name, const std::string& domain) override;
    CGateKeeper* CreateCaravelGateKeeper(const std::string& name, const std::string& address) override;
    CGateKeeper* CloneGateKeeper(CGateKeeper* keeper) override;
    void DestroyGateKeeper(CGateKeeper* keeper) override;
    // True only for a confirmed login; otherwise result tells how the dialog ended, and user,
    // password and chosen stay unchanged.
    bool RunLoginDialog(std::vector<CGateKeeper*>* keepers, std::string& user, std::string& password,
                        CGateKeeper*& chosen, std::int32_t& result, void** window) override;
    bool AuthenticateUser(CGateKeeper* keeper, const std::string& user, const std::string& password,
                          LoginToken* token) override;
    bool AuthenticateUserByToken(CGateKeeper* keeper, const std::string& user, const LoginToken& token) override;
};

}  // namespace korvia::login
