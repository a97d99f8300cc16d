#include "korvia/platform/Pipe.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "korvia/platform/DataRoot.h"

namespace korvia::platform {
namespace fs = std::filesystem;

namespace {

int SocketType(PipeMode mode) { return mode == PipeMode::Message ? SOCK_SEQPACKET : SOCK_STREAM; }

int PollTimeout(std::chrono::milliseconds timeout) {
    if (timeout == kInfinite) return -1;
    return static_cast<int>(std::clamp<long long>(timeout.count(), 0, INT_MAX));
}

// Binds or connects `fd` to `path`. A path longer than a socket address holds is reached through
// its folder's descriptor.
int WithAddress(const fs::path& path, int fd, bool bindIt) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string target = path.string();
    int dirFd = -1;
    if (target.size() >= sizeof addr.sun_path) {
        dirFd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return -1;
        target = "/proc/self/fd/" + std::to_string(dirFd) + "/" + path.filename().string();
        if (target.size() >= sizeof addr.sun_path) {
            ::close(dirFd);
            errno = ENAMETOOLONG;
            return -1;
        }
    }
    std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    int rc = bindIt ? ::bind(fd, sa, sizeof addr) : ::connect(fd, sa, sizeof addr);
    int saved = errno;
    if (dirFd >= 0) ::close(dirFd);
    errno = saved;
    return rc;
}

// Room for one whole message of the limit in the socket's send buffer.
void FitSendBuffer(int fd, std::size_t maxMessage) {
    int size = static_cast<int>(std::min<std::size_t>(maxMessage * 2 + 4096, INT_MAX / 2));
    int current = 0;
    socklen_t len = sizeof current;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &current, &len) == 0 && current >= size) return;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

PeerCredentials ReadPeer(int fd) {
    PeerCredentials peer;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
        peer.pid = cred.pid;
        peer.uid = cred.uid;
        peer.gid = cred.gid;
    } else {
        peer.uid = static_cast<uid_t>(-1);
        peer.gid = static_cast<gid_t>(-1);
    }
    std::vector<gid_t> groups(64);
    len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    int rc = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len);
    if (rc != 0 && errno == ERANGE) {
        groups.resize(len / sizeof(gid_t) + 1);
        len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        rc = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len);
    }
    if (rc == 0) {
        groups.resize(len / sizeof(gid_t));
        peer.groups = std::move(groups);
    }
    return peer;
}

std::string PipeName(std::string_view name) {
    constexpr std::string_view prefix = "\\\\.\\pipe\\";
    if (name.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin(),
                                                  [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        name.remove_prefix(prefix.size());
    }
    std::string out;
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.empty() || out == "." || out == "..") out = "%2E" + out;
    return out;
}

}  // namespace

bool PeerAllowed(const PeerCredentials& peer, uid_t serverUid, std::optional<gid_t> korviaGroup) {
    if (peer.uid == serverUid) return true;
    if (!korviaGroup) return false;
    return peer.gid == *korviaGroup ||
           std::find(peer.groups.begin(), peer.groups.end(), *korviaGroup) != peer.groups.end();
}

std::optional<gid_t> KorviaGroupId() {
    group gr{};
    group* found = nullptr;
    std::vector<char> buf(16384);
    if (::getgrnam_r("korvia", &gr, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    return found->gr_gid;
}

fs::path PipePath(std::string_view name) { return FolderPath(Folder::Run) / "pipe" / PipeName(name); }

// ---- connection

std::optional<PipeConnection> PipeConnection::Connect(std::string_view name, PipeMode mode, std::size_t maxMessage,
                                                      PipeStatus* status) {
    auto report = [&](PipeStatus s) {
        if (status) *status = s;
    };
    int fd = ::socket(AF_UNIX, SocketType(mode) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        report(PipeStatus::Failed);
        return std::nullopt;
    }
    if (WithAddress(PipePath(name), fd, false) != 0) {
        int err = errno;
        ::close(fd);
        report(err == EAGAIN ? PipeStatus::Busy
               : (err == ENOENT || err == ECONNREFUSED) ? PipeStatus::NotFound
                                                        : PipeStatus::Failed);
        return std::nullopt;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FitSendBuffer(fd, maxMessage);
    PipeConnection connection(fd, mode, maxMessage);
    connection.peer_ = ReadPeer(fd);
    report(PipeStatus::Ok);
    return connection;
}

PipeConnection::PipeConnection(PipeConnection&& other) noexcept { *this = std::move(other); }

PipeConnection& PipeConnection::operator=(PipeConnection&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        mode_ = other.mode_;
        maxMessage_ = other.maxMessage_;
        peer_ = std::move(other.peer_);
    }
    return *this;
}

PipeConnection::~PipeConnection() { Close(); }

void PipeConnection::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

PipeStatus PipeConnection::Send(std::string_view data) {
    if (fd_ < 0) return PipeStatus::Closed;
    if (mode_ == PipeMode::Message) {
        // An empty message could not be told from the peer closing.
        if (data.empty()) return PipeStatus::Failed;
        if (data.size() > maxMessage_) return PipeStatus::TooLarge;
    }
    while (!data.empty()) {
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE || errno == ECONNRESET) return PipeStatus::Closed;
            if (errno == EMSGSIZE) return PipeStatus::TooLarge;
            return PipeStatus::Failed;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return PipeStatus::Ok;
}

PipeStatus PipeConnection::Receive(std::string& data, std::chrono::milliseconds timeout) {
    data.clear();
    if (fd_ < 0) return PipeStatus::Closed;
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, PollTimeout(timeout));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return PipeStatus::Failed;
    if (ready == 0) return PipeStatus::TimedOut;
    std::string buffer(maxMessage_ + 1, '\0');
    ssize_t n;
    do {
        // MSG_TRUNC: a message pipe reports the whole length of a longer message and drops it.
        n = ::recv(fd_, buffer.data(), mode_ == PipeMode::Message ? buffer.size() : maxMessage_,
                   (mode_ == PipeMode::Message ? MSG_TRUNC : 0) | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return PipeStatus::TimedOut;
        return errno == ECONNRESET ? PipeStatus::Closed : PipeStatus::Failed;
    }
    if (n == 0) return PipeStatus::Closed;
    if (static_cast<size_t>(n) > maxMessage_) return PipeStatus::TooLarge;
    buffer.resize(static_cast<size_t>(n));
    data = std::move(buffer);
    return PipeStatus::Ok;
}

// ---- server

std::optional<PipeServer> PipeServer::Create(std::string_view name, PipeMode mode, std::size_t maxMessage,
                                             std::error_code* error) {
    auto fail = [&](int err) -> std::optional<PipeServer> {
        if (error) *error = std::error_code(err, std::generic_category());
        return std::nullopt;
    };
    if (maxMessage == 0) return fail(EINVAL);
    fs::path path = PipePath(name);
    try {
        EnsureFolder(Folder::Run);
        CreateFolders(path.parent_path(), 0770);
    } catch (const std::system_error& e) {
        if (error) *error = e.code();
        return std::nullopt;
    }
    int fd = ::socket(AF_UNIX, SocketType(mode) | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno);
    if (WithAddress(path, fd, true) != 0) {
        int err = errno;
        if (err == EADDRINUSE) {
            // Left behind by a server that died, unless someone answers on it.
            int probe = ::socket(AF_UNIX, SocketType(mode) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            bool live = probe >= 0 && (WithAddress(path, probe, false) == 0 || errno == EAGAIN);
            if (probe >= 0) ::close(probe);
            if (!live) {
                ::unlink(path.c_str());
                err = WithAddress(path, fd, true) == 0 ? 0 : errno;
            }
        }
        if (err != 0) {
            ::close(fd);
            return fail(err);
        }
    }
    struct stat st{};
    if (::chmod(path.c_str(), 0660) != 0 || ::stat(path.c_str(), &st) != 0 || ::listen(fd, 16) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return fail(err);
    }
    return PipeServer(fd, mode, maxMessage, path, st.st_ino);
}

PipeServer::PipeServer(PipeServer&& other) noexcept { *this = std::move(other); }

PipeServer& PipeServer::operator=(PipeServer&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        mode_ = other.mode_;
        maxMessage_ = other.maxMessage_;
        path_ = std::move(other.path_);
        inode_ = other.inode_;
    }
    return *this;
}

PipeServer::~PipeServer() { Close(); }

void PipeServer::Close() noexcept {
    if (fd_ < 0) return;
    struct stat st{};
    if (::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

std::optional<PipeConnection> PipeServer::Accept(std::chrono::milliseconds timeout, PipeStatus* status) {
    auto report = [&](PipeStatus s) {
        if (status) *status = s;
    };
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, PollTimeout(timeout));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        report(ready == 0 ? PipeStatus::TimedOut : PipeStatus::Failed);
        return std::nullopt;
    }
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        report(errno == EAGAIN || errno == ECONNABORTED ? PipeStatus::TimedOut : PipeStatus::Failed);
        return std::nullopt;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    PeerCredentials peer = ReadPeer(fd);
    if (!PeerAllowed(peer, ::geteuid(), KorviaGroupId())) {
        ::close(fd);
        report(PipeStatus::Refused);
        return std::nullopt;
    }
    FitSendBuffer(fd, maxMessage_);
    PipeConnection connection(fd, mode_, maxMessage_);
    connection.peer_ = std::move(peer);
    report(PipeStatus::Ok);
    return connection;
}

}  // namespace korvia::platform
