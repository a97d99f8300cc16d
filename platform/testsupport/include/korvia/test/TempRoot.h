// A fresh data root for one test: a new temporary folder, KORVIA_ROOT pointing at it,
// removed again (and the old KORVIA_ROOT restored) when the object goes, with the named objects
// of the root that no process holds any more. The root's namespace is added to the file that
// KORVIA_TEST_NAMESPACES names, where the end of the test run looks for what was left behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/SharedMemory.h"

namespace korvia::test {

class TempRoot {
public:
    TempRoot() {
        if (const char* old = std::getenv("KORVIA_ROOT")) old_ = old;
        std::string pattern = (std::filesystem::temp_directory_path() / "korvia-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        ::setenv("KORVIA_ROOT", path_.c_str(), 1);
        if (const char* log = std::getenv("KORVIA_TEST_NAMESPACES"))
            std::ofstream(log, std::ios::app) << platform::RootNamespace() << '\n';
    }
    ~TempRoot() {
        // a killed program's objects among them
        platform::RemoveUnusedNamedObjects();
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        if (old_) ::setenv("KORVIA_ROOT", old_->c_str(), 1);
        else ::unsetenv("KORVIA_ROOT");
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> old_;
};

}  // namespace korvia::test
