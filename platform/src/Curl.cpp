#include "korvia/platform/Curl.h"

#include <dlfcn.h>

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

template <class Fn>
bool Find(void* library, const char* name, Fn& out, std::string& error) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        error = std::string(kLibrary) + " lacks " + name;
        return false;
    }
    out = reinterpret_cast<Fn>(symbol);
    return true;
}

Loaded Load() {
    Loaded loaded;
    // Never closed: handles and callbacks of libcurl may outlive any one caller.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        loaded.error = std::string("cannot load ") + kLibrary + (why ? std::string(": ") + why : std::string());
        return loaded;
    }
    CurlCalls& c = loaded.calls;
    std::string& e = loaded.error;
    CURLcode (*globalInit)(long flags) = nullptr;
    loaded.ok = Find(library, "curl_global_init", globalInit, e) && Find(library, "curl_easy_init", c.easy_init, e) &&
                Find(library, "curl_easy_cleanup", c.easy_cleanup, e) && Find(library, "curl_easy_reset", c.easy_reset, e) &&
                Find(library, "curl_easy_setopt", c.easy_setopt, e) && Find(library, "curl_easy_perform", c.easy_perform, e) &&
                Find(library, "curl_easy_getinfo", c.easy_getinfo, e) &&
                Find(library, "curl_easy_strerror", c.easy_strerror, e) &&
                Find(library, "curl_easy_escape", c.easy_escape, e) && Find(library, "curl_free", c.free, e) &&
                Find(library, "curl_slist_append", c.slist_append, e) &&
                Find(library, "curl_slist_free_all", c.slist_free_all, e);
    // Once per process and before any handle, as libcurl asks; the static in Once() keeps it to one thread.
    if (loaded.ok) {
        if (const CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
            loaded.ok = false;
            loaded.error = std::string(kLibrary) + " cannot be set up (error " + std::to_string(rc) + ")";
        }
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
