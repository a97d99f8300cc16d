#include <httplib.h>

#include "korvia/platform/ServingThread.h"

#include <atomic>
#include <memory>
#include <thread>

#include "korvia/protocols/ProtocolStore.h"

namespace korvia::protocols {

struct ProtocolServer::Impl {
    ProtocolStore& store;
    httplib::Server server;
    platform::ServingThread<httplib::Server> serving;

    explicit Impl(ProtocolStore& s) : store(s) {
        server.set_payload_max_length(64u << 20);
        server.Post(R"((?:/hp)?/(\w+))", [this](const httplib::Request& request, httplib::Response& response) {
            std::map<std::string, std::string> params;
            for (const auto& [name, value] : request.params) params.emplace(name, value);
            StoreAnswer answer = store.Handle(request.matches[1], params, request.body,
                                              request.get_header_value("X-Korvia-User"));
            response.status = answer.status;
            response.set_content(answer.body, answer.status == 200 ? "application/xml; charset=utf-8" : "text/plain; charset=utf-8");
        });
    }
    int Bind(const std::string& host, int port) {
        if (port == 0) return server.bind_to_any_port(host);
        return server.bind_to_port(host, port) ? port : -1;
    }
};

ProtocolServer::ProtocolServer(ProtocolStore& store) : impl_(std::make_unique<Impl>(store)) {}

ProtocolServer::~ProtocolServer() { Stop(); }

int ProtocolServer::Start(const std::string& host, int port) {
    int bound = impl_->Bind(host, port);
    if (bound <= 0) return -1;
    impl_->serving.Start(impl_->server);
    return bound;
}

void ProtocolServer::Stop() { impl_->serving.Stop(); }

}  // namespace korvia::protocols
