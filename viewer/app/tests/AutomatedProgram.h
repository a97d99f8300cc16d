// The real korvia started for automation under the test's X server: the administrator's
// automatic login spares the login dialog, the program starts hidden with -Automation and is
// driven by the automation client (KORVIA_PROGRAM and KORVIA_AUTOMATION_CLIENT come from ctest).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvia/platform/KeyStore.h"
#include "korvia/test/Screen.h"
#include "korvia/test/Tools.h"

namespace korvia::test {

// The value of environment variable `name`, or "" where it is not set.
inline std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Sets the machine's "Bypass Login When Automated" (and any further Admin values given).
inline bool BypassLoginWhenAutomated(const std::vector<std::pair<std::string, unsigned>>& more = {}) {
    auto admin = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                       "Software\\Korvia Medical\\Korvia\\Admin");
    if (!admin || admin->SetDword("Bypass Login When Automated", 1)) return false;
    for (const auto& [name, value] : more)
        if (admin->SetDword(name, value)) return false;
    return true;
}

// What the program wrote to its logs below `root` so far (for the reasons of a failure).
inline std::string Logs(const std::filesystem::path& root) {
    std::string text;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".LOG") {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream body;
            body << in.rdbuf();
            text += "== " + it->path().filename().string() + "\n" + body.str();
        }
    return text;
}

class AutomatedProgram {
public:
    // Starts the program on the current DISPLAY (QT_QPA_PLATFORM is cleared so it draws there).
    explicit AutomatedProgram(std::vector<std::string> arguments = {}) {
        ::unsetenv("QT_QPA_PLATFORM");
        std::vector<std::string> argv{Env("KORVIA_PROGRAM"), "-Automation"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        peer_ = std::make_unique<Peer>(argv);
    }
    bool started() const { return peer_->started(); }
    Peer& Process() { return *peer_; }

    // One call of the automation client: its exit code is the call's answer (0 TRUE, 1 FALSE),
    // `output` what it printed after it.
    static int Client(const std::string& arguments, std::string* output = nullptr) {
        return RunTool(Env("KORVIA_AUTOMATION_CLIENT") + " " + arguments, output, false);
    }
    int Call(const std::string& arguments, std::string* output = nullptr) const { return Client(arguments, output); }
    // True once the automation interface answers.
    bool AwaitInterface(int seconds = 30) const {
        return Eventually([&] { return Call("oleIsLocked") == 1; }, seconds);
    }
    // Waits for the interface and shows the main window.
    bool Show(int seconds = 30) const { return AwaitInterface(seconds) && Call("oleShowMainWindow 3") == 0; }

private:
    std::unique_ptr<Peer> peer_;
};

}  // namespace korvia::test
