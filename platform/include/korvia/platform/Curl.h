// libcurl's calls the suite makes, looked up when the first transfer needs them: linked directly,
// libcurl and its chain (TLS, LDAP, SSH, Kerberos, HTTP/2) were loaded by every program start.
#pragma once

#include <curl/curl.h>

#include <string>

namespace korvia::platform {

struct CurlCalls {
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL* handle);
    void (*easy_reset)(CURL* handle);
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    const char* (*easy_strerror)(CURLcode code);
    char* (*easy_escape)(CURL* handle, const char* text, int length);
    void (*free)(void* pointer);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

// Loads and sets up libcurl on the first call; nullptr when it cannot be, CurlLoadError() says why.
const CurlCalls* Curl();
const std::string& CurlLoadError();

// Sets curl up for one POST of an XML body (empty when null) to url over HTTP(S), naming the
// requester when there is one, its answer appended to received. The header list it returns is
// the caller's to free once the transfer is done.
curl_slist* SetXmlPost(const CurlCalls& lib, CURL* curl, const std::string& url, const std::string* body,
                       const std::string& requester, long timeoutSeconds, std::string* received);

}  // namespace korvia::platform
