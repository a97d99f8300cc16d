// A small HTTP/1.1 server for the suite's folder services. One thread reads and writes every
// connection without blocking, so idle or slow peers cost a descriptor and not a worker; complete
// requests go to a few worker threads. Every stage has a time limit and the connections a cap.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvia::platform {

struct HttpRequest {
    std::string method;
    std::string path;                                 // percent-decoded, without the query
    std::multimap<std::string, std::string> params;   // from the query
    std::map<std::string, std::string> headers;       // names in lower case
    std::string body;

    std::string Header(const std::string& lowerName) const;
    std::string Param(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};

// The request line and header lines of one request (the text before the blank line) as the
// server reads them; `error` is the status they are refused with (0: none), `why` its reason.
struct HttpHead {
    HttpRequest request;
    std::size_t contentLength = 0;
    bool keepAlive = true;
    bool expectContinue = false;
    int error = 0;
    std::string why;
};

struct HttpLimits {
    std::size_t maxBody = 16u << 20;
    std::size_t maxHead = 64u << 10;
    std::size_t maxTarget = 8u << 10;  // longer request targets get 414
    // Bodies above `smallBody` being received or handled together: the announced lengths may not
    // add up to more than `maxBodies`; a request past it gets 503.
    std::size_t maxBodies = 64u << 20;
    std::size_t smallBody = 64u << 10;
    // At the cap a new connection takes the place of the oldest one not being answered.
    int maxConnections = 512;
    int workers = 4;
    int requestsPerConnection = 100;
    // A connection with no request under way is closed after `idle`.
    std::chrono::milliseconds idle{5000};
    // The request line and headers must arrive within `head` of their first byte.
    std::chrono::milliseconds head{10000};
    // The body must keep arriving at `minRate`, `transfer` ahead; the answer may take `transfer`
    // plus the time its size needs at that rate.
    std::chrono::milliseconds transfer{10000};
    std::size_t minRate = 64u << 10;  // bytes per second
};

// `maxTarget`: a longer request target is refused with 414.
HttpHead ParseHttpHead(const std::string& text, std::size_t maxTarget = HttpLimits{}.maxTarget);

// The last segment of `path` when it is one word (letters, digits, '_') after a '/'; empty when not.
// Routes are matched by hand: a recursive matcher's depth follows the path's length.
std::string_view LastPathWord(std::string_view path);

// The operation a POST asks a folder service for: the last word of its path, below any folders
// (a client's address may name the service's folders, as "/VisualizationServices/HangingProtocols"
// does). Empty for any other request.
std::string_view ServiceOperation(const HttpRequest& request);

// The answer to a GET of "<folders>/<service>.asmx?wsdl", the request that tests a service's web
// address: a short description of `service` with status 200. Nullopt for any other request.
std::optional<HttpResponse> ServiceDescription(const HttpRequest& request, std::string_view service);

class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit HttpServer(Handler handler, HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds `host`:`port` (0: any free port) and serves on threads of its own; the bound port or -1.
    int Start(const std::string& host, int port);
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvia::platform
