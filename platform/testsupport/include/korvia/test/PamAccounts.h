// Test accounts for a program's PAM login: pam_wrapper (preloaded into the program) answers the
// program's PAM service from a folder of this object's own, where pam_matrix checks the given
// names and passwords. Nothing of the system's PAM set-up is read or changed.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvia/test/ScopedEnv.h"

namespace korvia::test {

class PamAccounts {
public:
    static std::filesystem::path Wrapper() { return Find("libpam_wrapper.so"); }
    static std::filesystem::path Matrix() { return Find("pam_wrapper/pam_matrix.so"); }
    static bool Installed() { return !Wrapper().empty() && !Matrix().empty(); }

    // `service` is the name the program passes to pam_start.
    PamAccounts(const std::string& service, const std::vector<std::pair<std::string, std::string>>& accounts) {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvia-pam-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        std::filesystem::create_directories(folder_ / "services");
        const std::filesystem::path passdb = folder_ / "passdb";
        {
            std::ofstream out(passdb);
            for (const auto& [user, password] : accounts) out << user << ':' << password << ':' << service << '\n';
        }
        std::ofstream(folder_ / "services" / service) << "auth required " << Matrix().string() << " passdb=" << passdb.string()
                                                      << "\naccount required " << Matrix().string()
                                                      << " passdb=" << passdb.string() << "\n";
    }
    ~PamAccounts() {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        RemoveStaleWrapperFolders();
    }
    PamAccounts(const PamAccounts&) = delete;
    PamAccounts& operator=(const PamAccounts&) = delete;

    // The environment a program started while the returned object lives gets: pam_wrapper
    // preloaded and pointed at these accounts. Kept short: every program started meanwhile has it.
    class Preload {
    public:
        explicit Preload(const PamAccounts& accounts)
            : preload_("LD_PRELOAD", Wrapper().string()), on_("PAM_WRAPPER", "1"),
              services_("PAM_WRAPPER_SERVICE_DIR", (accounts.folder_ / "services").string()) {}

    private:
        ScopedEnv preload_, on_, services_;
    };

    // pam_wrapper picks a process's folder /tmp/pam.? by looking for a free name and then making
    // it: two programs that start together may take one folder, and the first to end removes it
    // under the other, whose logins then fail. While this object lives no other preloaded start
    // of the test run (held through the same lock, StartLock) is under way; `Await` tells when the
    // program started has its own folder. The wait is bounded: a lock still held past `limit`
    // fails the test with a sentence naming the process that holds it.
    class WrapperStart {
    public:
        explicit WrapperStart(std::chrono::seconds limit = std::chrono::seconds(60)) {
            const std::filesystem::path lock = StartLock();
            std::error_code ec;
            fd_ = std::filesystem::is_directory(lock, ec) ? ::open(lock.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                                          : ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd_ < 0)
                throw std::runtime_error("The test run's pam_wrapper start lock " + lock.string() +
                                         " cannot be opened: " + std::strerror(errno) + ".");
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK && errno != EINTR) break;  // no locking here: start as before
                if (std::chrono::steady_clock::now() >= deadline) {
                    const std::string holder = Holder(fd_);
                    ::close(fd_);
                    fd_ = -1;
                    throw std::runtime_error("The test run's pam_wrapper start lock " + lock.string() + " is still held after " +
                                             std::to_string(limit.count()) + " s by " + holder +
                                             ": every test that logs in waits on it until that process ends.");
                }
                ::usleep(10000);
            }
        }
        ~WrapperStart() {
            if (fd_ >= 0) ::close(fd_);
        }
        WrapperStart(const WrapperStart&) = delete;
        WrapperStart& operator=(const WrapperStart&) = delete;

        // The run's own lock, which pam-launch.sh takes too: a file in the run's run-time folder,
        // which the run removes at its end (by hand, the user's); before the run has made that
        // folder, the folder it is made in itself, so that nothing is left behind; without either,
        // a file in the temporary folder.
        static std::filesystem::path StartLock() {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            const char* temp = std::getenv("TMPDIR");
            const std::string name = "korvia-pam-start-" + std::to_string(::getuid()) + ".lock";
            std::error_code ec;
            if (runtime && *runtime) {
                const std::filesystem::path folder = runtime;
                if (std::filesystem::is_directory(folder, ec)) return folder / name;
                if (std::filesystem::is_directory(folder.parent_path(), ec)) return folder.parent_path();
            }
            return std::filesystem::path(temp && *temp ? temp : "/tmp") / name;
        }

        // "process 1234 (korvia --automation)": who holds the lock on the file `fd` is open on,
        // from the kernel's list of locks.
        static std::string Holder(int fd) {
            struct stat file{};
            if (::fstat(fd, &file) != 0) return "a process that cannot be named";
            std::ifstream locks("/proc/locks");
            const std::string inode = ":" + std::to_string(file.st_ino);
            for (std::string line; std::getline(locks, line);) {
                std::istringstream fields(line);
                std::string number, kind, mode, access, pid, where;
                if (!(fields >> number >> kind >> mode >> access >> pid >> where) || kind == "->") continue;
                if (where.size() < inode.size() || where.compare(where.size() - inode.size(), inode.size(), inode) != 0)
                    continue;
                std::ifstream cmdline("/proc/" + pid + "/cmdline");
                std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
                for (char& c : command)
                    if (c == '\0') c = ' ';
                while (!command.empty() && command.back() == ' ') command.pop_back();
                return "process " + pid + (command.empty() ? "" : " (" + command + ")");
            }
            return "a process that cannot be named";
        }

        // Until the folder of `pid` is there, or the process has gone (`limit` at most).
        static void Await(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (Alive(pid) && !HasFolder(pid) && std::chrono::steady_clock::now() < deadline) ::usleep(5000);
        }

    private:
        // Running: not gone, nor ended and waiting to be reaped.
        static bool Alive(pid_t pid) {
            if (pid <= 0) return false;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) return false;
            const std::size_t end = line.rfind(')');
            return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
        }
        static bool HasFolder(pid_t pid) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
                const std::string name = entry.path().filename().string();
                if (name.size() != 5 || name.rfind("pam.", 0) != 0) continue;
                std::ifstream pidFile(entry.path() / "pid");
                long owner = 0;
                if (pidFile >> owner && owner == pid) return true;
            }
            return false;
        }
        int fd_ = -1;
    };

    // pam_wrapper gives each process it is preloaded into a folder /tmp/pam.? with the process's
    // pid, removed as the process exits; one that was killed (a program a test ends with SIGTERM)
    // leaves it. Those whose process is gone are removed, as pam_wrapper itself would when it
    // next meets one of their names.
    static void RemoveStaleWrapperFolders() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() != 5 || name.rfind("pam.", 0) != 0) continue;
            std::ifstream pidFile(entry.path() / "pid");
            long pid = 0;
            if (!(pidFile >> pid) || pid <= 0) continue;  // one being made, or not pam_wrapper's
            if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
            std::filesystem::remove_all(entry.path(), ec);
        }
    }

private:
    static std::filesystem::path Find(const std::string& name) {
        for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"})
            if (std::filesystem::exists(std::filesystem::path(folder) / name)) return std::filesystem::path(folder) / name;
        return {};
    }

    std::filesystem::path folder_;
};

}  // namespace korvia::test
