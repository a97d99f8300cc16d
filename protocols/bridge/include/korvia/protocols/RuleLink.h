// The clients of the hanging-protocol server behind the server bridge: RuleWebLink (a web-service
// address) and RuleTcpLink (a "tcp:" address). Every operation gives a result code, a success flag
// and the server's error text; a failed code and a refusal are two different failures.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "korvia/protocols/HResult.h"

namespace korvia::protocols {

struct LinkResult {
    HRESULT hr = S_OK;
    bool ok = false;                   // VARIANT_TRUE
    std::optional<std::string> error;  // the server's text, may be missing
};

// The seven operations both clients offer, in their interface order.
class IRuleLink {
public:
    virtual ~IRuleLink() = default;
    virtual LinkResult Initialize(const std::string& server) = 0;
    virtual LinkResult GetProtocolsByCriteria(const std::string& query, std::optional<std::string>& protocolList) = 0;
    virtual LinkResult DeleteProtocolByUID(const std::string& uid) = 0;
    virtual LinkResult SaveProtocols(const std::string& protocolList) = 0;
    virtual LinkResult AssociateUserWithProtocol(const std::string& user, const std::string& uid) = 0;
    virtual LinkResult DissociateUserFromProtocol(const std::string& user, const std::string& uid) = 0;
    virtual LinkResult UpdateMRUProtocolByUser(const std::string& user, const std::string& protocol) = 0;
    // The Korvia user on whose behalf the following requests go (empty: none named); the server
    // decides from it what may be changed.
    virtual void SetRequester(const std::string& user) { (void)user; }
};

// The three later operations (IRuleWebLink2, and the end of IRuleTcpLink).
class IRuleLink2 {
public:
    virtual ~IRuleLink2() = default;
    virtual LinkResult GetHPVisualizationServiceVersion(std::array<int, 4>& version) = 0;
    virtual LinkResult InsertProtocols(const std::string& protocolList) = 0;
    virtual LinkResult GetAliasTable(std::optional<std::string>& aliasTable) = 0;
};

class IRuleWebLink : public IRuleLink {
public:
    // The second interface of the object, or null when it has none (QueryInterface).
    virtual IRuleLink2* QueryLink2() = 0;
};

class IRuleTcpLink : public IRuleLink, public IRuleLink2 {};

// The clients over HTTP (libcurl). The web-service client takes an http(s) address; the tcp client
// an address such as "tcp:127.0.0.1:8040" (the server listens on plain HTTP there). Both name the
// requester set on them (the logged-in user) to the server, which decides what that user may change.
std::unique_ptr<IRuleWebLink> CreateRuleWebLink();
std::unique_ptr<IRuleTcpLink> CreateRuleTcpLink();

}  // namespace korvia::protocols
