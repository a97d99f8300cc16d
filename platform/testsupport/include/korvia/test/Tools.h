// Running outside tools and peer programs from tests, and reading bytes back.
// Header-only: every test program links korvia_testsupport.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace korvia::test {

// Whether `name` is an executable program on PATH.
inline bool HaveTool(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        size_t colon = folders.find(':');
        std::filesystem::path candidate = std::filesystem::path(folders.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return false;
}

// A TCP port on 127.0.0.1 that was free a moment ago (for a peer the test is about to start).
inline int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

// A second such port for a peer that listens on both: two ports free a moment ago can be the
// same one, and the peer would listen on neither.
inline int FreePortOtherThan(int taken) {
    int port;
    do port = FreePort();
    while (port == taken);
    return port;
}

// A socket listening on 127.0.0.1 at a port the system picks, put in `port`: it accepts only when
// the test does, so until then it is a device that takes the connection and never answers. -1
// where it could not listen.
inline int ListenOnLoopback(int& port, int backlog = 4) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

// True when something accepts connections on 127.0.0.1:`port` (a peer the test started is up).
inline bool Listening(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return up;
}

// Runs a shell command line (tests build them from fixed texts and their own temporary paths).
// Returns the exit code, -1 when it could not run or was killed; `output` gets standard output,
// and standard error too unless `withErrors` is false.
inline int RunTool(const std::string& command, std::string* output = nullptr, bool withErrors = true) {
    FILE* pipe = ::popen((withErrors ? command + " 2>&1" : command).c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer;
    std::string text;
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
    int status = ::pclose(pipe);
    if (output) *output = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard output of a command line, standard error left out.
inline std::string ToolOutput(const std::string& command) {
    std::string out;
    RunTool(command, &out, false);
    return out;
}

// A program started by a test, without a shell; ended (SIGTERM) when the object goes unless it
// has been waited for. Its output goes to /dev/null, or to a pipe read through `output()`.
class Peer {
public:
    enum class Output { Discard, Capture };

    explicit Peer(std::vector<std::string> args, Output output = Output::Discard) {
        if (args.empty()) return;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        if (output == Output::Capture && ::pipe2(fds, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (fds[1] >= 0) ::close(fds[1]);
        out_ = fds[0];
        if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~Peer() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGTERM);
            // one that does not end on SIGTERM must not hold the test run until its time-out
            if (waitMs(20000) < 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (pidfd_ >= 0) ::close(pidfd_);
        if (out_ >= 0) ::close(out_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The read end of the captured output, -1 when not captured.
    int output() const { return out_; }

    // The exit code (128 + signal when killed), or -1 when it did not end within `seconds`.
    int wait(int seconds) { return waitMs(seconds * 1000); }
    int waitMs(int ms) {
        if (pid_ <= 0) return -1;
        if (done_) return code_;
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0) return -1;
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        done_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return code_;
    }
    // Whether it is still running.
    bool running() {
        if (pid_ <= 0 || done_) return false;
        if (pidfd_ < 0) return ::kill(pid_, 0) == 0;
        pollfd p{pidfd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    // Ends it with `signal` and collects it.
    int stop(int signal = SIGTERM) {
        if (pid_ > 0 && !done_) ::kill(pid_, signal);
        return wait(30);
    }

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_ = -1;
    bool done_ = false;
    int code_ = -1;
};

// Little- and big-endian readers for byte checks.
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(Be16(p)) << 16 | Be16(p + 2); }
template <class Bytes>
uint32_t Le32(const Bytes& b, size_t at) { return Le32(reinterpret_cast<const uint8_t*>(b.data()) + at); }
template <class Bytes>
uint16_t Le16(const Bytes& b, size_t at) { return Le16(reinterpret_cast<const uint8_t*>(b.data()) + at); }

}  // namespace korvia::test
