#include "korvia/platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvia::platform {
namespace fs = std::filesystem;

namespace {

std::error_code Errc(int err) { return std::error_code(err, std::generic_category()); }

bool EndsWithExe(std::string_view name) {
    if (name.size() <= 4) return false;
    std::string_view tail = name.substr(name.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'x' && (tail[3] | 0x20) == 'e';
}

bool Executable(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return fs::path(name);
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path own = self.parent_path() / name;
        if (Executable(own)) return own;
        if (EndsWithExe(name)) {
            own = self.parent_path() / name.substr(0, name.size() - 4);
            if (Executable(own)) return own;
        }
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        size_t cut = dirs.find(':');
        std::string_view dir = dirs.substr(0, cut);
        fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
        if (Executable(candidate)) return candidate;
        if (cut == std::string_view::npos) break;
        dirs.remove_prefix(cut + 1);
    }
    return std::nullopt;
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::vector<std::string> EnvironmentWith(std::string_view name, std::string_view value) {
    std::vector<std::string> env;
    std::string prefix = std::string(name) + "=";
    bool replaced = false;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        if (entry.rfind(prefix, 0) == 0) {
            if (replaced) continue;
            entry = prefix + std::string(value);
            replaced = true;
        }
        env.push_back(std::move(entry));
    }
    if (!replaced) env.push_back(prefix + std::string(value));
    return env;
}

std::optional<Process> Process::Start(std::string_view commandLine, std::error_code* error) {
    StartOptions options;
    options.arguments = SplitCommandLine(commandLine);
    return Start(options, error);
}

std::optional<Process> Process::Start(const StartOptions& options, std::error_code* error) {
    auto fail = [&](int err) -> std::optional<Process> {
        if (error) *error = Errc(err);
        return std::nullopt;
    };
    if (options.arguments.empty() || options.arguments[0].empty()) return fail(EINVAL);
    auto program = FindProgram(options.arguments[0]);
    if (!program) return fail(ENOENT);

    std::vector<char*> argv;
    for (const auto& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.environment) {
        for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Signals the caller ignores (SIGPIPE, often) get their usual meaning back in the program.
    posix_spawnattr_setsigdefault(&attr, &all);
    if (!options.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(),
                           options.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(rc);
    return Process(pid);
}

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        pid_ = std::exchange(other.pid_, 0);
        exitCode_ = std::exchange(other.exitCode_, std::nullopt);
    }
    return *this;
}

Process::~Process() {
    if (pid_ <= 0 || exitCode_ || Reap(false)) return;
    // Nobody waits for it any more: take its exit status when it comes, so it leaves no zombie.
    pid_t pid = pid_;
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

bool Process::Reap(bool block) {
    if (exitCode_) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        exitCode_ = DecodeStatus(status);
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        exitCode_ = -1;  // reaped elsewhere: ended, status unknown
        return true;
    }
    return false;
}

bool Process::IsRunning() { return pid_ > 0 && !Reap(false); }

std::optional<int> Process::ExitCode() {
    if (pid_ <= 0 || !Reap(false)) return std::nullopt;
    return exitCode_;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    if (Reap(false)) return exitCode_;
    if (timeout == kInfinite) {
        Reap(true);
        return exitCode_;
    }
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
        if (Reap(false) || left.count() == 0) break;
    }
    if (pidfd >= 0) ::close(pidfd);
    return exitCode_;
}

bool Process::End(bool force) {
    if (pid_ <= 0 || Reap(false)) return false;
    return ::kill(pid_, force ? SIGKILL : SIGTERM) == 0;
}

bool IsProcessRunning(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // "pid (name) S ...": the state follows the last ')', the name may hold anything.
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return true;
    char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

std::string ProcessName(pid_t pid) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return {};
    std::string name = exe.filename().string();
    constexpr std::string_view deleted = " (deleted)";
    if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
        name.resize(name.size() - deleted.size());
    }
    return name;
}

int EndProcessesByName(std::string_view name, bool force) {
    if (name.empty()) return 0;
    std::string_view stem = EndsWithExe(name) ? name.substr(0, name.size() - 4) : name;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    int ended = 0;
    const pid_t self = ::getpid();
    const uid_t me = ::geteuid();
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0 || pid == self) continue;
        struct stat st{};
        std::string folder = std::string("/proc/") + e->d_name;
        if (::stat(folder.c_str(), &st) != 0 || (me != 0 && st.st_uid != me)) continue;
        std::string program = ProcessName(static_cast<pid_t>(pid));
        if (program.empty() || (program != name && program != stem)) continue;
        if (::kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM) == 0) ++ended;
    }
    ::closedir(proc);
    return ended;
}

}  // namespace korvia::platform
