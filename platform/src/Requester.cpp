/*
 * Builds the X-Korvia-User header line, refusing a CR or LF that would start another header.
 */
#include "korvia/platform/Requester.h"

namespace korvia::platform {

std::optional<std::string> RequesterHeader(const std::string& user) {
    if (user.empty() || user.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    return "X-Korvia-User: " + user;
}

}  // namespace korvia::platform
