// Every program refuses a command line with an option it does not know: it prints its usage and
// ends with a failure code, before it touches anything (no folder made, no index rebuilt, no
// viewer called, no process looked for or waited on). A program whose work is its window, started
// from a shell whose display is gone, ends with one sentence rather than by a signal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvia/test/Xvfb.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string output;
};

// The programs of this build, by name: where each one is.
std::map<std::string, fs::path> BuiltPrograms() {
    std::map<std::string, fs::path> programs;
    std::istringstream list(KORVIA_BUILT_PROGRAMS);
    for (std::string entry; std::getline(list, entry, '|');) {
        size_t at = entry.find('=');
        if (at != std::string::npos) programs[entry.substr(0, at)] = entry.substr(at + 1);
    }
    return programs;
}

// Runs a program in `folder` with its own data root and, unless `display` names one, no display
// (Qt draws off screen); a program that would wait is stopped after 20 seconds (exit code 124).
Outcome RunProgram(const fs::path& folder, const std::string& commandLine, const std::string& display = {}) {
    const std::string screen = display.empty() ? "-u DISPLAY QT_QPA_PLATFORM=offscreen"
                                               : "-u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE DISPLAY=" + display;
    std::string command = "cd '" + folder.string() + "' && env " + screen + " KORVIA_ROOT='" + (folder / "root").string() +
                          "' HOME='" + folder.string() + "' timeout 20 " + commandLine + " </dev/null 2>&1";
    Outcome run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class ProgramCommandLines : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("korvia-cmdline-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "work");
    }
    void TearDown() override { fs::remove_all(folder_); }
    // The program's path; empty, with a line saying so, when this build has not made it.
    fs::path Program(const std::string& name) {
        auto found = programs_.find(name);
        if (found != programs_.end() && fs::exists(found->second)) return found->second;
        std::cout << name << " is not built here: not run\n";
        return {};
    }
    fs::path folder_;
    std::map<std::string, fs::path> programs_ = BuiltPrograms();
};

TEST_F(ProgramCommandLines, EveryProgramRefusesAnUnknownOptionWithItsUsageAndDoesNothingElse) {
    // The program and the command line it is given.
    struct Case {
        const char* program;
        const char* arguments;
    } cases[] = {
        {"IndexRebuild", "--help"},
        {"IndexRebuild", "-p --help"},
        {"FileIntake", ""},
        {"FileIntake", "--help"},
        {"FileIntake", "work -s --delete"},
        {"chestgauge-demo-models", "--help"},
        {"korvia-regsvr", "--help"},
        {"korvia-regsvr", "-u --help"},
        {"korvia-automation", "--help"},
        {"korvia-kill", "--help"},
        {"AutoAnswer", "--help"},
        {"OsGate", "--help"},
        {"korvia-root", "--help"},
        {"korvia-index-setup", "--help"},
        {"ChatRelayHost", "--help"},
        {"ChatRelayService", "--help"},
        {"korvia-chatrelay-config", "--help"},
        {"korvia-first-run", "--help"},
        {"korvia-supervisor", "--help"},
        {"korvia-hpserver", "--folder work --help"},
        {"korvia-profileserver", "--folder work --help"},
        {"ImageReceiver", "--help"},
        {"DiskWarden", "--help"},
        {"IndexWatch", "--help"},
        {"dicora-dump", "--help"},
        {"dicora-dump", "-x work"},
        {"PermTool", "--help"},
        {"korvia-lite", "--help"},
        {"ServiceConsole", "--help"},
        {"JobBoard", "--help"},
        {"pixway-server", "--help"},
        {"pixway-client", "--help"},
    };
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments);
        fs::path program = Program(c.program);
        if (program.empty()) continue;
        ++ran;
        Outcome run = RunProgram(folder_, "'" + program.string() + "' " + c.arguments);
        EXPECT_NE(run.exitCode, 0) << run.output;
        EXPECT_NE(run.exitCode, 124) << "still running after 20 seconds";
        EXPECT_NE(Lower(run.output).find("usage"), std::string::npos) << run.output;
        // nothing made beside the folder given to it (a log folder of the data root aside)
        std::vector<std::string> made;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().filename() != "work" && entry.path().filename() != "root")
                made.push_back(entry.path().filename().string());
        EXPECT_TRUE(made.empty()) << made.front();
        EXPECT_TRUE(fs::is_empty(folder_ / "work"));
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().filename() != "work") fs::remove_all(entry.path());
    }
    EXPECT_GT(ran, 0);
}

TEST_F(ProgramCommandLines, AWindowProgramOnADisplayThatIsGoneEndsWithOneSentenceNotASignal) {
    const std::string display = korvia::test::DeadDisplay();
    // the program and a command line that would show its window at once
    struct Case {
        const char* program;
        const char* arguments;
    } cases[] = {
        {"ServiceConsole", ""}, {"JobBoard", ""}, {"TagInspector", ""}, {"korvia", ""}, {"korvia-lite", ""},
    };
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        fs::path program = Program(c.program);
        if (program.empty()) continue;
        ++ran;
        Outcome run = RunProgram(folder_, "'" + program.string() + "' " + c.arguments, display);
        EXPECT_EQ(run.exitCode, 3) << run.output;
        EXPECT_EQ(run.output, std::string(c.program) + " cannot show its window: the X display \"" + display +
                                  "\" named by DISPLAY does not answer.\n");
        EXPECT_TRUE(fs::is_empty(folder_ / "work"));
    }
    EXPECT_GT(ran, 0);
}

}  // namespace
