// Named pipes on Unix-domain sockets at <root>/run/pipe/<Name>: message pipes keep each write as
// one message, byte pipes are a stream. The server lets in only peers of the same user or of the
// korvia group. "\\.\pipe\Name" and "Name" name the same pipe.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include "korvia/platform/Wait.h"

namespace korvia::platform {

enum class PipeMode { Message, Byte };

enum class PipeStatus {
    Ok,
    TimedOut,   // nothing came within the time-out (0: nothing was there)
    Closed,     // the peer closed its end
    TooLarge,   // a message over the limit: refused, nothing of it is delivered or sent
    Refused,    // a peer whose credentials are not allowed; its connection is closed
    NotFound,   // no server listening on that name
    Busy,       // the server's queue of waiting clients is full
    Failed,
};

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, when known
};

// The rule for peers: the same user as the server, or a member of the korvia group.
bool PeerAllowed(const PeerCredentials& peer, uid_t serverUid, std::optional<gid_t> korviaGroup);
// The id of the "korvia" group, when the system has one.
std::optional<gid_t> KorviaGroupId();

// The socket path of a pipe name.
std::filesystem::path PipePath(std::string_view name);

class PipeConnection {
public:
    // Connects to a listening server. Does not wait: NotFound when none listens, Busy when its
    // queue is full.
    static std::optional<PipeConnection> Connect(std::string_view name, PipeMode mode, std::size_t maxMessage,
                                                 PipeStatus* status = nullptr);

    PipeConnection(PipeConnection&& other) noexcept;
    PipeConnection& operator=(PipeConnection&& other) noexcept;
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;
    ~PipeConnection();

    // Message pipe: sends `data` as one message (empty and over-limit messages are refused).
    // Byte pipe: sends all of `data`.
    PipeStatus Send(std::string_view data);
    // Message pipe: one whole message. Byte pipe: what has arrived, up to the limit.
    PipeStatus Receive(std::string& data, std::chrono::milliseconds timeout = kInfinite);

    const PeerCredentials& Peer() const { return peer_; }
    std::size_t MaxMessage() const { return maxMessage_; }
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

private:
    friend class PipeServer;
    PipeConnection(int fd, PipeMode mode, std::size_t maxMessage) : fd_(fd), mode_(mode), maxMessage_(maxMessage) {}

    int fd_ = -1;
    PipeMode mode_ = PipeMode::Message;
    std::size_t maxMessage_ = 0;
    PeerCredentials peer_;
};

class PipeServer {
public:
    // Listens on the pipe. A socket left by a server that died is replaced; a live server of the
    // same name gives address_in_use.
    static std::optional<PipeServer> Create(std::string_view name, PipeMode mode, std::size_t maxMessage,
                                            std::error_code* error = nullptr);

    PipeServer(PipeServer&& other) noexcept;
    PipeServer& operator=(PipeServer&& other) noexcept;
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    ~PipeServer();  // stops listening and removes the socket

    // The next client, waiting at most `timeout` (0: only one already waiting). A client that is
    // not allowed is closed and gives Refused.
    std::optional<PipeConnection> Accept(std::chrono::milliseconds timeout, PipeStatus* status = nullptr);

    const std::filesystem::path& Path() const { return path_; }

private:
    PipeServer(int fd, PipeMode mode, std::size_t maxMessage, std::filesystem::path path, ino_t inode)
        : fd_(fd), mode_(mode), maxMessage_(maxMessage), path_(std::move(path)), inode_(inode) {}
    void Close() noexcept;
    int fd_ = -1;
    PipeMode mode_ = PipeMode::Message;
    std::size_t maxMessage_ = 0;
    std::filesystem::path path_;
    ino_t inode_ = 0;  // of our socket file: a newer server's socket is left alone
};

}  // namespace korvia::platform
