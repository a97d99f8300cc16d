// Test accounts for a program's PAM login: pam_wrapper (preloaded into the program) answers the
// program's PAM service from a folder of this object's own, where pam_matrix checks the given
// names and passwords. Nothing of the system's PAM set-up is read or changed.
#pragma once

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

private:
    static std::filesystem::path Find(const std::string& name) {
        for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"})
            if (std::filesystem::exists(std::filesystem::path(folder) / name)) return std::filesystem::path(folder) / name;
        return {};
    }

    std::filesystem::path folder_;
};

}  // namespace korvia::test
