#include "korvia/platform/Curl.h"

#include "korvia/platform/LateLibrary.h"
#include "korvia/platform/Requester.h"

namespace korvia::platform {
namespace {

// The soname of the ABI the headers describe (unchanged since libcurl 7.16).
constexpr const char* kLibrary = "libcurl.so.4";

struct Loaded {
    CurlCalls calls{};
    bool ok = false;
    std::string error;
};

Loaded Load() {
    Loaded loaded;
    // Handles and callbacks of libcurl may outlive any one caller: LateLibrary never closes it.
    LateLibrary library(kLibrary);
    CurlCalls& c = loaded.calls;
    CURLcode (*globalInit)(long flags) = nullptr;
    loaded.ok =
        library.Find("curl_global_init", globalInit) && library.Find("curl_easy_init", c.easy_init) &&
        library.Find("curl_easy_cleanup", c.easy_cleanup) && library.Find("curl_easy_reset", c.easy_reset) &&
        library.Find("curl_easy_setopt", c.easy_setopt) && library.Find("curl_easy_perform", c.easy_perform) &&
        library.Find("curl_easy_getinfo", c.easy_getinfo) && library.Find("curl_easy_strerror", c.easy_strerror) &&
        library.Find("curl_easy_escape", c.easy_escape) && library.Find("curl_free", c.free) &&
        library.Find("curl_slist_append", c.slist_append) && library.Find("curl_slist_free_all", c.slist_free_all);
    if (!loaded.ok) {
        loaded.error = library.Error();
        return loaded;
    }
    // Once per process and before any handle, as libcurl asks; the static in Once() keeps it to one thread.
    if (const CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        loaded.ok = false;
        loaded.error = std::string(kLibrary) + " cannot be set up (error " + std::to_string(rc) + ")";
    }
    return loaded;
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

const Loaded& Once() {
    static const Loaded loaded = Load();
    return loaded;
}

}  // namespace

const CurlCalls* Curl() {
    const Loaded& loaded = Once();
    return loaded.ok ? &loaded.calls : nullptr;
}

const std::string& CurlLoadError() { return Once().error; }

curl_slist* SetXmlPost(const CurlCalls& lib, CURL* curl, const std::string& url, const std::string* body,
                       const std::string& requester, long timeoutSeconds, std::string* received) {
    curl_slist* headers = lib.slist_append(nullptr, "Content-Type: application/xml; charset=utf-8");
    if (const auto named = RequesterHeader(requester)) headers = lib.slist_append(headers, named->c_str());
    headers = lib.slist_append(headers, "Expect:");
    lib.easy_setopt(curl, CURLOPT_URL, url.c_str());
    lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    lib.easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    lib.easy_setopt(curl, CURLOPT_POST, 1L);
    lib.easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body->c_str() : "");
    lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, received);
    return headers;
}

}  // namespace korvia::platform
