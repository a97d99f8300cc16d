// The login web service's client, the web-service gatekeeper's default service object.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "korvia/login/LoginPlugin.h"

namespace korvia::login {

std::shared_ptr<LoginWebService> MakeLoginWebService();

// The address the operations are posted under: the service's address without its query. None,
// with the reason, for what is not an http(s) address, and for plain http to another computer.
std::optional<std::string> LoginServiceBase(const std::string& address, std::string& error);

}  // namespace korvia::login
