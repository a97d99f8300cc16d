// Scripted HTTP peers on 127.0.0.1: raw exchanges (half-closed or not), idle connections and
// peers that trickle a request head one line at a time.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvia::test {

inline int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one answer: its head and as many body bytes as its Content-Length says, or up to the
// peer's close; empty when nothing came within `limit`.
// Bytes past the answer stay in `in` for the next call.
inline std::string ReadAnswer(int fd, std::string& in, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::size_t at = in.find("Content-Length: ");
            if (at != std::string::npos && at < end) {
                std::size_t length = std::stoull(in.substr(at + 16));
                if (in.size() >= end + 4 + length) {
                    std::string answer = in.substr(0, end + 4 + length);
                    in.erase(0, end + 4 + length);
                    return answer;
                }
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        char buffer[65536];
        ssize_t n = 0;
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
            (n = ::recv(fd, buffer, sizeof buffer, 0)) <= 0)
            return std::exchange(in, std::string());
        in.append(buffer, static_cast<std::size_t>(n));
    }
}

inline std::string ReadAnswer(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::string in;
    return ReadAnswer(fd, in, limit);
}

// Sends `request` on a new connection, half-closing it afterwards when asked, and reads the answer.
inline std::string Exchange(int port, const std::string& request, bool halfClose = false) {
    int fd = ConnectLoopback(port);
    if (fd < 0) return {};
    std::string answer;
    if (SendAll(fd, request)) {
        if (halfClose) ::shutdown(fd, SHUT_WR);
        answer = ReadAnswer(fd);
    }
    ::close(fd);
    return answer;
}

inline int StatusOf(const std::string& answer) {
    return answer.rfind("HTTP/1.", 0) == 0 && answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// Connections that send nothing, and connections that send a request head one line every `every`.
class StallingPeers {
public:
    StallingPeers(int port, int idle, int trickling, std::chrono::milliseconds every) {
        for (int i = 0; i < idle; ++i) idle_.push_back(ConnectLoopback(port));
        for (int i = 0; i < trickling; ++i) trickling_.push_back(ConnectLoopback(port));
        for (int fd : trickling_) SendAll(fd, "POST /hp/Trickle HTTP/1.1\r\n");
        thread_ = std::thread([this, every] {
            for (int line = 0; !stop_; ++line) {
                for (int fd : trickling_) SendAll(fd, "X-Trickle-" + std::to_string(line) + ": 1\r\n");
                for (auto until = std::chrono::steady_clock::now() + every; !stop_ && std::chrono::steady_clock::now() < until;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~StallingPeers() {
        stop_ = true;
        thread_.join();
        for (int fd : idle_) if (fd >= 0) ::close(fd);
        for (int fd : trickling_) if (fd >= 0) ::close(fd);
    }
    bool AllConnected() const {
        for (int fd : idle_) if (fd < 0) return false;
        for (int fd : trickling_) if (fd < 0) return false;
        return true;
    }
    // True while every idle peer's connection is still open (nothing to read, no close).
    bool IdleStillOpen() const {
        for (int fd : idle_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) != 0) return false;
        }
        return true;
    }

private:
    std::vector<int> idle_, trickling_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// `request` answered while 300 idle peers and 16 that trickle a head line every 3 s hold their
// connections: the answer, how long it took, and whether the idle peers were still connected after.
struct StalledExchange {
    bool connected = false;
    std::string answer;
    double seconds = 0;
    bool idleStillOpen = false;
};
inline StalledExchange ExchangeAmongStallingPeers(int port, const std::string& request) {
    StalledExchange result;
    StallingPeers peers(port, 300, 16, std::chrono::seconds(3));
    result.connected = peers.AllConnected();
    if (!result.connected) return result;
    auto start = std::chrono::steady_clock::now();
    result.answer = Exchange(port, request);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.idleStillOpen = peers.IdleStillOpen();
    return result;
}

}  // namespace korvia::test
