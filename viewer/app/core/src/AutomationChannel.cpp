#include "korvia/viewer/app/AutomationChannel.h"

#include "korvia/platform/DataRoot.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace korvia::viewer::app {

namespace {

constexpr std::size_t kMaxLine = 1 << 20;  // a call larger than this is refused

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c;
    for (;;) {
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        if (line.size() >= kMaxLine) return false;
        line += c;
    }
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string DefaultAutomationSocketPath() {
    // One viewer runs per data root, so its socket lies in the root's run folder; a root too
    // deep for a socket name falls back to the user's runtime folder.
    const std::string own = (platform::FolderPath(platform::Folder::Run) / "korvia-automation.sock").string();
    if (own.size() < sizeof(sockaddr_un{}.sun_path)) return own;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/korvia-automation";
    return (std::filesystem::temp_directory_path() / ("korvia-automation-" + std::to_string(::getuid()))).string();
}

std::string EscapeAutomationField(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string UnescapeAutomationField(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
            out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string JoinAutomationLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + EscapeAutomationField(fields[i]);
    return line;
}

std::vector<std::string> SplitAutomationLine(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', from);
        fields.push_back(UnescapeAutomationField(line.substr(from, tab - from)));
        if (tab == std::string::npos) return fields;
        from = tab + 1;
    }
}

bool CAutomationServer::Start(const std::string& path, Handler handler, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why + ": " + std::strerror(errno);
        if (listen_ >= 0) ::close(listen_);
        listen_ = -1;
        return false;
    };
    Stop();
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        errno = ENAMETOOLONG;
        return fail("automation socket path");
    }
    // Replace only a socket that an earlier run of ours left behind.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
            errno = EEXIST;
            return fail("automation socket " + path);
        }
        ::unlink(path.c_str());
    }
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return fail("automation socket");
    const mode_t old = ::umask(0077);  // the socket file is the user's alone
    const int bound = ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old);
    if (bound != 0) return fail("bind " + path);
    if (::listen(listen_, 8) != 0) return fail("listen " + path);
    if (::pipe2(wake_, O_CLOEXEC) != 0) return fail("automation wake pipe");
    path_ = path;
    handler_ = std::move(handler);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void CAutomationServer::Stop() {
    if (thread_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (listen_ >= 0) {
        ::close(listen_);
        listen_ = -1;
        ::unlink(path_.c_str());
    }
}

void CAutomationServer::Run() {
    for (;;) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Serve(fd);
        ::close(fd);
    }
}

void CAutomationServer::Serve(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        ++refused_;
        WriteAll(fd, "DENIED\n");
        // Drain what the caller sent, so that closing does not reset the answer away.
        ::shutdown(fd, SHUT_WR);
        timeval brief{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
        char sink[256];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
        return;
    }
    // A client that connects and says nothing must not hold the channel.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string line;
    while (ReadLine(fd, line)) {
        std::vector<std::string> fields = SplitAutomationLine(line);
        const std::string method = fields.front();
        fields.erase(fields.begin());
        std::string result;
        const bool value = handler_ && handler_(method, fields, result);
        if (!WriteAll(fd, JoinAutomationLine({value ? "TRUE" : "FALSE", result}) + "\n")) return;
    }
}

bool CallAutomation(const std::string& path, const std::string& method, const std::vector<std::string>& args,
                    bool& value, std::string& result, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    sockaddr_un address;
    if (!FillAddress(path, address)) return fail("bad socket path");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail("the viewer is not reachable: " + std::string(std::strerror(errno)));
    std::vector<std::string> fields{method};
    fields.insert(fields.end(), args.begin(), args.end());
    const bool sent = WriteAll(fd, JoinAutomationLine(fields) + "\n");
    std::string line;  // read also after a failed send: a refusal may be waiting
    if (!ReadLine(fd, line)) return fail("the viewer closed the channel");
    if (line == "DENIED") return fail("the viewer refused the caller");
    if (!sent) return fail("the viewer closed the channel");
    const auto reply = SplitAutomationLine(line);
    value = reply.front() == "TRUE";
    result = reply.size() > 1 ? reply[1] : std::string();
    return true;
}

}  // namespace korvia::viewer::app
