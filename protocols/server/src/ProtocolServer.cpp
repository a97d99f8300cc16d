/*
 * Serves a protocol store over HTTP. Each request is first offered to the service description;
 * failing that, its operation name, parameters, body and x-korvia-user header go to the store,
 * whose status and text become the response. The server's callback holds the address of its Impl,
 * so the Impl stays in one place behind a pointer.
 */
#include <string_view>

#include "korvia/platform/HttpServer.h"
#include "korvia/protocols/ProtocolStore.h"

namespace korvia::protocols {

namespace {

platform::HttpLimits Limits() {
    platform::HttpLimits limits;
    limits.maxBody = kMaxRequestBytes;
    return limits;
}

}  // namespace

struct ProtocolServer::Impl {
    ProtocolStore& store;
    platform::HttpServer server;

    explicit Impl(ProtocolStore& s)
        : store(s), server([this](const platform::HttpRequest& request) { return Answer(request); }, Limits()) {}

    platform::HttpResponse Answer(const platform::HttpRequest& request) {
        // "<any folders>/<operation>": the page's address names the service's folders
        if (auto description = platform::ServiceDescription(request, "HangingProtocols")) return *description;
        std::string_view operation = platform::ServiceOperation(request);
        if (operation.empty()) return {404, "text/plain; charset=utf-8", "Not Found"};
        std::map<std::string, std::string> params;
        // Should a name come twice, emplace keeps the first value.
        for (const auto& [name, value] : request.params) params.emplace(name, value);
        StoreAnswer answer = store.Handle(std::string(operation), params, request.body, request.Header("x-korvia-user"));
        return {answer.status,
                answer.status == 200 ? "application/xml; charset=utf-8" : "text/plain; charset=utf-8",
                std::move(answer.body)};
    }
};

ProtocolServer::ProtocolServer(ProtocolStore& store) : impl_(std::make_unique<Impl>(store)) {}

// Stops the server while the Impl its callback uses still exists.
ProtocolServer::~ProtocolServer() { Stop(); }

int ProtocolServer::Start(const std::string& host, int port) {
    int bound = impl_->server.Start(host, port);
    // Zero and negative results are both reported as -1.
    return bound > 0 ? bound : -1;
}

void ProtocolServer::Stop() { impl_->server.Stop(); }

}  // namespace korvia::protocols
