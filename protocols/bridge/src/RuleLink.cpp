// The two clients over HTTP. Each operation is one POST to <base>/<operation>: texts of the
// operation in the URL query (escaped), documents as the body. 200 is success with the answer as
// body; any other status is a refusal with the server's text as body.
#include "korvia/protocols/RuleLink.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>
#include <vector>

#include "korvia/platform/Curl.h"

namespace korvia::protocols {

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Holds the base address and the requester and runs each operation as a self-contained transfer
// with its own curl handle, so no connection state passes from one call to the next.
class HttpLink {
public:
    // A service address may carry the query of its description ("….asmx?wsdl"): the operations
    // are posted below the address without it.
    void SetBase(std::string base) {
        // The query is cut before the slashes, so "svc.asmx/?wsdl" ends as "svc.asmx". Trailing
        // slashes have to go because Call puts its own in front of the operation name.
        if (std::size_t query = base.find('?'); query != std::string::npos) base.erase(query);
        while (!base.empty() && base.back() == '/') base.pop_back();
        base_ = std::move(base);
    }
    const std::string& Base() const { return base_; }
    void SetRequester(std::string user) { requester_ = std::move(user); }

    // Has three outcomes: a failing hr when the request could not be made or completed, S_OK with
    // ok false when the server answered with another status than 200, and S_OK with ok true. The
    // answer is written only in the last case, which is why callers reset theirs beforehand.
    LinkResult Call(const std::string& operation, const Params& params = {}, const std::string* body = nullptr,
                    std::optional<std::string>* answer = nullptr) {
        if (base_.empty()) return {E_FAIL, false, std::string("The client is not initialized.")};
        const platform::CurlCalls* lib = platform::Curl();
        if (!lib) return {E_FAIL, false, platform::CurlLoadError()};
        CURL* curl = lib->easy_init();
        if (!curl) return {E_OUTOFMEMORY, false, std::nullopt};
        std::string url = base_ + "/" + operation;
        char joint = '?';
        for (const auto& [name, value] : params) {
            // Only values are escaped, since the names are plain literals in the calls below. A
            // user "a b" and uid "1.2" give "?user=a%20b&uid=1.2", with joint changing from ? to &
            // after the first pair. The escaped text belongs to curl and has to be released by its
            // own free function.
            char* escaped = lib->easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
            url += joint + name + "=" + (escaped ? escaped : "");
            lib->free(escaped);
            joint = '&';
        }
        std::string received;
        curl_slist* headers = platform::SetXmlPost(*lib, curl, url, body, requester_, 120L, &received);
        CURLcode rc = lib->easy_perform(curl);
        long status = 0;
        lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Curl does not copy the header list, so it may be freed only after the transfer. The
        // status is read before the cleanup because it is lost with the handle.
        lib->slist_free_all(headers);
        lib->easy_cleanup(curl);

        if (rc != CURLE_OK) {
            // Failing to resolve or connect gets a code of its own, so callers can tell an
            // unreachable server from a transfer that broke or timed out, which gives E_FAIL.
            HRESULT hr = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ? E_CANNOT_CONNECT : E_FAIL;
            // The address is quoted without its query, which keeps user names and UIDs out of the
            // error text.
            return {hr, false, std::string(lib->easy_strerror(rc)) + " (" + url.substr(0, url.find('?')) + ")"};
        }
        // The transport worked, so hr stays S_OK and the bridge treats this as a refusal. An empty
        // body becomes no error text at all, which the bridge tests for separately.
        if (status != 200) return {S_OK, false, received.empty() ? std::nullopt : std::optional<std::string>(received)};
        if (answer) *answer = std::move(received);
        return {S_OK, true, std::nullopt};
    }

private:
    std::string base_;
    std::string requester_;
};

// The operations both clients send the same way.
template <class Interface>
class LinkOperations : public Interface {
public:
    LinkResult GetProtocolsByCriteria(const std::string& query, std::optional<std::string>& protocolList) override {
        protocolList.reset();
        return http_.Call("GetProtocolsByCriteria", {}, &query, &protocolList);
    }
    LinkResult DeleteProtocolByUID(const std::string& uid) override { return http_.Call("DeleteProtocolByUID", {{"uid", uid}}); }
    LinkResult SaveProtocols(const std::string& protocolList) override {
        return http_.Call("SaveProtocols", {}, &protocolList);
    }
    LinkResult AssociateUserWithProtocol(const std::string& user, const std::string& uid) override {
        return http_.Call("AssociateUserWithProtocol", {{"user", user}, {"uid", uid}});
    }
    LinkResult DissociateUserFromProtocol(const std::string& user, const std::string& uid) override {
        return http_.Call("DissociateUserFromProtocol", {{"user", user}, {"uid", uid}});
    }
    LinkResult UpdateMRUProtocolByUser(const std::string& user, const std::string& protocol) override {
        // The protocol argument travels under the parameter name uid, as in the two operations
        // above.
        return http_.Call("UpdateMRUProtocolByUser", {{"user", user}, {"uid", protocol}});
    }
    void SetRequester(const std::string& user) override { http_.SetRequester(user); }

protected:
    // Parts the text does not supply stay 0: "2.1" gives 2, 1, 0, 0, and text that does not start
    // with a number gives four zeros, which the bridge handles as a version 0 server.
    LinkResult Version(std::array<int, 4>& version) {
        std::optional<std::string> text;
        LinkResult result = http_.Call("GetHPVisualizationServiceVersion", {}, nullptr, &text);
        version = {0, 0, 0, 0};
        if (result.ok && text) std::sscanf(text->c_str(), "%d.%d.%d.%d", &version[0], &version[1], &version[2], &version[3]);
        return result;
    }
    LinkResult Insert(const std::string& list) { return http_.Call("InsertProtocols", {}, &list); }
    LinkResult Aliases(std::optional<std::string>& table) {
        table.reset();
        return http_.Call("GetAliasTable", {}, nullptr, &table);
    }

    HttpLink http_;
};

// Implements the second interface itself, so QueryLink2 returns this object and never null.
class RuleWebLink final : public LinkOperations<IRuleWebLink>, public IRuleLink2 {
public:
    LinkResult Initialize(const std::string& server) override {
        std::string lower = server;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // Searching backwards from position 0 tests only the beginning of the text. Another kind
        // of address is refused before SetBase, so it never becomes the base of a call.
        if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
            return {S_OK, false, "The server address \"" + server + "\" is not a web address."};
        }
        http_.SetBase(server);
        return http_.Call("Initialize");
    }
    IRuleLink2* QueryLink2() override { return this; }
    LinkResult GetHPVisualizationServiceVersion(std::array<int, 4>& version) override { return Version(version); }
    LinkResult InsertProtocols(const std::string& list) override { return Insert(list); }
    LinkResult GetAliasTable(std::optional<std::string>& table) override { return Aliases(table); }
};

// Sends the same HTTP requests as the web client; the difference lies in how the address is read.
// The operations of the second interface come in through IRuleTcpLink, so no query step is needed.
class RuleTcpLink final : public LinkOperations<IRuleTcpLink> {
public:
    // "tcp:host:port", "tcp://host:port" or an address holding "tcp:" elsewhere: what follows it
    // is the server's host and port.
    LinkResult Initialize(const std::string& server) override {
        std::string lower = server;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        size_t at = lower.find("tcp:");
        std::string address = at == std::string::npos ? server : server.substr(at + 4);
        while (!address.empty() && address.front() == '/') address.erase(0, 1);
        if (address.empty()) return {S_OK, false, "The server address \"" + server + "\" names no host."};
        http_.SetBase("http://" + address);
        return http_.Call("Initialize");
    }
    LinkResult GetHPVisualizationServiceVersion(std::array<int, 4>& version) override { return Version(version); }
    LinkResult InsertProtocols(const std::string& list) override { return Insert(list); }
    LinkResult GetAliasTable(std::optional<std::string>& table) override { return Aliases(table); }
};

}  // namespace

std::unique_ptr<IRuleWebLink> CreateRuleWebLink() { return std::make_unique<RuleWebLink>(); }
std::unique_ptr<IRuleTcpLink> CreateRuleTcpLink() { return std::make_unique<RuleTcpLink>(); }

}  // namespace korvia::protocols
