// The header that names the Korvia user a request to the suite's folder services (hanging
// protocols, profiles) is sent for; their servers read it as "x-korvia-user".
#pragma once

#include <optional>
#include <string>

namespace korvia::platform {

// "X-Korvia-User: <user>"; nothing for no user, or for a name that would end the header line
// (the request then names nobody rather than someone else).
std::optional<std::string> RequesterHeader(const std::string& user);

}  // namespace korvia::platform
