// The running frame's session, off screen: a real main frame with a scripted login plug-in, a
// scripted lock dialog, an idle clock the test sets, and automation calls made by the outside
// client program over the frame's socket.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QMdiArea>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <deque>
#include <thread>

#include "FakeLogin.h"
#include "FrameCommands.h"
#include "FrameSession.h"
#include "MainFrame.h"
#include "StudyManagerDialogs.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/test/QtApp.h"

namespace korvia::viewer::app {
namespace {

using namespace login;
using namespace login::test;

// A real MainFrame runs against scripted login and lock dialogs, and the tests drive it with frame
// messages, direct timer ticks and a separate client process. The fixture builds the login manager
// first, passes it with the other parts to StartSession, and then works through the session host
// the frame returns. Locking, the logout sweep and closing finish from the event loop, so a test
// triggers them and then waits with Until. Scripts and steps must be in place before the trigger
// that brings up their dialog.
QApplication& QtApp() { return korvia::test::QtApp(); }

// Each showing of the login dialog takes the next script (the last one stays).
struct ScriptedFactory : FakeFactory {
    std::deque<DialogScript> scripts;
    bool RunLoginDialog(std::vector<CGateKeeper*>* keepers, std::string& user, std::string& password,
                        CGateKeeper*& chosen, std::int32_t& result, void** window) override {
        // With alice and bob queued, the first showing takes alice and drops her, and the second
        // takes bob, who then stays for any later showing. An empty queue leaves the script as it
        // was.
        if (!scripts.empty()) {
            script = scripts.front();
            if (scripts.size() > 1) scripts.pop_front();
        }
        return FakeFactory::RunLoginDialog(keepers, user, password, chosen, result, window);
    }
};

DialogScript As(const char* user, const char* password) {
    DialogScript s;
    s.user = user;
    s.password = password;
    // Matches the first field of the row that the fixture's loginSources returns.
    s.choose = "Site";
    return s;
}

// Runs `step` while the lock dialog is up; the step's answer ends it.
struct ScriptedLock : LockDialogRunner {
    // Must be set before anything locks: calling an empty std::function throws.
    std::function<LockDialogEnd(bool automation)> step;
    std::vector<std::string> users;
    LockDialogEnd Run(const std::string& user, bool automation) override {
        // Noted before the step runs, so a dialog shown again after a refused password adds a
        // second entry.
        users.push_back(user);
        return step(automation);
    }
};

// Spins the event loop until `ready`, waiting on events between looks.
template <class F>
bool Until(F ready, int seconds = 20) {
    // The limit is looked at only after ready() has failed. A condition that already holds returns
    // at once with no events run, and a long handler that fulfils it passes even beyond the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

class FrameSessionTest : public ::testing::Test {
protected:
    FrameSessionTest() {
        // Qt needs the application object before the first widget is made.
        QtApp();
        // This profile is shared by the whole process, so preferences left by an earlier test
        // would otherwise reach this one.
        prefs::TheUserProfile().RemoveAll();
        factory.scripts = {As("alice", "Secret-1")};
        auto services = FakeServices(&factory, &ui, nullptr);
        services.loginSources = [] { return std::vector<LoginSourceRow>{{"Site", "SITE", "DOMAIN"}}; };
        manager = std::make_unique<CLoginManager>(std::move(services));
        frame = std::make_unique<MainFrame>(false);
        frame->resize(800, 600);
        FrameSessionParts parts;
        parts.manager = manager.get();
        parts.lockDialog = &lock;
        parts.endAutomationLock = [this] { automationEnded = true; };
        parts.openPlugin = [this] { return std::make_unique<FakeSession>(&factory); };
        // Read anew at each call, so a test moves the clock just by assigning idle.
        parts.idleSeconds = [this] { return idle; };
        parts.automationSocket = socket;
        std::string error;
        // EXPECT rather than ASSERT, because ASSERT returns from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(frame->StartSession(std::move(parts), &error)) << error;
        host = frame->SessionHost();
    }
    ~FrameSessionTest() override {
        // The frame holds pointers to the manager and the lock, and lambdas that capture this
        // fixture, so it goes first, while they all still exist.
        frame.reset();
        prefs::TheUserProfile().RemoveAll();
    }

    // One call of the outside client; its exit code (0 TRUE, 1 FALSE, 2 unreachable) and output.
    std::pair<int, std::string> Client(const std::string& method, const std::vector<std::string>& args = {}) {
        QStringList list{"--socket", QString::fromStdString(socket), QString::fromStdString(method)};
        for (const std::string& a : args) list << QString::fromStdString(a);
        QProcess process;
        // A nested loop instead of a blocking wait: the frame answers on this same thread, so
        // blocking here would leave the client without its answer.
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        // A program that cannot be started never emits finished, so this signal has to end the
        // loop as well.
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        process.start(QString::fromLocal8Bit(std::getenv("KORVIA_AUTOMATION_CLIENT")), list);
        // Having the loop as context cancels the timer when the loop is destroyed, so an early
        // finish leaves nothing behind.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        // -1 stands for a client that crashed or was still running after the 20 seconds, which
        // keeps it apart from the client's own codes.
        return {process.exitStatus() == QProcess::NormalExit && process.state() == QProcess::NotRunning ? process.exitCode() : -1,
                process.readAllStandardOutput().toStdString()};
    }
    void LogIn() {
        frame->HandleMessage({0, ids::kLoginRequest, 0, 0});
        // The login is done within HandleMessage, without a wait. A failure here leaves only this
        // helper, not the calling test.
        ASSERT_TRUE(manager->IsLoggedIn());
    }

    // The order of these members counts: socket is built from root, and the manager is declared
    // after the factory and ui it is given.
    korvia::test::TempRoot root;
    std::string socket = (root.path() / "automation.sock").string();
    ScriptedFactory factory;
    RecordingUi ui;
    std::unique_ptr<CLoginManager> manager;
    ScriptedLock lock;
    bool automationEnded = false;
    std::uint64_t idle = 0;
    std::unique_ptr<MainFrame> frame;
    CFrameSessionHost* host = nullptr;
};

TEST_F(FrameSessionTest, TheLoginShowsTheFrameAndTheIdleClockLocksIt) {
    EXPECT_FALSE(host->LoginTimerRunning()) << "nobody is logged in";
    LogIn();
    EXPECT_TRUE(frame->isVisible());
    ASSERT_NE(frame->GetStudyManager(), nullptr);
    EXPECT_TRUE(frame->GetStudyManager()->IsVisible());
    EXPECT_TRUE(host->LoginTimerRunning());

    bool hiddenWhileLocked = false;
    int runs = 0;
    lock.step = [&](bool automation) {
        EXPECT_FALSE(automation);
        hiddenWhileLocked = !frame->isVisible();
        EXPECT_FALSE(host->LoginTimerRunning()) << "no second lock from the timer inside the dialog";
        // bob's password does not unlock alice's work
        return ++runs == 1 ? LockDialogEnd{kLockUnlock, "hunter2"} : LockDialogEnd{kLockUnlock, "Secret-1"};
    };
    // One second short of the period. Running the events afterwards gives any lock the tick had
    // queued its chance to show, so an empty list means that none was asked for.
    idle = 599;
    host->Tick(kTimerLogin);
    QCoreApplication::processEvents();
    EXPECT_TRUE(lock.users.empty());
    idle = 600;  // the default period
    host->Tick(kTimerLogin);
    ASSERT_TRUE(Until([&] { return runs == 2; }));
    // runs reaches 2 inside the step, before the frame has acted on the answer. This handles
    // whatever is still queued from the unlock.
    QCoreApplication::processEvents();
    // The refused first password brings the dialog back for the same user instead of ending the
    // lock.
    EXPECT_EQ(lock.users, (std::vector<std::string>{"alice", "alice"}));
    EXPECT_TRUE(hiddenWhileLocked);
    EXPECT_TRUE(frame->isVisible()) << "restored after the unlock";
    EXPECT_FALSE(host->Session().IsLocked());
    EXPECT_TRUE(host->LoginTimerRunning());
}

// A timeout changed in the login settings counts from their OK, not from the next start; the
// File menu's lock locks at once, whatever the idle time.
TEST_F(FrameSessionTest, AChangedTimeoutCountsAtOnceAndTheLockCommandLocksOnDemand) {
    LogIn();
    int runs = 0;
    lock.step = [&](bool automation) {
        EXPECT_FALSE(automation);
        ++runs;
        return LockDialogEnd{kLockUnlock, "Secret-1"};
    };
    idle = 120;
    host->Tick(kTimerLogin);
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0) << "two minutes are less than the ten of the default";
    ASSERT_TRUE(platform::RegistryKey::Create(platform::Hive::LocalMachine, login::kAdminKey));
    ASSERT_TRUE(WriteAdminDword("Login Timeout Period", 60));
    host->LoginOptionsHooks().reloadLoginTimeout();
    EXPECT_TRUE(host->LoginTimerRunning());
    // The 120 idle seconds that were below 600 are now past the stored 60, so the same tick locks
    // this time.
    host->Tick(kTimerLogin);
    ASSERT_TRUE(Until([&] { return runs == 1; })) << "the one minute stored counts at once";

    // With no idle time the timer has no cause to lock, so the second run can only come from the
    // command.
    idle = 0;
    ASSERT_TRUE(frame->CommandStateOf(ids::kLockWorkstation).enabled);
    frame->OnCommand(ids::kLockWorkstation);
    ASSERT_TRUE(Until([&] { return runs == 2; }));
    EXPECT_FALSE(host->Session().IsLocked());
    manager->Logout();
    EXPECT_FALSE(frame->CommandStateOf(ids::kLockWorkstation).enabled) << "nobody to lock for";
}

TEST_F(FrameSessionTest, AutomationCallsOfTheOutsideClientReachTheFrame) {
    ASSERT_NE(std::getenv("KORVIA_AUTOMATION_CLIENT"), nullptr);
    LogIn();
    // Exit code 1 is an answer of FALSE from a running server; an unreachable one would give 2.
    EXPECT_EQ(Client("oleIsLocked").first, 1);
    EXPECT_EQ(Client("oleShowSearchWindow", {"0"}).first, 0);
    EXPECT_FALSE(frame->GetStudyManager()->IsVisible());
    EXPECT_EQ(Client("olePositionMainWindow", {"10", "20", "650", "500"}).first, 0);
    // The four arguments are edges, not a position and a size: 650 - 10 gives the width 640 and
    // 500 - 20 the height 480.
    EXPECT_EQ(frame->geometry(), QRect(10, 20, 640, 480));
    EXPECT_EQ(Client("oleNoSuchMethod").first, 1);

    // The client's lock: while it runs, calls are refused and only the client's unlock ends it.
    std::vector<std::pair<std::string, int>> during;
    // These calls are made from inside the running dialog. Client spins its own loop, which lets
    // the frame answer them while it is locked.
    lock.step = [&](bool automation) {
        EXPECT_TRUE(automation);
        during.push_back({"oleIsLocked", Client("oleIsLocked").first});
        during.push_back({"oleShowSearchWindow", Client("oleShowSearchWindow", {"1"}).first});
        during.push_back({"oleUnlock", Client("oleUnlock").first});
        // The fixture's endAutomationLock sets the flag in the course of oleUnlock, so it is read
        // only after that call has come back.
        return automationEnded ? LockDialogEnd{kLockAutomationEnd, ""} : LockDialogEnd{};
    };
    EXPECT_EQ(Client("oleLock").first, 0);
    // The third call is recorded while the step is still running, so the wait also covers the end
    // of the lock itself.
    ASSERT_TRUE(Until([&] { return during.size() == 3 && !host->Session().IsLocked(); }));
    EXPECT_EQ(during, (std::vector<std::pair<std::string, int>>{{"oleIsLocked", 0}, {"oleShowSearchWindow", 1}, {"oleUnlock", 0}}));
    EXPECT_FALSE(frame->GetStudyManager()->IsVisible()) << "the refused call changed nothing";
    EXPECT_TRUE(host->LoginTimerRunning()) << "the inactivity lock guards again after the client's unlock";

    // A lock of the timer is not the client's to end.
    automationEnded = false;
    // Means not asked yet. Client returns the same value for a crash or timeout, in which case the
    // wait below runs out and the test fails.
    int refusedUnlock = -1;
    lock.step = [&](bool) {
        refusedUnlock = Client("oleUnlock").first;
        return LockDialogEnd{kLockUnlock, "Secret-1"};
    };
    idle = 100000;
    host->Tick(kTimerLogin);
    ASSERT_TRUE(Until([&] { return refusedUnlock != -1; }));
    EXPECT_EQ(refusedUnlock, 1);
    // The refused call did not get as far as the callback that ends the client's own lock.
    EXPECT_FALSE(automationEnded);
}

// The protocol manager as the frame tells it who works.
struct RecordingHpManager : HpManager {
    std::vector<std::string>* users;
    explicit RecordingHpManager(std::vector<std::string>* users) : users(users) {}
    bool HasFocus() const override { return false; }
    bool IsVisible() const override { return false; }
    void Show(int) override {}
    void SetUser(const std::string& user, studies::HangingProtocolApplicator*) override { users->push_back(user); }
};

TEST_F(FrameSessionTest, LogoutSweepsTheWindowsAndTheNextUserLogsIn) {
    // Replaces the fixture's single script before the first login, so the dialog that follows the
    // logout finds bob.
    factory.scripts = {As("alice", "Secret-1"), As("bob", "hunter2")};
    std::vector<std::string> protocolUsers;
    frame->SetProtocolManager(std::make_unique<RecordingHpManager>(&protocolUsers));
    LogIn();
    EXPECT_EQ(protocolUsers, std::vector<std::string>{"alice"});
    // Each call opens a series window of its own, which gives the sweep two to close.
    frame->ChooseTargetDocument(false);
    frame->ChooseTargetDocument(false);
    ASSERT_EQ(frame->SeriesWindows().size(), 2u);
    // A QPointer turns null when its widget is destroyed, which tells a deleted study manager from
    // one that is merely hidden.
    QPointer<QWidget> first = frame->StudyManagerWindow();
    ASSERT_TRUE(first);

    frame->HandleMessage({0, ids::kLogoutRequest, 0, 0});
    EXPECT_TRUE(host->SweepTimerRunning());
    EXPECT_FALSE(host->LoginTimerRunning());
    EXPECT_FALSE(frame->isVisible()) << "hidden before the windows close";
    // One wait covers the whole chain: the sweep closes the windows, alice is logged out, and the
    // next dialog lets bob in.
    ASSERT_TRUE(Until([&] { return manager->IsLoggedIn() && manager->GetUserName() == "bob"; }));
    EXPECT_TRUE(frame->SeriesWindows().empty());
    EXPECT_FALSE(host->SweepTimerRunning());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(first) << "the last user's study manager is gone";
    ASSERT_NE(frame->GetStudyManager(), nullptr);
    EXPECT_TRUE(frame->GetStudyManager()->IsVisible()) << "the next user gets one of their own";
    EXPECT_EQ(protocolUsers, (std::vector<std::string>{"alice", "", "bob"})) << "the protocol manager follows the user";
}

TEST_F(FrameSessionTest, CloseLogsOutAndClosesForGood) {
    LogIn();
    frame->ChooseTargetDocument(false);
    // The first close is refused and only starts the logout; the frame closes itself once the
    // sweep is over.
    EXPECT_FALSE(frame->close()) << "the close waits for the logout";
    EXPECT_TRUE(host->SweepTimerRunning());
    ASSERT_TRUE(Until([&] { return !manager->IsLoggedIn() && !host->SweepTimerRunning(); }));
    ASSERT_TRUE(Until([&] { return !frame->isVisible(); }));
    EXPECT_TRUE(frame->SeriesWindows().empty());
    EXPECT_EQ(factory.script.user, "alice") << "no second login after a logout to close";
    // The frame object still exists here, so the server stops with the close and not with the
    // destructor.
    EXPECT_EQ(Client("oleIsLocked").first, 2) << "the automation server has stopped";
}

TEST_F(FrameSessionTest, ACallWaitingForTheFrameEndsWhenTheFrameGoes) {
    LogIn();
    // Starts as true, so the FALSE expected below must have been written by the call.
    bool value = true;
    bool reached = false;
    // A plain thread instead of Client, whose event loop would let the frame answer the call. The
    // two flags are read only after the join, so they need no lock.
    std::thread caller([&] {
        std::string result;
        reached = CallAutomation(socket, "oleIsLocked", {}, value, result);
    });
    // The frame's thread takes no events: the call stays queued until the frame is gone.
    while (host->WaitingCalls() == 0) std::this_thread::yield();
    frame.reset();
    // Would hang here if the frame's destruction left the queued call without an answer.
    caller.join();
    EXPECT_TRUE(reached);
    EXPECT_FALSE(value);
    QCoreApplication::processEvents();  // what was queued for the gone frame is dropped
}

}  // namespace
}  // namespace korvia::viewer::app
