// The automation interface served on a Unix socket and called by the outside client program
// korvia-automation: the guards, the masked log, the refusal of other users.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "korvia/test/TempRoot.h"
#include "korvia/viewer/app/Automation.h"
#include "korvia/viewer/app/AutomationChannel.h"
#include "korvia/viewer/app/Session.h"

namespace korvia::viewer::app {
namespace {

struct Host : AutomationHost {
    bool mainWindow = true, locked = false, byAutomation = false, studyManager = true, loggedIn = true;
    bool loginGranted = true;
    std::vector<std::string> calls;
    std::vector<std::tuple<unsigned, int, int>> posted;
    int windows = 0;
    bool HasMainWindow() override { return mainWindow; }
    bool IsLocked() override { return locked; }
    bool LockedByAutomation() override { return byAutomation; }
    bool CreateStudyManager() override { return studyManager; }
    bool RequestLogin() override {
        calls.push_back("login request");
        loggedIn = loginGranted;
        return loginGranted;
    }
    bool IsLoggedIn() override { return loggedIn; }
    bool Post(unsigned m, int w, int l) override {
        posted.emplace_back(m, w, l);
        return true;
    }
    void EndLockDialogByAutomation() override { calls.push_back("unlock"); }
    bool SetForeground() override { return true; }
    void ShowMainWindow(long show, bool restore) override {
        calls.push_back("show " + std::to_string(show) + (restore ? " restored" : ""));
    }
    void ShowSearchWindow(long show) override { calls.push_back("search " + std::to_string(show)); }
    void PositionMainWindow(int l, int t, int r, int b) override {
        calls.push_back("move " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(r) + " " +
                        std::to_string(b));
    }
    bool CloseCurrentWindow() override {
        if (!windows) return false;
        --windows;
        calls.push_back("close window");
        return true;
    }
    bool SaveProfile() override { return true; }
    bool LoginWith(const std::string& kind, const std::string& source, const std::string& user,
                   const std::string& credential, bool token) override {
        calls.push_back(kind + " " + source + " " + user + (token ? " token " : " ") + credential);
        return credential == "right";
    }
};

class AutomationTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = (root.path() / "automation").string();
        std::string error;
        ASSERT_TRUE(server.Start(
            path,
            [this](const std::string& method, const std::vector<std::string>& args, std::string& result) {
                std::lock_guard lock(mutex);  // the test reads what the calls did
                return document.Call(method, args, &result);
            },
            &error))
            << error;
    }

    // Runs the outside client and gives its exit code and output.
    int Client(const std::vector<std::string>& args, std::string* out = nullptr) {
        const char* client = std::getenv("KORVIA_AUTOMATION_CLIENT");
        if (!client) {
            ADD_FAILURE() << "KORVIA_AUTOMATION_CLIENT names no client program";
            return -1;
        }
        std::string command = std::string("'") + client + "' --socket '" + path + "'";
        for (const std::string& a : args) command += " '" + a + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return -1;
        std::string text;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        const int status = ::pclose(pipe);
        if (out) *out = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    korvia::test::TempRoot root;
    Host host;
    std::vector<std::string> logged;
    CAutomationDocument document{host, [this](const std::string& line) { logged.push_back(line); }};
    std::mutex mutex;
    CAutomationServer server;
    std::string path;
};

TEST_F(AutomationTest, TheLockGuardsEveryMethodButTheLockStateAndTheLogout) {
    EXPECT_EQ(Client({"oleLock"}), 0);
    EXPECT_EQ(host.posted.back(), std::make_tuple(kMsgLock, 1, 0));
    host.locked = true;
    EXPECT_EQ(Client({"oleIsLocked"}), 0);
    EXPECT_EQ(Client({"oleShowMainWindow", "1"}), 1);
    EXPECT_EQ(Client({"oleCloseAllWindows"}), 1);
    EXPECT_EQ(Client({"oleLock"}), 1) << "already locked";
    EXPECT_EQ(Client({"oleUnlock"}), 1) << "the user's own lock needs the user's password";
    host.byAutomation = true;
    EXPECT_EQ(Client({"oleUnlock"}), 0);
    EXPECT_EQ(Client({"oleLogout"}), 0);
    EXPECT_EQ(host.posted.back(), std::make_tuple(kMsgLogoutRequest, 0, 0));
    host.locked = false;
    EXPECT_EQ(Client({"oleIsLocked"}), 1);
    EXPECT_EQ(Client({"oleUnlock"}), 1) << "nothing to unlock";
    host.mainWindow = false;
    EXPECT_EQ(Client({"oleIsLocked"}), 1);
    EXPECT_EQ(Client({"oleLogout"}), 1);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"unlock"}));
}

TEST_F(AutomationTest, WindowMethodsWithTheirLoginRequestAndPlacement) {
    host.loggedIn = false;
    host.windows = 2;
    EXPECT_EQ(Client({"oleShowMainWindow", "5"}), 0);  // first show: the stored placement
    EXPECT_EQ(Client({"oleShowMainWindow", "5"}), 0);
    EXPECT_EQ(Client({"oleShowMainWindow", "3"}), 0);
    EXPECT_EQ(Client({"olePositionMainWindow", "-10", "0", "65535", "700"}), 0);
    EXPECT_EQ(Client({"oleCloseAllWindows"}), 0);
    EXPECT_EQ(Client({"oleCloseCurrentWindow"}), 0) << "also with no window open";
    EXPECT_EQ(host.calls, (std::vector<std::string>{"login request", "show 5 restored", "show 5", "show 3",
                                                     "move -10 0 -1 700", "close window", "close window"}));
    host.studyManager = false;
    EXPECT_EQ(Client({"oleShowSearchWindow", "1"}), 1);
    host.studyManager = true;
    host.loggedIn = false;
    host.loginGranted = false;  // a login dialog is open already
    EXPECT_EQ(Client({"oleShowSearchWindow", "1"}), 1);
    EXPECT_EQ(Client({"oleNoSuchMethod"}), 1);
    EXPECT_EQ(Client({"oleShowMainWindow"}), 1) << "an argument short";
}

TEST_F(AutomationTest, LoginsAreTriedOnlyWhileNobodyIsLoggedInAndSecretsNeverReachTheLog) {
    host.loggedIn = false;
    EXPECT_EQ(Client({"oleLoginViaDomain", "alice", "wrong", ""}), 1);
    EXPECT_EQ(Client({"oleLoginViaCaravelWithToken", "alice", "right", "http://127.0.0.1/a?wsdl"}), 0);
    host.loggedIn = true;
    EXPECT_EQ(Client({"oleLoginViaCaravel", "bob", "right", ""}), 1) << "somebody is logged in";
    EXPECT_EQ(host.calls, (std::vector<std::string>{"DOMAIN  alice wrong", "CARAVEL http://127.0.0.1/a?wsdl alice token right"}));
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], "Automation - oleLoginViaDomain(Username=alice, Password=******, DomainName=)");
    EXPECT_EQ(logged[1],
              "Automation - oleLoginViaCaravelWithToken(Username=alice, Token=******, WSDLFile=http://127.0.0.1/a?wsdl)");
    for (const std::string& line : logged) {
        EXPECT_EQ(line.find("right"), std::string::npos) << line;
        EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
    }
}

TEST_F(AutomationTest, ArgumentsAndResultsKeepTabsAndNewlines) {
    std::vector<std::string> seen;
    host.other = [&](const std::string& method, const std::vector<std::string>& args, std::string& result) {
        seen = args;
        result = "line 1\tcol\nline 2 100%";
        return method == "oleOpenStudy4";
    };
    bool value = false;
    std::string result, error;
    const std::vector<std::string> args = {"<Study ID=\"a\tb\nc%41\"/>", "1", "0", "2", ""};
    ASSERT_TRUE(CallAutomation(path, "oleOpenStudy4", args, value, result, &error)) << error;
    EXPECT_TRUE(value);
    EXPECT_EQ(seen, args);
    EXPECT_EQ(result, "line 1\tcol\nline 2 100%");
}

TEST_F(AutomationTest, OtherUsersAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";
    // The socket file is the user's alone; a process of another user gets no further than the
    // peer check even when it can reach the socket.
    std::filesystem::permissions(path, std::filesystem::perms::all);
    std::filesystem::permissions(root.path(), std::filesystem::perms::all);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        bool value = true;
        std::string result, error;
        const bool reached = CallAutomation(path, "oleLogout", {}, value, result, &error);
        ::_exit(!reached && error == "the viewer refused the caller" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(server.Refused(), 1);
    EXPECT_TRUE(host.posted.empty()) << "nothing reached the document";
}

TEST(AutomationLog, TheOpenMethodsLogEveryArgumentWithFlagsAsNumbers) {
    EXPECT_EQ(CAutomationDocument::LogLine("oleOpenStudy3", {"P1", "", "1.2", "TRUE", "0", "1", "2", "3", "4", "0", "1", "{src}"}),
              "Automation - oleOpenStudy3(PatientID=P1, AccessionNo=, StudyInstanceUID=1.2, CloseCurrentWindow=1, "
              "AddToWindow=0, SeriesRows=1, SeriesCols=2, ImageRows=3, ImageCols=4, AutoSeriesFormat=0, "
              "AutoImageFormat=1, ImageSource={src})");
    EXPECT_EQ(CAutomationDocument::LogLine("oleOpenStudy4", {"<l/>", "1", "0", "2", ""}),
              "Automation - oleOpenStudy4(StudyInfoXML=\n<l/>\n, CloseCurrentWindow=1, FindRelatedStudies=0, NumPriors=2,"
              "\n\n ProtocolListXML=)\n");
}

TEST(AutomationChannel, AStrayFileIsNotReplacedAndTheSocketIsTheUsersAlone) {
    korvia::test::TempRoot root;
    const auto stray = root.path() / "stray";
    { std::FILE* f = std::fopen(stray.c_str(), "w"); std::fclose(f); }
    CAutomationServer server;
    EXPECT_FALSE(server.Start(stray.string(), nullptr));
    EXPECT_TRUE(std::filesystem::is_regular_file(stray));
    const auto socket = root.path() / "socket";
    ASSERT_TRUE(server.Start(socket.string(), nullptr));
    const auto perms = std::filesystem::status(socket).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    server.Stop();
    EXPECT_FALSE(std::filesystem::exists(socket));
}

}  // namespace
}  // namespace korvia::viewer::app
