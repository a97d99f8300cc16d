// Helpers shared by the site base tests: settings, log files, a temporary install folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/Process.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/ProcessWait.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/TempRoot.h"

namespace korvia::sitebase::test {

namespace fs = std::filesystem;

inline platform::RegistryKey SettingsKey() {
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, kSettingsKey);
    if (!key) throw std::runtime_error("cannot create the settings key");
    return *key;
}

inline void SetText(const std::string& name, const std::string& text) { SettingsKey().SetString(name, text); }
inline void SetNumber(const std::string& name, std::uint32_t value) { SettingsKey().SetDword(name, value); }

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text after the "(pid) MM-DD hh:mm:ss.cc " head of a log line.
inline std::string LineText(const std::string& line) {
    size_t close = line.find(')');
    return close == std::string::npos || line.size() < close + 20 ? "" : line.substr(close + 20);
}

// This process's children that have not ended (a zombie holds nothing of the root any more).
inline std::set<pid_t> LiveChildren() {
    std::set<pid_t> children;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses
        const std::string stat = ReadFile(it->path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == ::getpid() && state != 'Z' && state != 'X')
            children.insert(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

// Waits until no child outside `earlier` runs, at most `limit`; those still running then.
inline std::set<pid_t> AwaitChildren(const std::set<pid_t>& earlier, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<pid_t> running;
        for (pid_t pid : LiveChildren())
            if (!earlier.count(pid)) running.push_back(pid);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (running.empty() || left.count() <= 0) return {running.begin(), running.end()};
        // a child reaped meanwhile has no handle to wait on: looked at again soon
        korvia::test::WaitForAnyExit(running, std::min(left, std::chrono::milliseconds(200)));
    }
}

// A data root with "Log Dir" and "AE Title" set, logs under <root>/logs.
// The build's install folder is pinned for the case (StartProcess hands its own on through the
// environment when none is set), so no case leaves the next one a folder that is gone.
// The programs a case starts, the short-lived "-e" instances of a stop among them, open the
// root's tables as they end: the root goes only once they all have, or they make it again.
struct SiteRoot {
    std::set<pid_t> earlierChildren = LiveChildren();
    korvia::test::ScopedEnv installEnv{"KORVIA_INSTALL_DIR", platform::InstallDir().string()};
    korvia::test::TempRoot root;
    fs::path logDir;
    SiteRoot() {
        logDir = root.path() / "logs";
        SetText("Log Dir", logDir.string());
        SetText("AE Title", "KVTEST");
    }
    ~SiteRoot() {
        const std::set<pid_t> left = AwaitChildren(earlierChildren, std::chrono::seconds(10));
        for (pid_t pid : left) {
            ADD_FAILURE() << "program " << pid << " still runs as its case ends";
            ::kill(pid, SIGKILL);
        }
        AwaitChildren(earlierChildren, std::chrono::seconds(10));
    }
    SiteRoot(const SiteRoot&) = delete;
    SiteRoot& operator=(const SiteRoot&) = delete;
    fs::path LogFile(const std::string& suffix) const { return logDir / ("KVTEST" + suffix); }
    std::vector<std::string> LogTexts(const std::string& suffix) const {
        std::vector<std::string> texts;
        for (const auto& line : Lines(ReadFile(LogFile(suffix)))) texts.push_back(LineText(line));
        return texts;
    }
};

// The build's programs folder (where the test programs lie).
inline fs::path BuildBin() { return platform::InstallDir() / "bin"; }

// Waits until `done` holds, at most `limit`; for states that no event announces.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline bool Contains(const std::vector<std::string>& texts, const std::string& wanted) {
    for (const auto& t : texts) {
        if (t == wanted) return true;
    }
    return false;
}

// A data root with an install folder whose bin/ holds the fake background program.
struct Station : SiteRoot {
    fs::path install;
    fs::path storage;
    Station() {
        install = root.path() / "install";
        fs::create_directories(install / "bin");
        storage = root.path() / "image store";
        fs::create_directories(storage);
        SetText("Install Dir", install.string());
        SetText("Storage Dir", storage.string());
    }
    void AddProgram(const std::string& name) {
        fs::copy_file(BuildBin() / "sitebase-fake-service", install / "bin" / name);
    }
    std::vector<std::string> Arguments(const std::string& name) {
        return Lines(ReadFile(platform::FolderPath(platform::Folder::Temp) / (name + ".args")));
    }
};

}  // namespace korvia::sitebase::test
