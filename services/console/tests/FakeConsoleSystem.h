// A workstation for the console's tests: three programs, a service state, and a record of what
// the console asked for.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ConsoleSystem.h"

namespace korvia::console::test {

struct FakeConsoleSystem : ConsoleSystem {
    std::vector<std::string> names{"DICOM Server", "Disk Manager", "Database Monitor"};
    std::vector<bool> running{true, false, true};
    std::set<std::string> runningPrograms;  // by program name, lower case
    std::map<int, int> autoRestart;
    std::vector<std::string> calls;
    std::uint32_t service = 0xFFFFFFFF;
    bool administrator = true;
    bool serverDatabase = false;
    bool stopWorks = true;
    DriveSpace space{500ull << 30, 100ull << 30};

    int NumProcesses() override { return static_cast<int>(names.size()); }
    std::string DisplayName(int i) override { return names[static_cast<size_t>(i)]; }
    bool IsRunning(int i) override { return running[static_cast<size_t>(i)]; }
    bool IsRunning(const std::string& program) override {
        std::string lower;
        for (char c : program) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return runningPrograms.count(lower) > 0;
    }
    std::uint32_t Pid(int i) override { return 1000 + static_cast<std::uint32_t>(i); }
    void SetAutoRestart(int i, int flag) override { autoRestart[i] = flag; }
    int StartProcess(int i, int restart) override {
        calls.push_back("start " + std::to_string(i) + " " + std::to_string(restart));
        return 1;
    }
    int StopProcess(int i, int restart) override {
        calls.push_back("stop " + std::to_string(i) + " " + std::to_string(restart));
        return stopWorks ? 1 : 0;
    }
    int StopProcess(const std::string& program, int restart) override {
        calls.push_back("stop " + program + " " + std::to_string(restart));
        return 1;
    }
    int StopAllProcesses() override {
        calls.push_back("stop all");
        return 1;
    }
    int RefreshProcessParameters() override {
        calls.push_back("refresh parameters");
        return 1;
    }
    std::uint32_t ServerChildCount() override { return 3; }
    int KillProcess(std::uint32_t pid) override {
        calls.push_back("kill " + std::to_string(pid));
        return 1;
    }
    int ControlService(int action) override {
        calls.push_back("service " + std::to_string(action));
        return 1;
    }
    std::uint32_t QueryService() override { return service; }
    void PulseEvent(const std::string& name) override { calls.push_back("pulse " + name); }
    void SetEvent(const std::string& name) override { calls.push_back("set " + name); }
    bool RunAndWait(const std::string& command) override {
        calls.push_back("run " + command);
        return true;
    }
    std::optional<DriveSpace> Space(const std::string&) override { return space; }
    bool IsAdministrator() override { return administrator; }
    bool IsServerDatabase() override { return serverDatabase; }
};

}  // namespace korvia::console::test
