// Stands in for a background program in the tests: started with "-s -y|-n <parameters>" it
// registers itself in the process table, notes its arguments and runs until an instance started
// with "-e -y|-n" signals its kill event. While <temp>/<name>.fail exists it ends at once after
// registering, as a program does whose port is taken.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/sitebase/ProcessManager.h"

using namespace korvia;
using namespace korvia::sitebase;

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    std::string name = std::filesystem::path(argv[0]).filename().string();
    std::string start = argv[1];
    int autoRestart = std::string(argv[2]) == "-y" ? 1 : 0;
    CProcessManager manager;
    CProcessManager::SetAutoRestart(name, autoRestart);
    if (start == "-e") {
        auto kill = platform::NamedEvent::Open(name + ".Kill");
        return kill && kill->Set() ? 0 : 1;
    }
    if (start != "-s") return 64;
    auto kill = platform::NamedEvent::Create(name + ".Kill", platform::EventReset::Auto);
    if (!kill) return 2;
    CProcessManager::RegisterProcess(name, 0, static_cast<std::uint32_t>(::getpid()));
    {
        std::ofstream out(platform::EnsureFolder(platform::Folder::Temp) / (name + ".args"), std::ios::trunc);
        for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
        out << "cwd=" << std::filesystem::current_path().string() << "\n";
    }
    std::error_code ec;
    if (std::filesystem::exists(platform::EnsureFolder(platform::Folder::Temp) / (name + ".fail"), ec)) {
        CProcessManager::UnRegisterProcess(name, static_cast<std::uint32_t>(::getpid()));
        return 1;
    }
    if (auto ready = platform::NamedEvent::Create(name + ".Ready", platform::EventReset::Manual)) ready->Set();
    kill->Wait();
    CProcessManager::UnRegisterProcess(name);
    CProcessManager::CloseMMF();
    return 0;
}
