/*
 * Passes one text request at a time between processes over a message-mode pipe and answers it with
 * a fixed acknowledgement. The serving side polls RetrieveRequest, which takes at most one client
 * per call and asks for no wait on the accept or the read; the sending side calls SendRequest,
 * which connects, writes, reads the answer and closes. Both ends use the same pipe name, and the
 * text travels with a closing zero that the receiver cuts off. Only the listening end is kept from
 * call to call.
 */
#include "korvia/sitebase/NamedPipe.h"

#include <chrono>
#include <cstring>

#include "korvia/platform/Pipe.h"
#include "korvia/sitebase/Log.h"

namespace korvia::sitebase {

using platform::PipeConnection;
using platform::PipeMode;
using platform::PipeServer;
using platform::PipeStatus;

namespace {
constexpr char kReply[] = "ACCEPT";  // sent with its zero: seven bytes
}

CKorviaNamedPipe::CKorviaNamedPipe(EnumPipe role) : role_(role) {}

CKorviaNamedPipe::~CKorviaNamedPipe() = default;

// The listening end is not copied: a copy starts without one and creates its own at its first
// RetrieveRequest.
CKorviaNamedPipe::CKorviaNamedPipe(const CKorviaNamedPipe& other)
    : role_(other.role_), requestBuffer_(other.requestBuffer_), replyBuffer_(other.replyBuffer_) {}

CKorviaNamedPipe& CKorviaNamedPipe::operator=(const CKorviaNamedPipe& other) {
    if (this != &other) {
        // The target's own listening end goes even if the role stays the same; its next poll
        // creates another.
        server_.reset();
        role_ = other.role_;
        requestBuffer_ = other.requestBuffer_;
        replyBuffer_ = other.replyBuffer_;
    }
    return *this;
}

bool CKorviaNamedPipe::RetrieveRequest(std::string& request) {
    if (role_ != PIPE_SERVER) return false;
    if (!server_) {
        std::error_code error;
        auto server = PipeServer::Create(kSendPipeName, PipeMode::Message, kSendPipeBuffer, &error);
        if (!server) {
            Log("RetrieveRequest -- Failed to Create Name Pipe", PROCESS);
            return false;
        }
        server_ = std::make_unique<PipeServer>(std::move(*server));
    }
    // The listening end stays from poll to poll; a connected client is served within this poll.
    PipeStatus status = PipeStatus::Ok;
    auto client = server_->Accept(std::chrono::milliseconds(0), &status);
    if (!client) return false;

    bool taken = false;
    requestBuffer_.clear();
    // The read does not wait: a client that has not written yet is dropped and tries again.
    PipeStatus read = client->Receive(requestBuffer_, std::chrono::milliseconds(0));
    if (read == PipeStatus::Ok && !requestBuffer_.empty()) {
        // The answer goes out before the caller's string is written, so a failed send returns
        // false and leaves `request` as it was.
        taken = client->Send(std::string_view(kReply, sizeof kReply)) == PipeStatus::Ok;
    }
    client->Close();
    if (!taken) return false;
    // Cuts at the first zero: the three bytes "ab" and zero give "ab". The bound keeps the search
    // inside a message that holds no zero.
    request.assign(requestBuffer_.c_str(), strnlen(requestBuffer_.data(), requestBuffer_.size()));
    return true;
}

bool CKorviaNamedPipe::SendRequest(const std::string& request) {
    PipeStatus status = PipeStatus::Ok;
    auto connection = PipeConnection::Connect(kSendPipeName, PipeMode::Message, kSendPipeBuffer, &status);
    if (!connection) return false;
    std::string message = request;
    message.push_back('\0');
    if (connection->Send(message) != PipeStatus::Ok) return false;
    replyBuffer_.clear();
    bool read = connection->Receive(replyBuffer_) == PipeStatus::Ok;
    connection->Close();
    if (!read) replyBuffer_.clear();
    // Drops the reply's closing zero, so the seven bytes sent become the six that kReply, read as
    // a C string, compares equal to.
    replyBuffer_.resize(strnlen(replyBuffer_.data(), replyBuffer_.size()));
    return read && replyBuffer_ == kReply;
}

}  // namespace korvia::sitebase
