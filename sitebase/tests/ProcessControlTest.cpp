/*
 * Checks how programs are started and ended and how a folder tree is deleted, judged by what is
 * left outside the call: the child's own report, its exit code, the files on disk and the process
 * log. Helper programs from the build folder play the children; one writes its working folder and
 * environment to a file, another opens a window. A report is read only after the child has been
 * waited for, since it is complete only then.
 */
#include <sys/stat.h>

#include <csignal>
#include <map>

#include "SiteBaseTestSupport.h"
#include "korvia/platform/InputIdle.h"
#include "korvia/test/Xvfb.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/ProcessControl.h"

using namespace korvia;
using namespace korvia::sitebase;
using namespace korvia::sitebase::test;

namespace {

// Splits at the first '=', so a value may contain more of them. Lines without one are skipped, and
// a repeated key keeps its last value.
std::map<std::string, std::string> Report(const fs::path& file) {
    std::map<std::string, std::string> values;
    for (const auto& line : Lines(ReadFile(file))) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

}  // namespace

TEST(ProcessControl, StartsInTheInstallFolderAndHandsItOn) {
    SiteRoot site;
    fs::path install = site.root.path() / "install";
    fs::create_directories(install);
    SetText("Install Dir", install.string());
    // StartProcess sets it in this process; the next cases need the build's own back
    korvia::test::ScopedEnv installEnv("KORVIA_INSTALL_DIR");
    fs::path report = site.root.path() / "report.txt";
    std::optional<platform::Process> process;
    pid_t pid = 0;
    // Program and report path are quoted so that each stays one argument even if the temporary
    // folder's path has a blank in it.
    ASSERT_EQ(StartProcess("\"" + (BuildBin() / "sitebase-test-peer").string() + "\" report \"" + report.string() + "\"",
                           &process, &pid),
              1);
    ASSERT_TRUE(process);
    EXPECT_EQ(pid, process->Id());
    EXPECT_EQ(process->Wait(std::chrono::seconds(10)), 0);
    auto values = Report(report);
    EXPECT_EQ(values["cwd"], install.string());
    EXPECT_EQ(values["install"], install.string());
    EXPECT_STREQ(std::getenv("KORVIA_INSTALL_DIR"), install.c_str()) << "it stays set in the caller";
}

// A folder that is configured but absent doesn't stop the start; the child simply inherits the
// caller's working folder.
TEST(ProcessControl, MissingInstallFolderStartsInTheCallersFolder) {
    SiteRoot site;
    SetText("Install Dir", (site.root.path() / "absent").string());
    fs::path report = site.root.path() / "report.txt";
    std::optional<platform::Process> process;
    ASSERT_EQ(StartProcess((BuildBin() / "sitebase-test-peer").string() + " report " + report.string(), &process), 1);
    EXPECT_EQ(process->Wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(Report(report)["cwd"], fs::current_path().string());
}

// A windowed program counts as started once its first window shows (within 3 s), and that window
// is put into the asked show state; one that shows none is reported as not started but runs on.
TEST(ProcessControl, WindowedProgramsAreAwaitedAndShownAsAsked) {
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    SiteRoot site;
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    std::string peer = (BuildBin() / "sitebase-window-peer").string();

    std::optional<platform::Process> shown;
    ASSERT_EQ(StartProcess(peer + " show", &shown, nullptr, platform::kShowNormal), 1);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->IsRunning()) << "its window stays up";
    // Ended and then waited for, so that this window is gone before the next program starts.
    shown->End(true);
    shown->Wait(std::chrono::seconds(10));

    std::optional<platform::Process> hidden;
    ASSERT_EQ(StartProcess(peer + " show", &hidden, nullptr, platform::kShowHide), 1);
    EXPECT_EQ(hidden->Wait(std::chrono::seconds(10)), 0) << "the peer ends when its window is hidden";

    pid_t pid = 0;
    std::optional<platform::Process> silent;
    auto began = std::chrono::steady_clock::now();
    // The id is filled in although the call reports failure and hands back no process. It is the
    // only hold on the program that still runs, and the test needs it to end it.
    EXPECT_EQ(StartProcess(peer + " never", &silent, &pid, platform::kShowNormal), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(3000));
    EXPECT_FALSE(silent) << "no process handed back";
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(platform::IsProcessRunning(pid)) << "the program keeps running";
    ::kill(pid, SIGKILL);

    // a program without windows does not wait, display or not
    began = std::chrono::steady_clock::now();
    std::optional<platform::Process> console;
    ASSERT_EQ(StartProcess(BuildBin().string() + "/sitebase-test-peer sleep", &console), 1);
    // Less than the window wait of 3 s shows that the start didn't sit through it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(3000));
    console->End(true);
    console->Wait(std::chrono::seconds(10));
}

// One failed start writes three lines: the system error (2, no such file), the source position and
// the call with its arguments. Only the beginnings are compared, because the message text, the
// source line and the remaining arguments are not fixed here.
TEST(ProcessControl, FailedStartIsLoggedAsAFailureReport) {
    SiteRoot site;
    EXPECT_EQ(StartProcess("no-such-program-here --flag"), 0);
    auto texts = site.LogTexts("_PROCESS.LOG");
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].rfind("ERROR (0x2): ", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("FILE: ", 0), 0u);
    EXPECT_EQ(texts[2].rfind("FUNCTION: CreateProcess(0x0, \"no-such-program-here --flag\", 0x0, 0x0, 0x0, 0x0, 0x0, ", 0), 0u)
        << texts[2];
}

TEST(ProcessControl, KillProcessEndsByIdWithTheKillHelper) {
    SiteRoot site;
    std::optional<platform::Process> sleeper;
    ASSERT_EQ(StartProcess((BuildBin() / "sitebase-test-peer").string() + " sleep", &sleeper), 1);
    ASSERT_EQ(KillProcess(sleeper->Id()), 1);
    // Wait reports a death by signal as 128 plus its number, so SIGKILL gives 137. An ordinary end
    // of the sleeper would give another value.
    EXPECT_EQ(sleeper->Wait(std::chrono::seconds(10)), 128 + SIGKILL);
}

// On a POSIX system a read-only file can be unlinked as long as its folder is writable, so keeping
// locked.dcm is DeleteDir's own rule and not the system's doing.
TEST(ProcessControl, DeleteDirKeepsReadOnlyFilesAndTheFoldersAboveThem) {
    SiteRoot site;
    fs::path top = site.root.path() / "tree";
    fs::create_directories(top / "a" / "b");
    fs::create_directories(top / "c");
    std::ofstream(top / "a" / "b" / "locked.dcm") << "x";
    std::ofstream(top / "a" / "free.dcm") << "x";
    std::ofstream(top / "c" / "other.dcm") << "x";
    // The link leads back to the root that holds the tree itself; following it would empty the
    // whole site.
    fs::create_directory_symlink(site.root.path(), top / "link");
    ::chmod((top / "a" / "b" / "locked.dcm").c_str(), 0444);

    DeleteDir(top.string());
    EXPECT_TRUE(fs::exists(top / "a" / "b" / "locked.dcm"));
    EXPECT_FALSE(fs::exists(top / "a" / "free.dcm"));
    EXPECT_FALSE(fs::exists(top / "c"));
    EXPECT_FALSE(fs::is_symlink(top / "link"));
    EXPECT_TRUE(fs::exists(site.logDir)) << "a link's target is not emptied";

    // A failure writes several lines; the FUNCTION lines alone tell which call failed on which
    // path.
    std::vector<std::string> functions;
    for (const auto& text : site.LogTexts("_PROCESS.LOG")) {
        if (text.rfind("FUNCTION: ", 0) == 0) functions.push_back(text);
    }
    // Reported from the bottom up: the file stays, so b isn't empty, so neither is a, nor the top.
    // Folder c went without trouble and leaves no line.
    EXPECT_EQ(functions, (std::vector<std::string>{
                             "FUNCTION: DeleteFile(\"" + (top / "a" / "b" / "locked.dcm").string() + "\")",
                             "FUNCTION: RemoveDirectory(\"" + (top / "a" / "b").string() + "\")",
                             "FUNCTION: RemoveDirectory(\"" + (top / "a").string() + "\")",
                             "FUNCTION: RemoveDirectory(\"" + top.string() + "\")",
                         }));
}
