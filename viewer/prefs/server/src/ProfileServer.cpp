/*
 * Turns HTTP requests into ProfileStore calls. A request for the service description is answered
 * first; otherwise the operation from the path, the user parameter, the body and the requester
 * header go to Handle, and its status and body become the response. Start and Stop act on the HTTP
 * server inside Impl. The store is held by reference, so it must outlive the server.
 */
#include <string_view>

#include "korvia/platform/HttpServer.h"
#include "korvia/viewer/prefs/ProfileServer.h"

namespace korvia::viewer::prefs {

namespace {

platform::HttpLimits Limits() {
    platform::HttpLimits limits;
    limits.maxBody = ProfileStore::kMaxRequestBytes;
    return limits;
}

}  // namespace

struct ProfileServer::Impl {
    ProfileStore& store;
    platform::HttpServer server;

    // The handler captures this, so an Impl must stay at one address; the owning unique_ptr keeps
    // it there.
    explicit Impl(ProfileStore& s)
        : store(s), server([this](const platform::HttpRequest& request) { return Answer(request); }, Limits()) {}

    platform::HttpResponse Answer(const platform::HttpRequest& request) {
        // "<any folders>/<operation>"
        if (auto description = platform::ServiceDescription(request, "Profiles")) return *description;
        std::string_view operation = platform::ServiceOperation(request);
        if (operation.empty()) return {404, "text/plain; charset=utf-8", "Not Found"};
        ProfileStoreAnswer answer =
            store.Handle(std::string(operation), request.Param("user"), request.body, request.Header("x-korvia-user"));
        return {answer.status,
                answer.status == 200 ? "application/xml; charset=utf-8" : "text/plain; charset=utf-8",
                std::move(answer.body)};
    }
};

ProfileServer::ProfileServer(ProfileStore& store) : impl_(std::make_unique<Impl>(store)) {}

// This also runs after an explicit Stop, so stopping twice has to stay harmless.
ProfileServer::~ProfileServer() { Stop(); }

int ProfileServer::Start(const std::string& host, int port) {
    int bound = impl_->server.Start(host, port);
    return bound > 0 ? bound : -1;
}

void ProfileServer::Stop() { impl_->server.Stop(); }

}  // namespace korvia::viewer::prefs
