#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "PeerProcess.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/Process.h"
#include "korvia/test/ProcessWait.h"
#include "korvia/test/TempRoot.h"

using namespace korvia::platform;
using namespace std::chrono_literals;
using korvia::test::StartPeer;

TEST(Process, CommandLinesSplitAsTheProgramsExpect) {
    const struct {
        std::string_view line;
        std::vector<std::string> args;
    } cases[] = {
        {R"("/opt/korvia/bin/ImageReceiver.exe" -s -y 4006 "AE TITLE" /data/store)",
         {"/opt/korvia/bin/ImageReceiver.exe", "-s", "-y", "4006", "AE TITLE", "/data/store"}},
        {R"("c:\program files\korvia\DiskWarden.exe" -e -n )", {R"(c:\program files\korvia\DiskWarden.exe)", "-e", "-n"}},
        {"kill.exe /f 1234", {"kill.exe", "/f", "1234"}},
        {"  a\t\tb  ", {"a", "b"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("")", {""}},
        {R"("say ""hi""")", {R"(say "hi")"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\b\\c)", {R"(a\b\\c)"}},
        {R"("unterminated arg)", {"unterminated arg"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(Process, StartsWithArgumentsEnvironmentAndFolder) {
    korvia::test::TempRoot root;
    auto report = root.path() / "report.txt";
    StartOptions options;
    options.arguments = {"platform-test-peer", "report", report.string(), "two words", "$HOME;ls"};
    options.environment = EnvironmentWith("KORVIA_TEST_VALUE", "set here");
    options.workingFolder = root.path();
    auto process = Process::Start(options);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->Wait(), 7);
    EXPECT_FALSE(process->IsRunning());
    EXPECT_EQ(process->ExitCode(), 7);

    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("arg=two words\n"), std::string::npos);
    EXPECT_NE(text.str().find("arg=$HOME;ls\n"), std::string::npos);  // no shell in between
    EXPECT_NE(text.str().find("env=set here\n"), std::string::npos);
    EXPECT_NE(text.str().find("cwd=" + root.path().string() + "\n"), std::string::npos);

    // A command line, with the ".exe" the suite's command lines carry.
    auto viaLine = Process::Start("platform-test-peer.exe report \"" + (root.path() / "r2.txt").string() + "\"");
    ASSERT_TRUE(viaLine);
    EXPECT_EQ(viaLine->Wait(), 7);
    EXPECT_TRUE(std::filesystem::exists(root.path() / "r2.txt"));
}

TEST(Process, StartFailuresAreReported) {
    korvia::test::TempRoot root;
    std::error_code error;
    EXPECT_FALSE(Process::Start("no-such-program-anywhere", &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(Process::Start("", &error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    StartOptions options;
    options.arguments = {"platform-test-peer", "sleep", "0"};
    options.workingFolder = root.path() / "missing";
    EXPECT_FALSE(Process::Start(options, &error));
}

TEST(Process, WaitTimesOutAndLivenessFollowsTheProcess) {
    korvia::test::TempRoot root;
    auto sleeper = StartPeer({"sleep", "60000"});
    EXPECT_TRUE(sleeper.IsRunning());
    EXPECT_TRUE(IsProcessRunning(sleeper.Id()));
    EXPECT_EQ(sleeper.ExitCode(), std::nullopt);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sleeper.Wait(100ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(ProcessName(sleeper.Id()), "platform-test-peer");
    ASSERT_TRUE(sleeper.End(true));
    EXPECT_EQ(sleeper.Wait(10s), 128 + 9);
    EXPECT_FALSE(IsProcessRunning(sleeper.Id()));
    EXPECT_FALSE(IsProcessRunning(0));
    EXPECT_TRUE(IsProcessRunning(1));  // exists; whether it may be signalled does not matter

    // An exited child not yet reaped is not running.
    auto quick = StartPeer({"sleep", "0"});
    pid_t quickId = quick.Id();
    ASSERT_TRUE(korvia::test::WaitForAnyExit({&quickId, 1}, 10s));
    EXPECT_FALSE(IsProcessRunning(quick.Id()));
    EXPECT_EQ(quick.Wait(), 0);
}

TEST(Process, EndByNameEndsExactlyThatProgram) {
    korvia::test::TempRoot root;
    // A name of its own, so that no other test's processes are hit.
    std::string name = "peer-" + std::to_string(::getpid());
    auto copy = root.path() / name;
    std::filesystem::copy_file(InstallDir() / "bin" / "platform-test-peer", copy);
    auto start = [&] {
        StartOptions options;
        options.arguments = {copy.string(), "sleep", "60000"};
        return std::move(*Process::Start(options));
    };
    auto a = start();
    auto b = start();
    EXPECT_EQ(EndProcessesByName(name.substr(0, name.size() - 1)), 0);  // a prefix is not the name
    EXPECT_TRUE(a.IsRunning());
    // The helper program, as the suite starts it.
    auto kill = Process::Start("korvia-kill /f " + name + ".exe");
    ASSERT_TRUE(kill);
    EXPECT_EQ(kill->Wait(10s), 0);
    EXPECT_EQ(a.Wait(10s), 128 + 9);
    EXPECT_EQ(b.Wait(10s), 128 + 9);
    EXPECT_EQ(EndProcessesByName(name), 0);
    auto none = Process::Start("korvia-kill /f " + name);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Wait(10s), 1);
}
