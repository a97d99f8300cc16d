// A local audit service for tests: listens on 127.0.0.1, takes octet-counted frames
// ("<length> <message>") on any number of kept connections and keeps the messages.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvia::studyservices::test {

// Accepts loopback connections on one thread and gives each connection a reader thread that cuts
// the byte stream into messages. Tests block in WaitFor, which the readers wake after each chunk,
// or look at what has come so far. One mutex guards the messages, the open descriptors, the reader
// threads and the count. Readers are joined with that mutex released, since a reader takes it to
// finish.
class AuditSink {
public:
    AuditSink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The port is 0 in the zeroed struct, so the kernel picks a free one; getsockname then
        // reads it back into the same address.
        socklen_t n = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        ::listen(listener_, SOMAXCONN);
        thread_ = std::thread([this] { Serve(); });
    }
    ~AuditSink() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // The shut-down listener makes accept4 fail and Serve return. Joined before
        // DropConnections, it can add no reader after the list is taken.
        thread_.join();
        DropConnections();
    }
    int port() const { return port_; }

    // The messages once `count` have come, or what came within the time.
    std::vector<std::string> WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, limit, [&] { return messages_.size() >= count; });
        return messages_;
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> hold(lock_);
        return messages_;
    }
    // How many connections clients have opened.
    size_t Connections() {
        std::lock_guard<std::mutex> hold(lock_);
        return accepted_;
    }
    // Closes every open connection, as a service does when it restarts; what was sent before is kept.
    void DropConnections() {
        std::vector<std::thread> readers;
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (int c : open_) ::shutdown(c, SHUT_RDWR);
            readers.swap(readers_);
        }
        for (auto& r : readers) r.join();
    }

private:
    void Serve() {
        for (;;) {
            int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::lock_guard<std::mutex> hold(lock_);
            ++accepted_;
            open_.push_back(c);
            readers_.emplace_back([this, c] { Read(c); });
        }
    }
    void Read(int c) {
        std::string data;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(c, buffer, sizeof buffer)) > 0) {
            data.append(buffer, static_cast<size_t>(n));
            std::lock_guard<std::mutex> hold(lock_);
            for (;;) {
                // With "5 hello3 ab" the first round stores "hello" and erases 7 characters; "3
                // ab" is 4 long where 5 are needed, so it stays for the next read.
                size_t space = data.find(' ');
                if (space == std::string::npos) break;
                size_t length = std::stoul(data.substr(0, space));
                if (data.size() < space + 1 + length) break;
                messages_.push_back(data.substr(space + 1, length));
                data.erase(0, space + 1 + length);
            }
            changed_.notify_all();
        }
        std::lock_guard<std::mutex> hold(lock_);
        // Erased and closed under one lock, so DropConnections cannot shut down a number the
        // system has since given to another descriptor.
        std::erase(open_, c);
        ::close(c);
    }
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
    std::vector<int> open_;
    std::vector<std::thread> readers_;
    size_t accepted_ = 0;
};

}  // namespace korvia::studyservices::test
