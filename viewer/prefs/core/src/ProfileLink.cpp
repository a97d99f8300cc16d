/*
 * Talks to the profile service over HTTP with libcurl. HttpProfileLink turns its operations into
 * PostOperation calls and maps the HttpAnswer to a LinkResult: a negative result when no HTTP
 * answer came, zero with ok false when the server refused. Initialize has to come first, since it
 * sets the base address that the other operations use. The tcp flag does not change the transport,
 * only how a missing profile is reported.
 */
#include "korvia/viewer/prefs/ProfileLink.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "korvia/platform/Curl.h"

namespace korvia::viewer::prefs {

namespace {

// The cast makes this negative (-2147467259), and callers test for result < 0.
constexpr int kFail = static_cast<int>(0x80004005);

// libcurl aborts the transfer if the callback returns a different count than it was given, so the
// full size is returned.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

class HttpProfileLink final : public ProfileLink {
public:
    explicit HttpProfileLink(bool tcp) : tcp_(tcp) {}
    bool IsTcp() const override { return tcp_; }

    LinkResult Initialize(const std::string& address) override {
        // An unusable address is turned down before base_ changes, with result 0 so that
        // InitInstance shows the message.
        std::string base = HttpBaseOf(address);
        if (base.empty()) return {0, false, "The server address \"" + address + "\" is not a profile service address."};
        base_ = base;
        return Simple(PostOperation(base_, "Initialize", {}, nullptr, requester_));
    }

    LinkResult GetUserProfile(const std::string& user, ProfileAnswer& answer) override {
        return Fetch("GetUserProfile", user, answer);
    }

    LinkResult SaveUserProfile(const std::string& user, const std::string& profile) override {
        return Simple(PostOperation(base_, "SaveUserProfile", user, &profile, requester_));
    }

    LinkResult GetProfileVisualizationServiceVersion(std::array<int, 4>& version) override {
        HttpAnswer a = PostOperation(base_, "GetProfileVisualizationServiceVersion", {}, nullptr, requester_);
        LinkResult r = Simple(a);
        // Zeros first, because sscanf fills only what it finds: "3.1" gives 3, 1, 0, 0.
        version = {0, 0, 0, 0};
        if (r.ok) std::sscanf(a.body.c_str(), "%d.%d.%d.%d", &version[0], &version[1], &version[2], &version[3]);
        return r;
    }

    LinkResult GetLastUpdatedDate(const std::string& user, ProfileAnswer& answer) override {
        return Fetch("GetLastUpdatedDate", user, answer);
    }

    void SetRequester(const std::string& user) override { requester_ = user; }

private:
    static LinkResult Simple(const HttpAnswer& a) {
        if (a.status == 0) return {kFail, false, a.error};
        // The server's body serves as the message; an empty one with status 500 gives "HTTP status
        // 500".
        if (a.status != 200) return {0, false, a.body.empty() ? "HTTP status " + std::to_string(a.status) : a.body};
        return {0, true, {}};
    }

    // 404 is the server's "no profile for this user".
    LinkResult Fetch(const char* operation, const std::string& user, ProfileAnswer& answer) {
        answer = {};
        HttpAnswer a = PostOperation(base_, operation, user, nullptr, requester_);
        if (a.status == 404) {
            // A missing profile is a success with exists false for tcp, and a refusal with code
            // 1001 for the web link; CProfileMgr::LoadProfile tests for each form.
            if (tcp_) return {0, true, {}};
            answer.errorCode = "1001";
            return {0, false, a.body};
        }
        LinkResult r = Simple(a);
        if (r.ok) {
            answer.exists = true;
            answer.text = std::move(a.body);
        }
        return r;
    }

    bool tcp_;
    std::string base_;
    std::string requester_;
};

}  // namespace

std::string HttpBaseOf(const std::string& address) {
    std::string text = Trimmed(address);
    std::string lower = Lower(text);
    std::string rest;
    if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) {
        rest = text;
    } else if (lower.rfind("tcp:", 0) == 0) {
        rest = text.substr(4);
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        if (rest.empty()) return {};
        rest = "http://" + rest;
    } else {
        return {};
    }
    if (std::size_t q = rest.find('?'); q != std::string::npos) rest.erase(q);
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    return rest;
}

HttpAnswer PostOperation(const std::string& base, const std::string& operation, const std::string& user,
                         const std::string* body, const std::string& requester) {
    HttpAnswer answer;
    if (base.empty()) {
        answer.error = "The client is not initialized.";
        return answer;
    }
    const platform::CurlCalls* lib = platform::Curl();
    if (!lib) {
        answer.error = platform::CurlLoadError();
        return answer;
    }
    CURL* curl = lib->easy_init();
    if (!curl) {
        answer.error = "out of memory";
        return answer;
    }
    std::string url = base + "/" + operation;
    // Escaping keeps a user name with a space or & from breaking the query.
    if (!user.empty()) {
        char* escaped = lib->easy_escape(curl, user.c_str(), static_cast<int>(user.size()));
        url += std::string("?user=") + (escaped ? escaped : "");
        lib->free(escaped);
    }
    curl_slist* headers = platform::SetXmlPost(*lib, curl, url, body, requester, 60L, &answer.body);
    CURLcode rc = lib->easy_perform(curl);
    // The status is set only after a complete transfer. A broken one may leave part of the body,
    // so the body counts only together with status 200.
    if (rc == CURLE_OK) lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    if (rc != CURLE_OK) answer.error = std::string(lib->easy_strerror(rc)) + " (" + base + ")";
    lib->slist_free_all(headers);
    lib->easy_cleanup(curl);
    return answer;
}

// Gives 0 when no HTTP answer came for whatever reason. Redirects are not followed, so a 302 comes
// back as 302.
long GetStatus(const std::string& url) {
    const platform::CurlCalls* lib = platform::Curl();
    if (!lib) return 0;
    CURL* curl = lib->easy_init();
    if (!curl) return 0;
    std::string ignored;
    lib->easy_setopt(curl, CURLOPT_URL, url.c_str());
    lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    lib->easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Without a callback libcurl would print the body to stdout.
    lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    lib->easy_setopt(curl, CURLOPT_WRITEDATA, &ignored);
    long status = 0;
    if (lib->easy_perform(curl) == CURLE_OK) lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    lib->easy_cleanup(curl);
    return status;
}

std::unique_ptr<ProfileLink> CreateHttpProfileLink(bool tcp) { return std::make_unique<HttpProfileLink>(tcp); }

}  // namespace korvia::viewer::prefs
