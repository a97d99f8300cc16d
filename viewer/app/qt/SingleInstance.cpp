/*
 * Settles which process is the viewer of the data root and lets a later start wake it. The lock is
 * tried on a worker thread and collected by Acquire; Listen is for the process that got it,
 * because it removes and replaces the socket file, and ActivateRunning is for one that did not. On
 * the listening side a notifier accepts the connection, a second one waits for its text, and
 * Answer runs the callback before replying, so the waiting process learns that the request was
 * carried out.
 */
#include "SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "korvia/platform/DataRoot.h"

namespace korvia::viewer::app {

namespace {

constexpr int kWaitMs = 3000;

// With the error code overload a failed creation does not throw; the later lock or bind fails
// instead.
std::string RunFile(const char* name) {
    std::filesystem::path run = platform::FolderPath(platform::Folder::Run);
    std::error_code ec;
    std::filesystem::create_directories(run, ec);
    return (run / name).string();
}

// false when the path does not fit a socket address.
bool Address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating zero is copied too, so the longest path is one byte shorter than the array:
    // 107 characters where it has 108.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// False on timeout as well as on error. A signal starts the full wait again.
bool Ready(int fd, short events) {
    pollfd p{fd, events, 0};
    int rc;
    while ((rc = ::poll(&p, 1, kWaitMs)) < 0 && errno == EINTR) {
    }
    return rc > 0;
}

// Resumes after partial sends. MSG_NOSIGNAL turns a vanished peer into an error return, where
// SIGPIPE would end the process.
void WriteAll(int fd, const char* text) {
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = ::send(fd, text, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && Ready(fd, POLLOUT)) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Bound in a private folder first and moved into place, so the socket is never reachable by
// others before its mode is the user's alone.
int BindPrivately(const std::string& path) {
    sockaddr_un address;
    std::string folder = path + ".XXXXXX";
    if (!::mkdtemp(folder.data())) return -1;
    const std::string temporary = folder + "/s";
    int fd = -1;
    if (Address(temporary, address)) fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The rename comes last, so the socket already listens when it appears under its final name.
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::chmod(temporary.c_str(), S_IRWXU) == 0 && ::listen(fd, 50) == 0 &&
                    ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        if (fd >= 0) ::close(fd);
        fd = -1;
        ::unlink(temporary.c_str());
    }
    ::rmdir(folder.c_str());
    return fd;
}

}  // namespace

std::future<std::unique_ptr<QLockFile>> SingleInstance::TryLockAhead() {
    return std::async(std::launch::async, [] {
        auto lock = std::make_unique<QLockFile>(QString::fromStdString(RunFile("korvia-viewer.lock")));
        lock->setStaleLockTime(0);  // a lock whose holder died is taken over, whatever its age
        return lock->tryLock(0) ? std::move(lock) : nullptr;
    });
}

SingleInstance::~SingleInstance() {
    if (listener_ < 0) return;
    // The notifier goes before the descriptor it watches is closed. The lock is released later
    // still, with the members.
    delete knocks_;
    ::close(listener_);
    ::unlink(socketPath_.toStdString().c_str());
}

bool SingleInstance::Acquire() {
    // A future can be read once; later calls find it invalid and answer from lock_.
    if (ahead_.valid()) lock_ = ahead_.get();
    return lock_ != nullptr;
}

bool SingleInstance::ActivateRunning() {
    sockaddr_un address;
    if (!Address(RunFile("korvia-viewer.sock"), address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A busy viewer's full backlog holds the connect, and its answer may take a while: both bounded.
    const timeval wait{kWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) < 0 && errno == EINTR) {
    }
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    WriteAll(fd, "activate\n");
    char answer[16];
    (void)::recv(fd, answer, sizeof answer, 0);  // the running viewer answers once it acted
    ::close(fd);
    // Being connected is enough for true; the content of the answer is not looked at.
    return true;
}

void SingleInstance::Listen(std::function<void()> onActivate) {
    onActivate_ = std::move(onActivate);
    const std::string path = RunFile("korvia-viewer.sock");
    ::unlink(path.c_str());  // a socket file left by a viewer that died
    listener_ = BindPrivately(path);
    if (listener_ < 0) return;
    socketPath_ = QString::fromStdString(path);
    knocks_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
    QObject::connect(knocks_, &QSocketNotifier::activated, this, [this] {
        int client;
        // Takes all waiting connections until the non-blocking accept finds none.
        while ((client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
            auto* said = new QSocketNotifier(client, QSocketNotifier::Read, this);
            QObject::connect(said, &QSocketNotifier::activated, this, [this, said, client] {
                // Switched off before Answer closes the descriptor, and deleted later because its
                // own signal is still running.
                said->setEnabled(false);
                said->deleteLater();
                Answer(client);
            });
        }
    });
}

void SingleInstance::Answer(int client) {
    char text[64];
    ssize_t n;
    while ((n = ::recv(client, text, sizeof text, 0)) < 0 && errno == EINTR) {
    }
    if (n >= 8 && std::memcmp(text, "activate", 8) == 0 && onActivate_) onActivate_();
    if (n > 0) WriteAll(client, "ok\n");
    ::close(client);
}

}  // namespace korvia::viewer::app
