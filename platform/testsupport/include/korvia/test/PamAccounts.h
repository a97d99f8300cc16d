// Test accounts for a program's PAM login: pam_wrapper (preloaded into the program) answers the
// program's PAM service from a folder of this object's own, where pam_matrix checks the given
// names and passwords. Nothing of the system's PAM set-up is read or changed.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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
    // of the test run (held through the same lock) is under way; `Await` tells when the program
    // started has its own folder. The lock is the wrapper library's file, so it leaves nothing.
    class WrapperStart {
    public:
        WrapperStart() : fd_(::open(Wrapper().c_str(), O_RDONLY | O_CLOEXEC)) {
            if (fd_ >= 0)
                while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
                }
        }
        ~WrapperStart() {
            if (fd_ >= 0) ::close(fd_);
        }
        WrapperStart(const WrapperStart&) = delete;
        WrapperStart& operator=(const WrapperStart&) = delete;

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
        int fd_;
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
