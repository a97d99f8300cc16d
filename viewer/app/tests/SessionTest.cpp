// The frame's session over the real login manager with a scripted login plug-in, a scripted
// lock dialog, an idle clock the test sets and a message queue the test pumps.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "FakeLogin.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/app/Session.h"

namespace korvia::viewer::app {
namespace {

using namespace login;
using namespace login::test;

// Each showing of the login dialog takes the next script (the last one stays).
struct ScriptedFactory : FakeFactory {
    // The front script is removed only while others follow it, so {A, B} plays A, B, B, and so on.
    // An empty deque leaves the inherited script as it was.
    std::deque<DialogScript> scripts;
    // Runs inside the dialog call, while open is true, so a test can call back into the session in
    // the middle of a login. The script is already picked by then, so the hook may still replace
    // it.
    std::function<void()> during;
    int shownCount = 0;
    bool RunLoginDialog(std::vector<CGateKeeper*>* keepers, std::string& user, std::string& password,
                        CGateKeeper*& chosen, std::int32_t& result, void** window) override {
        ++shownCount;
        if (!scripts.empty()) {
            script = scripts.front();
            if (scripts.size() > 1) scripts.pop_front();
        }
        open = true;
        if (during) during();
        open = false;
        return FakeFactory::RunLoginDialog(keepers, user, password, chosen, result, window);
    }
    // Read through the outlet's loginDialogOpen, which is how the session learns that a login
    // dialog is up.
    bool open = false;
};

// The chosen "Site" matches the display name of the one login source that the fixture supplies.
DialogScript As(const char* user, const char* password) {
    DialogScript s;
    s.user = user;
    s.password = password;
    s.choose = "Site";
    return s;
}
DialogScript Exit() { return DialogScript{false, korvia::login::kLoginExit}; }

// Each showing uses up one entry of ends, so a test must queue as many as the showings it expects:
// front() on an empty deque is undefined.
struct ScriptedLock : LockDialogRunner {
    std::deque<LockDialogEnd> ends;
    std::vector<std::string> users;
    LockDialogEnd Run(const std::string& user, bool) override {
        users.push_back(user);
        LockDialogEnd end = ends.front();
        ends.pop_front();
        return end;
    }
};

// Logs the calls that have a visible effect in one list, so tests can compare their exact order.
// ActivateFrame, StopCloseAllWindows and CreateStudyManager stay silent and do not disturb those
// comparisons.
struct Frame : SessionFrame {
    std::vector<std::string> calls;
    int windowsLeft = 0;  // what the sweep still has to close
    bool seriesMayClose = true;
    void ActivateFrame() override {}
    void HideAllWindows() override { calls.push_back("hide"); }
    void RestoreAllWindows() override { calls.push_back("restore"); }
    // True means a window was closed and another call is worthwhile; with windowsLeft at 2 the
    // answers are true, true, false.
    bool CloseNextWindow() override {
        if (windowsLeft == 0) return false;
        --windowsLeft;
        calls.push_back("close window");
        return true;
    }
    void StopCloseAllWindows() override {}
    void CreateStudyManager() override {}
    void UpdateOnLogin(const std::string& user) override { calls.push_back("login " + user); }
    void UpdateOnLogout() override { calls.push_back("logout"); }
    bool ActiveSeriesWindowMayClose() override { return seriesMayClose; }
    void CloseApplication() override { calls.push_back("final close"); }
};

// The log is held by reference because the parties are made anew for each request, while the
// record has to outlive them.
struct Party : ExitParty {
    Party(std::vector<std::string>& log, std::string name, bool agrees) : log(log), name(std::move(name)), agrees(agrees) {}
    std::vector<std::string>& log;
    std::string name;
    bool agrees;
    bool CanExit(bool forced) override {
        log.push_back(name + (forced ? " forced" : " asked"));
        return agrees;
    }
};

class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        factory.scripts = {As("alice", "Secret-1")};
        auto services = FakeServices(&factory, &ui, nullptr);
        services.loginSources = [] { return std::vector<LoginSourceRow>{{"Site", "SITE", "DOMAIN"}}; };
        manager = std::make_unique<CLoginManager>(std::move(services));
        SessionOutlet out;
        // Posting only queues, so a handler finishes before the messages it posted are handled;
        // Pump delivers them later.
        out.post = [this](unsigned m, int w, int l) { queue.push_back({m, w, l}); };
        out.setTimer = [this](int id, int ms) {
            // Setting a timer again overwrites its period, and nothing fires by itself: a test
            // calls OnTimer.
            timers[id] = ms;
            return true;
        };
        out.killTimer = [this](int id) { timers.erase(id); };
        out.idleSeconds = [this] { return idle; };
        // The logout question needs its %s for the user name. Other texts come back as their id,
        // which lets a test expect "296".
        out.text = [](unsigned id) { return id == kTextConfirmLogout ? std::string("log out %s?") : std::to_string(id); };
        out.askYesNo = [this](const std::string& q) {
            questions.push_back(q);
            // With no answer queued, every question is answered Yes.
            bool a = answers.empty() ? true : answers.front();
            if (!answers.empty()) answers.pop_front();
            return a;
        };
        out.message = [this](const std::string& m) { messages.push_back(m); };
        out.hisRisCanExit = [this] { return hisRisAgrees; };
        out.exitParties = [this] {
            // Built from parties at the time of the call, so a test may change the list between
            // two closes.
            std::vector<std::unique_ptr<ExitParty>> made;
            for (auto& [name, agrees] : parties) made.push_back(std::make_unique<Party>(partyLog, name, agrees));
            return made;
        };
        out.saveProfile = [this] { frame.calls.push_back("save profile"); };
        out.loginDialogOpen = [this] { return factory.open; };
        out.closeLoginDialog = [this] { frame.calls.push_back("close login dialog"); };
        // Kept as a member so that a test can add to it before Make hands it to the session.
        outlet = out;
    }

    // A second call replaces the session but keeps the manager, frame, queue and timers, so a
    // login made earlier still holds for the new session.
    void Make(SessionOptions options = {}) {
        session = std::make_unique<CFrameSession>(*manager, frame, lockDialog, outlet, options);
    }
    void Pump() {
        for (int guard = 0; guard < 100 && !queue.empty(); ++guard) {
            auto [m, w, l] = queue.front();
            // Taken off before it is handled, because Handle may post more. The limit of 100 ends
            // a test whose messages keep causing new ones.
            queue.pop_front();
            // Messages that a test passes straight to Handle are not recorded here.
            handled.push_back(m);
            session->Handle(m, w, l);
        }
    }
    // Ticks timer 5 until the sweep ends.
    void Sweep() {
        // Does nothing unless the sweep timer is already armed. Pumping after each tick delivers
        // what that tick posted, such as the end of the logout.
        for (int guard = 0; guard < 20 && timers.count(kTimerSweep); ++guard) {
            session->OnTimer(kTimerSweep);
            Pump();
        }
    }
    // The fatal assertion leaves this helper only; the calling test carries on.
    void LogIn() {
        queue.push_back({kMsgLoginRequest, 0, 0});
        Pump();
        ASSERT_TRUE(manager->IsLoggedIn());
    }

    struct Posted {
        unsigned m;
        int w, l;
    };
    korvia::test::TempRoot root;
    ScriptedFactory factory;
    RecordingUi ui;
    std::unique_ptr<CLoginManager> manager;
    ScriptedLock lockDialog;
    Frame frame;
    SessionOutlet outlet;
    std::unique_ptr<CFrameSession> session;
    std::deque<Posted> queue;
    std::vector<unsigned> handled;
    // Timer id to period in milliseconds; an id is present exactly while its timer is armed.
    std::map<int, int> timers;
    std::uint64_t idle = 0;
    std::vector<std::string> questions, messages, partyLog;
    std::deque<bool> answers;
    bool hisRisAgrees = true;
    std::vector<std::pair<std::string, bool>> parties;
};

TEST_F(SessionTest, TheLockComesAfterTheTimeoutPeriodOnlyWhenItIsWanted) {
    struct Case {
        bool disabled;
        unsigned period;
        bool automation;
        std::uint64_t idle;
        bool timer, locks;
    };
    // A period of 0 acts as 600 seconds: idle 599 does not lock and 600 does. Disabling the lock
    // or running under automation leaves no timer at all, however long the idle time.
    const Case cases[] = {
        {false, 0, false, 599, true, false}, {false, 0, false, 600, true, true}, {false, 30, false, 31, true, true},
        {true, 30, false, 100000, false, false}, {false, 30, true, 100000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.period << " idle " << c.idle);
        Make({c.automation});
        session->ReloadLoginTimeout(c.disabled, c.period);
        // The manager stays logged in after the first case, so later sessions start their timer
        // directly. The timer map survives too, so the disabled case passes only if the timer left
        // by the case before it is killed.
        if (!manager->IsLoggedIn()) LogIn();
        else session->RestartLoginTimer();
        EXPECT_EQ(timers.count(kTimerLogin) == 1, c.timer);
        if (c.timer) {
            EXPECT_EQ(timers[kTimerLogin], 1000);
        }
        idle = c.idle;
        if (timers.count(kTimerLogin)) session->OnTimer(kTimerLogin);
        const bool posted = !queue.empty() && queue.back().m == kMsgLock;
        EXPECT_EQ(posted, c.locks);
        // The lock message is dropped unhandled, so no lock dialog runs and the next case starts
        // with an empty queue.
        queue.clear();
    }
}

TEST_F(SessionTest, OnlyTheLoggedInUsersPasswordUnlocksAndEveryUnlockRestartsTheTimer) {
    Make();
    LogIn();
    // Both showings happen inside the single Handle call below, and the windows are hidden and
    // restored once around them.
    lockDialog.ends = {{kLockUnlock, "hunter2"}, {kLockUnlock, "Secret-1"}};
    frame.calls.clear();
    EXPECT_EQ(session->Handle(kMsgLock, 0, 0), 1);
    EXPECT_EQ(lockDialog.users, (std::vector<std::string>{"alice", "alice"})) << "bob's password shows the lock again";
    EXPECT_EQ(frame.calls, (std::vector<std::string>{"hide", "restore"}));
    EXPECT_EQ(timers.count(kTimerLogin), 1u);

    // The automation unlock must not leave the workstation without its inactivity lock.
    lockDialog.ends = {{kLockAutomationEnd, ""}};
    // This end carries no password and still unlocks at the first showing.
    session->Handle(kMsgLock, 1, 0);
    EXPECT_EQ(timers.count(kTimerLogin), 1u);
    EXPECT_FALSE(session->IsLocked());
}

TEST_F(SessionTest, ANewUserAtTheLockLogsOutSweepsAndLogsIn) {
    Make();
    LogIn();
    frame.windowsLeft = 2;
    frame.calls.clear();
    // Replaces alice's script, which as the last one would otherwise be played again.
    factory.scripts = {As("bob", "hunter2")};
    lockDialog.ends = {{kLockNewUser, ""}};
    session->Handle(kMsgLock, 0, 0);
    Pump();
    EXPECT_TRUE(questions.empty()) << "the lock dialog has asked already";
    EXPECT_EQ(timers.count(kTimerLogin), 0u) << "no lock during the logout";
    EXPECT_EQ(timers[kTimerSweep], 50);
    Sweep();
    // The first hide belongs to the lock and the second to the logout, with no restore between
    // them. The profile is saved before any window is closed.
    EXPECT_EQ(frame.calls, (std::vector<std::string>{"hide", "save profile", "hide", "close window", "close window",
                                                     "logout", "login bob"}));
    EXPECT_EQ(manager->GetUserName(), "bob");
    // The lock itself is absent because it went straight to Handle. The new login is requested
    // after the logout is done, so the two users never overlap.
    EXPECT_EQ(handled, (std::vector<unsigned>{kMsgLoginRequest, kMsgLogoutRequest, kMsgLogoutDone, kMsgLoginRequest}));
    EXPECT_EQ(timers.count(kTimerLogin), 1u);
}

TEST_F(SessionTest, CloseRunsTheExitCheckOnceThenLogoutSweepAndFinalClose) {
    Make();
    LogIn();
    frame.windowsLeft = 1;
    frame.calls.clear();
    parties = {{"net", true}, {"disc", true}};
    ASSERT_TRUE(session->OnClose());
    EXPECT_EQ(partyLog, (std::vector<std::string>{"net asked", "disc asked"})) << "asked once, not again at logout";
    EXPECT_EQ(session->Handle(kMsgCloseRequest, 0, 0), -1) << "a second close is ignored";
    // No Pump comes first, so this relies on OnClose having armed the sweep timer itself.
    Sweep();
    EXPECT_EQ(frame.calls,
              (std::vector<std::string>{"save profile", "hide", "close window", "logout", "final close"}));
    EXPECT_FALSE(manager->IsLoggedIn());
}

TEST_F(SessionTest, RefusalsKeepTheViewerOpenUnlessTheUserForcesIt) {
    Make();
    LogIn();
    parties = {{"net", false}, {"disc", true}};
    answers = {false};
    EXPECT_FALSE(session->OnClose());
    EXPECT_FALSE(session->IsClosing());
    EXPECT_EQ(partyLog, (std::vector<std::string>{"net asked"})) << "the plug-ins after a refusal are not asked";

    partyLog.clear();
    answers = {true};
    EXPECT_TRUE(session->OnClose());
    // The forced round still gets a refusal from "net", yet the close goes ahead, and "disc" is
    // not consulted.
    EXPECT_EQ(partyLog, (std::vector<std::string>{"net asked", "net forced"}));
    Sweep();
    EXPECT_EQ(frame.calls.back(), "final close");

    // The series window's refusal stops the close without a word.
    Make();
    // The new session has no close under way, but the manager is logged out by now, so the series
    // window can refuse even with no user.
    frame.seriesMayClose = false;
    parties.clear();
    questions.clear();
    EXPECT_FALSE(session->OnClose());
    EXPECT_TRUE(questions.empty());
}

TEST_F(SessionTest, CancellingTheLoginClosesWhenTheExitCheckAllows) {
    Make();
    factory.scripts = {Exit(), Exit()};
    hisRisAgrees = false;
    answers = {false, true};  // no force: the login again; then force
    queue.push_back({kMsgLoginRequest, 0, 0});
    Pump();
    EXPECT_EQ(factory.shownCount, 2);
    EXPECT_EQ(questions, (std::vector<std::string>{"296", "296"}));
    EXPECT_EQ(frame.calls, (std::vector<std::string>{"final close"})) << "nobody logged in: no sweep";
    // There is a single login request although the dialog was shown twice, so the repeat happens
    // inside the same handler. The close request that follows does not repeat the exit check, or
    // there would be a third question.
    EXPECT_EQ(handled, (std::vector<unsigned>{kMsgLoginRequest, kMsgCloseRequest, kMsgLogoutDone}));
}

TEST_F(SessionTest, ACloseWhileTheLoginDialogIsUpClosesTheDialogFirst) {
    Make();
    factory.scripts = {DialogScript{false, 0}};
    factory.during = [this] {
        factory.during = nullptr;
        EXPECT_FALSE(session->OnClose());  // passed to the dialog
    };
    queue.push_back({kMsgLoginRequest, 0, 0});
    Pump();
    EXPECT_EQ(factory.shownCount, 1) << "not shown again once closing";
    // The frame only records the request to close the dialog; the script ends it with result 0.
    // OnClose returned false, yet the close was remembered and completed once the dialog was gone.
    EXPECT_EQ(frame.calls, (std::vector<std::string>{"close login dialog", "final close"}));
}

// A refused password brings the dialog back; once the program is asked to stop, every dialog
// returns at once, and the login ends and closes instead of showing it again and again.
TEST_F(SessionTest, AStopAskedAfterARefusedLoginClosesWithoutAskingAgain) {
    bool stop = false;
    outlet.stopAsked = [&] { return stop; };
    Make();
    // The first script is refused and brings the dialog back; the second stands for a dialog that
    // returns at once, and it would repeat for any further showing.
    factory.scripts = {As("alice", "wrong"), DialogScript{false, 0}};
    factory.during = [&] {
        // False at the first showing and true from the second, so the stop arrives after the
        // refusal.
        stop = factory.shownCount >= 2;
        if (factory.shownCount > 4) factory.script = Exit();  // a loop that does not end is ended here
    };
    queue.push_back({kMsgLoginRequest, 0, 0});
    Pump();
    EXPECT_EQ(factory.shownCount, 2) << "not shown again after the stop";
    EXPECT_FALSE(manager->IsLoggedIn());
    EXPECT_TRUE(questions.empty()) << "the stop asks nobody";
    EXPECT_EQ(frame.calls, (std::vector<std::string>{"final close"}));
    EXPECT_EQ(handled, (std::vector<unsigned>{kMsgLoginRequest, kMsgCloseRequest, kMsgLogoutDone}));
}

TEST_F(SessionTest, LogoutAsksWhenToldToAndRunsOnceAtATime) {
    Make();
    // The last argument, 1, asks for confirmation, but without a user there is nothing to confirm:
    // the list compared below holds only alice's question.
    EXPECT_EQ(session->Handle(kMsgLogoutRequest, 0, 1), 0) << "nobody logged in";
    LogIn();
    answers = {false};
    EXPECT_EQ(session->Handle(kMsgLogoutRequest, 0, 1), 0);  // command 6458, No
    EXPECT_EQ(questions, (std::vector<std::string>{"log out alice?"}));
    EXPECT_TRUE(manager->IsLoggedIn());
    EXPECT_EQ(session->Handle(kMsgLogoutRequest, 0, 0), 1) << "unasked (the lock's button)";
    // The sweep has not been run, so the first logout is still in progress.
    EXPECT_EQ(session->Handle(kMsgLogoutRequest, 0, 0), 0) << "one logout at a time";
    EXPECT_EQ(questions.size(), 1u);
}

}  // namespace
}  // namespace korvia::viewer::app
