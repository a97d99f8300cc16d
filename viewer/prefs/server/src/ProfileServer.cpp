#include <httplib.h>

#include "korvia/platform/ServingThread.h"

#include <atomic>
#include <thread>

#include "korvia/viewer/prefs/ProfileServer.h"

namespace korvia::viewer::prefs {

struct ProfileServer::Impl {
    ProfileStore& store;
    httplib::Server server;
    platform::ServingThread<httplib::Server> serving;

    explicit Impl(ProfileStore& s) : store(s) {
        server.set_payload_max_length(16u << 20);
        server.Post(R"((?:/[^?]*)?/(\w+))", [this](const httplib::Request& request, httplib::Response& response) {
            ProfileStoreAnswer answer = store.Handle(request.matches[1], request.get_param_value("user"), request.body,
                                                     request.get_header_value("X-Korvia-User"));
            response.status = answer.status;
            response.set_content(answer.body, answer.status == 200 ? "application/xml; charset=utf-8" : "text/plain; charset=utf-8");
        });
    }
};

ProfileServer::ProfileServer(ProfileStore& store) : impl_(std::make_unique<Impl>(store)) {}

ProfileServer::~ProfileServer() { Stop(); }

int ProfileServer::Start(const std::string& host, int port) {
    int bound = port == 0 ? impl_->server.bind_to_any_port(host) : (impl_->server.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) return -1;
    impl_->serving.Start(impl_->server);
    return bound;
}

void ProfileServer::Stop() { impl_->serving.Stop(); }

}  // namespace korvia::viewer::prefs
