// The clients of the profile service. Both speak HTTP to the project's profile server: each
// operation is one POST to <base>/<operation> with the user in the query and the profile as body.
// A "tcp://host:port/…" address is reached as "http://host:port/…"; the two clients differ in how
// they report a missing profile (the web client: ok false with the error code "1001"; the tcp
// client: exists false).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvia::viewer::prefs {

struct LinkResult {
    int result = 0;  // negative: the call itself failed (no connection, no answer)
    bool ok = false;
    std::string message;
};

struct ProfileAnswer {
    std::optional<std::string> text;  // the profile or the date
    bool exists = false;              // tcp client
    std::string errorCode;            // web client: "1001" for no profile
};

class ProfileLink {
public:
    virtual ~ProfileLink() = default;
    virtual bool IsTcp() const = 0;
    virtual LinkResult Initialize(const std::string& address) = 0;
    virtual LinkResult GetUserProfile(const std::string& user, ProfileAnswer& answer) = 0;
    virtual LinkResult SaveUserProfile(const std::string& user, const std::string& profile) = 0;
    virtual LinkResult GetProfileVisualizationServiceVersion(std::array<int, 4>& version) = 0;
    virtual LinkResult GetLastUpdatedDate(const std::string& user, ProfileAnswer& answer) = 0;
    // The Korvia user the service hears each request from (none: the requests name nobody).
    virtual void SetRequester(const std::string& user) = 0;
};

// Makes the client of one kind; null when it cannot be made.
using ProfileLinkFactory = std::function<std::unique_ptr<ProfileLink>(bool tcp)>;
std::unique_ptr<ProfileLink> CreateHttpProfileLink(bool tcp);

// The HTTP base of a service address: "tcp://" becomes "http://", the query ("?wsdl") goes.
std::string HttpBaseOf(const std::string& address);
// One POST of the service protocol, sent for the requester; the HTTP status (0 when no answer
// came) and the body.
struct HttpAnswer {
    long status = 0;
    std::string body;
    std::string error;
};
HttpAnswer PostOperation(const std::string& base, const std::string& operation, const std::string& user,
                         const std::string* body, const std::string& requester = {});
// A plain GET; the HTTP status, 0 when no answer came.
long GetStatus(const std::string& url);

}  // namespace korvia::viewer::prefs
