// The chat window's side of the two sockets, as a test drives it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "korvia/platform/Pipe.h"

namespace korvia::relay::test {

class ChatWindow {
public:
    ChatWindow() : server_(platform::PipeServer::Create("KorviaXmppGUI", platform::PipeMode::Message, 40000)) {}

    // Sends one request on a fresh connection (retrying while the process is not listening
    // yet) and returns the acknowledgement.
    std::string Request(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(10)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!request_) {
            request_ = platform::PipeConnection::Connect("KorviaXMPP", platform::PipeMode::Message, 40000);
            if (request_ || std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!request_ || request_->Send(text + std::string(1, '\0')) != platform::PipeStatus::Ok) return "";
        std::string answer;
        if (request_->Receive(answer, limit) != platform::PipeStatus::Ok) return "";
        return answer;
    }
    // Forgets both connections, as when the process is started again.
    void Drop() {
        request_.reset();
        notify_.reset();
    }

    // The next notification, acknowledged; "" when none came in time.
    std::string Next(std::chrono::seconds limit = std::chrono::seconds(10)) {
        if (!server_) return "";
        if (!notify_ || !notify_->IsOpen()) {
            notify_ = server_->Accept(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
            if (!notify_) return "";
        }
        std::string text;
        if (notify_->Receive(text, limit) != platform::PipeStatus::Ok) return "";
        notify_->Send(std::string("ACCEPT\0", 7));
        return text.substr(0, text.find('\0'));
    }

private:
    std::optional<platform::PipeServer> server_;
    std::optional<platform::PipeConnection> request_;
    std::optional<platform::PipeConnection> notify_;
};

}  // namespace korvia::relay::test
