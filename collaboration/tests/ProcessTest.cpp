// ChatRelayHost and ChatRelayService as programs: the chat window's requests to a host without
// an account, and the service restarting a host that was killed.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "ChatWindow.h"
#include "Supervise.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/Process.h"
#include "korvia/relay/Settings.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace korvia::relay::test {
namespace {

using namespace std::chrono_literals;

// Reads KORVIA_INSTALL_DIR on each call. Without it the path is relative to the working directory,
// so ChatRelayHost becomes ./bin/ChatRelayHost.
std::string Program(const std::string& name) {
    const char* dir = std::getenv("KORVIA_INSTALL_DIR");
    return (std::filesystem::path(dir ? dir : ".") / "bin" / name).string();
}

// Needs a live TempRoot and has to run before the program under test is launched, since the log
// directory is named through a registry setting and not on the command line.
void LogToRoot(const korvia::test::TempRoot& root) {
    auto settings = platform::RegistryKey::Create(platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\Korvia\\Settings");
    settings->SetString("Log Dir", (root.path() / "log").string());
    std::filesystem::create_directories(root.path() / "log");
}

// A missing, empty or non-numeric file gives 0, so callers test for a value above 0 before
// treating it as a process.
pid_t PidInFile() {
    std::ifstream in(HostPidFile());
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Waits for a state no event announces (a process started by another), checking every 20 ms.
template <typename F>
bool WaitUntil(F condition, std::chrono::milliseconds limit = 10000ms) {
    // The steady clock keeps the limit right even if the system time is changed while waiting.
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts. With a limit of zero this is the only check.
    return condition();
}

TEST(RestartDelay, GrowsWhileTheHostKeepsDyingAndStartsOverAfterALongRun) {
    // Each row is the last delay, how long the host ran, and the delay expected next. 1000 doubles
    // to 2000, 32000 would double to 64000 but is held at 60000, and a run of 61 s drops the delay
    // back to 1000. A run of 10 s is still too short for that.
    struct Case {
        std::chrono::milliseconds last, ran, next;
    } cases[] = {{0ms, 0ms, 1000ms},      {1000ms, 500ms, 2000ms},   {2000ms, 10s, 4000ms},
                 {32000ms, 1s, 60000ms}, {60000ms, 1s, 60000ms},    {60000ms, 61s, 1000ms}};
    for (const auto& c : cases) EXPECT_EQ(NextRestartDelay(c.last, c.ran), c.next);
}

TEST(HostProgram, WithoutAnAccountItServesTheChatWindowAndStopsOnShutdown) {
    korvia::test::TempRoot root;
    LogToRoot(root);
    ChatWindow window;
    korvia::test::Peer host({Program("ChatRelayHost")});
    ASSERT_TRUE(host.started());
    // The length is given because the reply ends in a zero byte, which a plain C string literal
    // would lose in the comparison.
    EXPECT_EQ(window.Request("<message id='1'><Ping/></message>"), std::string("ACCEPT\0", 7));
    EXPECT_EQ(window.Next(), "<message id='1'><Pong>offline</Pong></message>");

    // Three of four parts: nothing changes and nothing is answered.
    window.Request("<message id='2'><UpdateAccountInfo><Username>ws1</Username><Password>pw</Password>"
                   "<XmppServer>xmpp.site</XmppServer></UpdateAccountInfo><Ping/></message>");
    // The Ping sent along with the incomplete update acts as a marker: its Pong being the next
    // message shows that no status for the update went out before it.
    EXPECT_EQ(window.Next(), "<message id='2'><Pong>offline</Pong></message>");
    EXPECT_EQ(Settings::Get("AccountUsername", "none"), "none");

    // Set to 1 so that the 0 read after the update can only come from the update. The default of 1
    // in that later read makes a missing value fail too.
    Settings::Set("DisableLogon", 1);
    // A password long enough that the sealed value's base64 cannot hold it by chance.
    window.Request("<message id='3'><UpdateAccountInfo><Username>ws1</Username><Password>secret-pass-7731</Password>"
                   "<XmppServer>xmpp.site</XmppServer><XmppBot>bot@site</XmppBot></UpdateAccountInfo></message>");
    EXPECT_EQ(window.Next(), "<message id='3'><UpdateAccountInfo status='SUCCESS'/></message>");
    EXPECT_EQ(Settings::Get("AccountUsername", ""), "ws1");
    EXPECT_EQ(Settings::Get("RemoteStreamhostAddress", ""), "xmpp.site");
    EXPECT_EQ(Settings::Get("DisableLogon", 1), 0);
    EXPECT_EQ(Settings::GetProtected("AccountPassword", ""), "secret-pass-7731");
    // Reads the same setting without unsealing it. The line above has shown that a password is
    // stored, so this is about its form and not its absence.
    EXPECT_EQ(Settings::Get("AccountPassword", "").find("secret-pass-7731"), std::string::npos);

    // Not XML, or another root: acknowledged, no effect.
    EXPECT_EQ(window.Request("SHUTDOWN!"), std::string("ACCEPT\0", 7));
    EXPECT_EQ(window.Request("<Shutdown/>"), std::string("ACCEPT\0", 7));
    EXPECT_TRUE(host.running());
    window.Request("<message><Shutdown/></message>");
    EXPECT_EQ(host.wait(15), 0);
}

TEST(ServiceProgram, RestartsAKilledHostAndStopsItWhenAskedToEnd) {
    korvia::test::TempRoot root;
    LogToRoot(root);
    korvia::test::Peer service({Program("ChatRelayService")});
    ASSERT_TRUE(service.started());
    // The service starts the host on its own, so the file is read anew at each poll, and the
    // process is looked up only once a number is there.
    ASSERT_TRUE(WaitUntil([] { return PidInFile() > 0 && platform::IsProcessRunning(PidInFile()); }));
    pid_t first = PidInFile();
    ::kill(first, SIGKILL);
    // A number other than the first is not enough, because a missing file reads as 0, which also
    // differs. The process must be running as well.
    ASSERT_TRUE(WaitUntil([&] { return PidInFile() != first && platform::IsProcessRunning(PidInFile()); }));
    pid_t second = PidInFile();
    EXPECT_EQ(platform::ProcessName(second), "ChatRelayHost");
    // The stop reaches the host through the stop event; it confirms and ends.
    EXPECT_EQ(service.stop(SIGTERM), 0);
    EXPECT_FALSE(platform::IsProcessRunning(second));
    EXPECT_FALSE(std::filesystem::exists(HostPidFile()));
}

TEST(ServiceProgram, ItsSystemdUnitIsInstalledWithTheOthers) {
    const char* dir = std::getenv("KORVIA_INSTALL_DIR");
    std::ifstream unit(std::filesystem::path(dir ? dir : ".") / "share" / "korvia" / "systemd" / "korvia-chatrelay.service");
    ASSERT_TRUE(unit.good());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(unit)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("ExecStart=/usr/local/bin/ChatRelayService"), std::string::npos);
}

TEST(ServiceProgram, AHostThatNeverConfirmsTheStopIsEndedRatherThanLeftRunning) {
    korvia::test::TempRoot root;
    LogToRoot(root);
    // A host that ignores SIGTERM and never signals the stopped event.
    std::filesystem::path host = root.path() / "StuckHost";
    {
        // The block closes the stream before the script is run: the text is flushed, and Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream out(host);
        // The empty trap makes the shell ignore SIGTERM, and the sleep it starts inherits that, so
        // a polite request cannot end the loop.
        out << "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n";
    }
    // A file made by ofstream has no execute permission.
    std::filesystem::permissions(host, std::filesystem::perms::owner_all);
    std::atomic<bool> stop{false};
    std::thread service([&] { Supervise(host.string(), stop, 500ms); });
    // The result is kept and asserted only after the join. An ASSERT here would return with the
    // thread still joinable, and destroying it would terminate the whole test program.
    bool started = WaitUntil([] { return PidInFile() > 0 && platform::IsProcessRunning(PidInFile()); });
    // Read before the stop, since the pid file is removed when the host is stopped, as the restart
    // test above checks.
    pid_t pid = PidInFile();
    stop = true;
    service.join();
    ASSERT_TRUE(started);
    EXPECT_FALSE(platform::IsProcessRunning(pid));
}

}  // namespace
}  // namespace korvia::relay::test
