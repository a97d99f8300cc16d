// Loopback sockets and the relay's bytestream over one, for the collaboration benches.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "korvia/relay/Transfers.h"

namespace bench {

// A connected loopback pair: [0] writes, [1] reads.
inline bool Pair(int fds[2]) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    fds[0] = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fds[0], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    fds[1] = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    int one = 1;
    ::setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fds[1] >= 0;
}

inline bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the writer closes; the bytes read.
inline std::size_t Drain(int fd, std::string* keep = nullptr) {
    std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        total += static_cast<std::size_t>(n);
        if (keep) keep->append(buffer.data(), static_cast<std::size_t>(n));
    }
    return total;
}

// The negotiated bytestream as the relay's stream wraps it: a send is the connection's send, a
// receive a 1 µs look for the peer's close.
class SocketStream : public korvia::relay::TransferStream {
public:
    SocketStream(std::string sid, int fd) : sid_(std::move(sid)), fd_(fd) {}
    const std::string& Sid() const override { return sid_; }
    bool Connect() override { return open_ = true; }
    bool IsOpen() const override { return open_; }
    bool Send(const std::string& data) override { return WriteAll(fd_, data.data(), data.size()); }
    void Receive() override {
        pollfd watch{fd_, POLLIN, 0};
        ::poll(&watch, 1, 0);
    }
    void Close() override {
        if (open_) ::shutdown(fd_, SHUT_WR);
        open_ = false;
    }

private:
    std::string sid_;
    int fd_;
    bool open_ = false;
};

}  // namespace bench
