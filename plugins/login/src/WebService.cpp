// The login web service's client over HTTPS. Each operation is one POST to
// <service>/<operation> (the service's address without its "?wsdl"), its values form-encoded in
// the body, never in the address: 200 is yes with the answer as body (the token, the version
// "a.b.c.d"), 401 and 403 are a plain no, any other status a no with the server's text.
// The server's certificate is always verified, against the system's authorities or the file
// CURL_CA_BUNDLE names; plain http is taken only for a service on this computer.
#include "WebService.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "korvia/platform/Curl.h"

namespace korvia::login {

namespace {

std::string Lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    auto* text = static_cast<std::string*>(out);
    // An answer is a token or a short text: a server that sends more is not listened to.
    if (text->size() + size * count > 64 * 1024) return 0;
    text->append(data, size * count);
    return size * count;
}

// The host part of "scheme://[user@]host[:port]/...", without brackets.
std::string HostOf(const std::string& url) {
    std::size_t start = url.find("://");
    if (start == std::string::npos) return {};
    start += 3;
    std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
    if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') return authority.substr(1, authority.find(']') - 1);
    return authority.substr(0, authority.find(':'));
}

bool IsLoopbackHost(const std::string& host) {
    const std::string h = Lowered(host);
    if (h == "localhost" || h == "::1") return true;
    // 127.0.0.0/8 written out as four numbers
    unsigned a = 0, b = 0, c = 0, d = 0;
    char rest = 0;
    return std::sscanf(h.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) == 4 && a == 127 && b < 256 && c < 256 &&
           d < 256;
}

struct Answer {
    bool sent = false;  // false: no answer came (the error says why)
    long status = 0;
    std::string body, error;
};

class CurlLoginWebService : public LoginWebService {
public:
    bool Initialize(const std::string& address, std::string& error, bool& result) override {
        result = false;
        base_.clear();
        std::optional<std::string> base = LoginServiceBase(address, error);
        if (!base) return true;  // the call went through; the address is refused
        base_ = *base;
        plain_ = Lowered(base_).rfind("http://", 0) == 0;
        Answer answer = Post("Initialize", {});
        if (!answer.sent) {
            error = answer.error;
            return false;
        }
        result = answer.status == 200;
        if (!result) error = Refusal(answer);
        return true;
    }

    bool AuthenticateUser(const std::string& user, const std::string& password, std::string& token, std::string& error,
                          bool& result) override {
        return Check("AuthenticateUser", {{"user", user}, {"password", password}}, &token, error, result);
    }

    bool AuthenticateUserByToken(const std::string& user, const std::string& token, std::string& error,
                                 bool& result) override {
        return Check("AuthenticateUserByToken", {{"user", user}, {"token", token}}, nullptr, error, result);
    }

    bool GetVersion(std::uint32_t (&version)[4], std::string& error, bool& result) override {
        std::fill(std::begin(version), std::end(version), 0u);
        result = false;
        Answer answer = Post("GetAuthenticationVisualizationServiceVersion", {});
        if (!answer.sent) {
            error = answer.error;
            return false;
        }
        if (answer.status != 200) return true;  // a service that tells no version counts as 0
        unsigned v[4] = {0, 0, 0, 0};
        result = std::sscanf(answer.body.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) >= 1;
        for (int i = 0; i < 4; ++i) version[i] = result ? v[i] : 0;
        return true;
    }

private:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    static std::string Refusal(const Answer& answer) {
        const std::string text = Trimmed(answer.body);
        return text.empty() ? "The login web service answered with HTTP status " + std::to_string(answer.status) + "."
                            : text;
    }

    bool Check(const char* operation, const Fields& fields, std::string* token, std::string& error, bool& result) {
        result = false;
        error.clear();
        Answer answer = Post(operation, fields);
        if (!answer.sent) {
            error = answer.error;
            return false;
        }
        if (answer.status == 200) {
            result = true;
            if (token) *token = Trimmed(answer.body);
        } else if (answer.status != 401 && answer.status != 403) {
            error = Refusal(answer);
        }
        return true;
    }

    Answer Post(const std::string& operation, const Fields& fields) {
        Answer answer;
        if (base_.empty()) {
            answer.error = "The login web service is not initialized.";
            return answer;
        }
        const platform::CurlCalls* lib = platform::Curl();
        if (!lib) {
            answer.error = platform::CurlLoadError();
            return answer;
        }
        CURL* curl = lib->easy_init();
        if (!curl) {
            answer.error = "The web client cannot be started.";
            return answer;
        }
        std::string body;
        for (const auto& [name, value] : fields) {
            char* escaped = lib->easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
            body += (body.empty() ? "" : "&") + name + "=" + (escaped ? escaped : "");
            lib->free(escaped);
        }
        const std::string url = base_ + "/" + operation;
        curl_slist* headers = lib->slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
        headers = lib->slist_append(headers, "Expect:");
        lib->easy_setopt(curl, CURLOPT_URL, url.c_str());
        lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain_ ? "http" : "https");
        lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        lib->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        lib->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (const char* authorities = std::getenv("CURL_CA_BUNDLE"); authorities && *authorities)
            lib->easy_setopt(curl, CURLOPT_CAINFO, authorities);
        lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
        lib->easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        lib->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        lib->easy_setopt(curl, CURLOPT_POST, 1L);
        lib->easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        lib->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        lib->easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
        const CURLcode rc = lib->easy_perform(curl);
        lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
        lib->slist_free_all(headers);
        lib->easy_cleanup(curl);
        // The typed password is wiped from the body before the memory goes back.
        std::fill(body.begin(), body.end(), '\0');
        if (rc != CURLE_OK) {
            answer.error = std::string(lib->easy_strerror(rc)) + " (" + url + ")";
            return answer;
        }
        answer.sent = true;
        return answer;
    }

    std::string base_;
    bool plain_ = false;  // a service on this computer over http
};

}  // namespace

std::optional<std::string> LoginServiceBase(const std::string& address, std::string& error) {
    std::string base = Trimmed(address);
    base = base.substr(0, base.find_first_of("?#"));
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string lower = Lowered(base);
    const bool secure = lower.rfind("https://", 0) == 0, plain = lower.rfind("http://", 0) == 0;
    if ((!secure && !plain) || HostOf(base).empty()) {
        error = "The login web service address \"" + address + "\" is not a web address.";
        return std::nullopt;
    }
    // The password goes to the service: in the clear only to this computer.
    if (plain && !IsLoopbackHost(HostOf(base))) {
        error = "The login web service \"" + address + "\" must be reached over https.";
        return std::nullopt;
    }
    return base;
}

std::shared_ptr<LoginWebService> MakeLoginWebService() { return std::make_shared<CurlLoginWebService>(); }

}  // namespace korvia::login
