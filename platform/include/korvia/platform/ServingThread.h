// The serving loop of an HTTP server that is already bound, on a thread of its own (the project's
// folder servers). HttpServer has listen_after_bind(), is_running() and stop().
#pragma once

#include <atomic>
#include <thread>

namespace korvia::platform {

template <typename HttpServer>
class ServingThread {
public:
    ~ServingThread() { Stop(); }

    // Starts the loop and returns once it runs (a stop sent earlier would be lost).
    void Start(HttpServer& server) {
        server_ = &server;
        ended_ = false;
        thread_ = std::thread([this] {
            server_->listen_after_bind();
            ended_ = true;
        });
        while (!server_->is_running() && !ended_) std::this_thread::yield();
    }

    void Stop() {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    HttpServer* server_ = nullptr;
    std::thread thread_;
    std::atomic<bool> ended_{false};
};

}  // namespace korvia::platform
