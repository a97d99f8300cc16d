// A small HTTP/1.1 server for the suite's folder services. One thread reads and writes every
// connection without blocking, so idle or slow peers cost a descriptor and not a worker; complete
// requests go to a few worker threads. Every stage has a time limit and the connections a cap.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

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

HttpHead ParseHttpHead(const std::string& text);

struct HttpLimits {
    std::size_t maxBody = 16u << 20;
    std::size_t maxHead = 64u << 10;
    int maxConnections = 512;
    int workers = 4;
    int requestsPerConnection = 100;
    // A connection with no request under way is closed after `idle`.
    std::chrono::milliseconds idle{5000};
    // The request line and headers must arrive within `head` of their first byte.
    std::chrono::milliseconds head{10000};
    // The body, and the answer, may take `transfer` plus the time their size needs at `minRate`.
    std::chrono::milliseconds transfer{10000};
    std::size_t minRate = 64u << 10;  // bytes per second
};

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
