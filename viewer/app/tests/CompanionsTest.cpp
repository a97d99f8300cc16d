// The companion programs' argument vectors and the send-queue monitor's toggle, on a fake
// process layer: folder and file names stay single arguments, whatever they hold, and only this
// installation's monitor is ever ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "korvia/test/TempRoot.h"
#include "korvia/viewer/app/Companions.h"

using namespace korvia::viewer::app;
namespace fs = std::filesystem;

namespace {

// Keeps processes as a map from pid to program path and logs each start and end. Starting a
// program opens no window here: a test sets window itself to say which pid owns the monitor's
// title.
class FakeProcesses : public CompanionProcesses {
public:
    std::optional<pid_t> Start(const CompanionCommand& command) override {
        // Logged before the failure check, so started counts attempts and not only successes.
        started.push_back(command);
        if (failStarts) return std::nullopt;
        const pid_t pid = next++;
        // The first argument is the program's path, which ProgramOf later gives back to tell this
        // installation's monitor from another program. The argument list must not be empty.
        running[pid] = command.arguments.front();
        return pid;
    }
    bool IsRunning(pid_t pid) override { return running.count(pid) != 0; }
    void End(pid_t pid) override {
        ended.push_back(pid);
        running.erase(pid);
        // A window goes with its process, so the next lookup by title finds none.
        if (window && *window == pid) window.reset();
    }
    std::optional<pid_t> WindowProcess(const std::string& title) override {
        return title == kJobBoardWindowTitle ? window : std::nullopt;
    }
    // The count check comes first because indexing the map with an unknown pid would add it, and
    // IsRunning would then report a dead process as running.
    std::string ProgramOf(pid_t pid) override { return running.count(pid) ? running[pid] : std::string(); }

    std::vector<CompanionCommand> started;
    std::vector<pid_t> ended;
    std::map<pid_t, std::string> running;
    std::optional<pid_t> window;
    pid_t next = 100;
    bool failStarts = false;
};

}  // namespace

TEST(Companions, ProgramsGetOneSeparatorAndEveryNameStaysOneArgument) {
    // With or without a trailing slash the program path gets a single separator, while the working
    // folder is kept exactly as given.
    for (const std::string install : {"/opt/korvia", "/opt/korvia/"}) {
        CompanionCommand c = FileIntakeCommand(install, "/data/in \"x\" -d", true);
        ASSERT_EQ(c.arguments.size(), 4u) << install;
        EXPECT_EQ(c.arguments[0], "/opt/korvia/bin/FileIntake") << install;
        EXPECT_EQ(c.arguments[1], "/data/in \"x\" -d") << "a quote and a blank in the folder add no argument";
        EXPECT_EQ(c.arguments[2], "-s");
        EXPECT_EQ(c.arguments[3], "-d");
        EXPECT_EQ(c.folder, install);
    }
    EXPECT_EQ(FileIntakeCommand("/opt/k", "/in", false).arguments, (std::vector<std::string>{"/opt/k/bin/FileIntake", "/in", "-s"}));
    EXPECT_EQ(CompanionCommandOf("/opt/k\"q", kServiceConsoleProgram).arguments,
              std::vector<std::string>{"/opt/k\"q/bin/ServiceConsole"});
    EXPECT_EQ(CompanionCommandOf("/opt/k", kIndexRebuildProgram, {"-p"}).arguments,
              (std::vector<std::string>{"/opt/k/bin/IndexRebuild", "-p"}));
    EXPECT_EQ(DicomDumpCommand("/opt/k", std::string("/store/a b/\"; rm -rf x.dcm")).arguments,
              (std::vector<std::string>{"/opt/k/bin/TagInspector", "-max", "/store/a b/\"; rm -rf x.dcm"}));
    // With no file the option is left out as well, so the program starts with its path alone.
    EXPECT_EQ(DicomDumpCommand("/opt/k", std::nullopt).arguments, std::vector<std::string>{"/opt/k/bin/TagInspector"});
}

TEST(Companions, TheQueueMonitorTogglesAndOnlyOursIsEverEnded) {
    korvia::test::TempRoot root;
    const fs::path install = root.path() / "install";
    fs::create_directories(install / "bin");
    std::ofstream(install / "bin" / "JobBoard") << "";
    std::ofstream(root.path() / "other") << "";
    FakeProcesses p;

    // pressed twice: started, then ended
    ASSERT_TRUE(ToggleNetworkQueue(p, install.string()));
    ASSERT_EQ(p.started.size(), 1u);
    EXPECT_EQ(p.started[0].arguments, std::vector<std::string>{(install / "bin" / "JobBoard").string()});
    // 100 is the first pid the fake hands out, so the window now belongs to the monitor just
    // started and the second press ends it.
    p.window = 100;
    ASSERT_TRUE(ToggleNetworkQueue(p, install.string()));
    EXPECT_EQ(p.ended, std::vector<pid_t>{100});
    EXPECT_EQ(p.started.size(), 1u);

    // another program's window of the same title is left alone: ours is started
    p.running[500] = (root.path() / "other").string();
    // Pid 500 runs a file outside the install folder. The title matches but the program does not,
    // so nothing is ended and a second monitor is started.
    p.window = 500;
    ASSERT_TRUE(ToggleNetworkQueue(p, install.string()));
    EXPECT_EQ(p.ended, std::vector<pid_t>{100});
    EXPECT_EQ(p.started.size(), 2u);

    // a window whose process has died counts as none
    p.window = 777;
    // 777 was never added to running, so IsRunning says no and ProgramOf gives an empty string,
    // although the title lookup still returns the pid.
    ASSERT_TRUE(ToggleNetworkQueue(p, install.string()));
    EXPECT_EQ(p.started.size(), 3u);
    EXPECT_EQ(p.ended, std::vector<pid_t>{100});

    // Without a window the toggle has to take the starting path, which is the one that fails here.
    p.window.reset();
    p.failStarts = true;
    EXPECT_FALSE(ToggleNetworkQueue(p, install.string())) << "a failed start is told";
}
