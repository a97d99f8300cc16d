// A port on 127.0.0.1 whose connections the system takes into its backlog and nobody answers:
// the peer that takes the connection and never answers an association's request.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "korvia/test/Tools.h"

namespace korvia::test {

class SilentPort {
public:
    SilentPort() {
        fd_ = ListenOnLoopback(port_, 8);
        if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);  // Connections() never waits
        if (fd_ < 0) port_ = 0;
    }
    ~SilentPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int Port() const { return port_; }
    // The connections made to it so far (taken from the backlog, closed or not).
    int Connections() {
        for (int taken; (taken = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++connections_)
            ::close(taken);
        return connections_;
    }

    // Whether the one connection made to it is closed by its peer within `wait` (what it sent read
    // and dropped meanwhile).
    bool ClosedByPeer(std::chrono::seconds wait) {
        const auto end = std::chrono::steady_clock::now() + wait;
        int taken = -1;
        while (taken < 0 && std::chrono::steady_clock::now() < end) {
            pollfd listening{fd_, POLLIN, 0};
            if (::poll(&listening, 1, 100) > 0) taken = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (taken < 0) return false;
        ++connections_;
        bool closed = false;
        char buffer[4096];
        while (!closed && std::chrono::steady_clock::now() < end) {
            pollfd peer{taken, POLLIN, 0};
            if (::poll(&peer, 1, 100) > 0) closed = ::recv(taken, buffer, sizeof buffer, 0) <= 0;
        }
        ::close(taken);
        return closed;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    int connections_ = 0;
};

}  // namespace korvia::test
