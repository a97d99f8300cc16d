// The send-request pipe "\\.\pipe\KorviaSending": clients hand one request text per connection
// to the image receiver, which answers "ACCEPT" (or why it refuses the request). A request is at
// most 40,000 bytes with its terminating zero. The server lets in only peers of the same user or
// of the korvia group.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace korvia::platform {
class PipeServer;
class PipeConnection;
}  // namespace korvia::platform

namespace korvia::sitebase {

enum EnumPipe { PIPE_SERVER = 0, PIPE_CLIENT = 1 };

inline constexpr const char* kSendPipeName = "\\\\.\\pipe\\KorviaSending";
inline constexpr std::size_t kSendPipeBuffer = 40000;

// One object belongs to one thread.
class CKorviaNamedPipe {
public:
    explicit CKorviaNamedPipe(EnumPipe role);
    ~CKorviaNamedPipe();
    // Copies the role and the buffers, never the open pipe: each object closes only its own.
    CKorviaNamedPipe(const CKorviaNamedPipe& other);
    CKorviaNamedPipe& operator=(const CKorviaNamedPipe& other);

    // Server end, one poll: true with `request` set when a request was taken and acknowledged.
    bool RetrieveRequest(std::string& request);
    // Client end: delivers `request` and waits for the reply; true when it was "ACCEPT". A
    // request the receiver refuses is answered with why (Reply()); none came when it is empty.
    bool SendRequest(const std::string& request);
    const std::string& Reply() const { return replyBuffer_; }

    EnumPipe Role() const { return role_; }

private:
    EnumPipe role_;
    std::unique_ptr<platform::PipeServer> server_;
    std::string requestBuffer_;
    std::string replyBuffer_;
};

}  // namespace korvia::sitebase
