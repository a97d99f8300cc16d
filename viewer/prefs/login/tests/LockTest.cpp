// The workstation lock loop over a scripted dialog, and the lock dialog itself offscreen.
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <deque>

#include "FakeLogin.h"
#include "LockedDialog.h"
#include "TestApp.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/login/WorkstationLock.h"

namespace korvia::viewer::login {
namespace {

using namespace test;
// Matches none of the results the lock loop acts on, so the loop just shows the dialog again.
constexpr int kCancel = 2;  // a cancel that reached the dialog from outside

// Hands out one scripted end per Run. A script must finish with an end that stops the loop, since
// front() on an empty deque is undefined.
struct ScriptedDialog : LockDialogRunner {
    std::deque<LockDialogEnd> ends;
    std::vector<bool> automationSeen;
    std::function<void()> during;
    int wrongNoted = 0;
    void NoteWrongPassword() override { ++wrongNoted; }
    LockDialogEnd Run(const std::string&, bool automation) override {
        automationSeen.push_back(automation);
        // Called while the lock is held and before the end is taken, which lets a test act in the
        // middle of a lock.
        if (during) during();
        LockDialogEnd end = ends.front();
        ends.pop_front();
        return end;
    }
};

// Records the calls in order; several locks in one test add to the same list.
struct FrameLog : LockFrame {
    std::vector<std::string> calls;
    void StopLoginTimer() override { calls.push_back("stop"); }
    void HideWindows() override { calls.push_back("hide"); }
    void RestoreWindows() override { calls.push_back("restore"); }
    void RestartLoginTimer() override { calls.push_back("restart"); }
    void PostLogout() override { calls.push_back("logout"); }
};

// The lock refers to the manager, frame, dialog and audit, so it is declared last and destroyed
// first.
class LockTest : public ::testing::Test {
protected:
    korvia::test::TempRoot root;
    FakeFactory factory;
    RecordingUi ui;
    RecordingAudit audit;
    // The manager gets no audit, so that the entries of the lock stand alone in audit.
    CLoginManager manager{FakeServices(&factory, &ui, nullptr)};
    FakeKeeper domain{"Site", "SITE", "DOMAIN"};
    ScriptedDialog dialog;
    FrameLog frame;
    WorkstationLock lock{manager, frame, dialog, &audit};
};

// Five dialogs: a wrong password, one wrong only in case, an empty one, a cancel and the right
// one. The first three count as wrong, the cancel leaves no audit entry, and the windows come back
// once at the end.
TEST_F(LockTest, OnlyTheExactPasswordUnlocks) {
    ASSERT_TRUE(manager.Login("alice", "Secret-1", &domain));
    dialog.ends = {{kLockUnlock, "wrong"}, {kLockUnlock, "secret-1"}, {kLockUnlock, ""}, {kCancel, ""},
                   {kLockUnlock, "Secret-1"}};
    EXPECT_TRUE(lock.Lock(false));
    EXPECT_TRUE(dialog.ends.empty()) << "every wrong answer brought the dialog back";
    EXPECT_EQ(dialog.wrongNoted, 3) << "each wrong password is told; a cancel from outside is not one";
    EXPECT_EQ(frame.calls, (std::vector<std::string>{"stop", "hide", "restore", "restart"}));
    EXPECT_EQ(audit.entries, (std::vector<std::string>{"lock alice", "unlock-failed alice", "unlock-failed alice",
                                                       "unlock-failed alice", "unlock alice"}));
    EXPECT_FALSE(lock.IsLocked());
}

TEST_F(LockTest, WithoutAStoredPasswordTheAccountDecidesAndEmptyNeverUnlocks) {
    static const char text[] = "issued";
    // A token login leaves no password to compare with, so the unlock has to ask the gatekeeper,
    // which knows alice's.
    ASSERT_TRUE(manager.Login("alice", LoginToken{kTokenText, reinterpret_cast<std::uintptr_t>(text)}, &domain));
    ASSERT_EQ(manager.GetPassword(), "");
    dialog.ends = {{kLockUnlock, ""}, {kLockUnlock, "Secret-1"}};
    EXPECT_TRUE(lock.Lock(false));
    EXPECT_TRUE(dialog.ends.empty());
    // Here there is neither a password nor an account to ask, so the empty answer is refused and
    // the lock goes on to its second end.
    ASSERT_TRUE(manager.LoginWithoutPassword("__auto"));
    dialog.ends = {{kLockUnlock, ""}, {kLockNewUser, ""}};
    EXPECT_TRUE(lock.Lock(false));
    // The list still holds the calls of the first lock, so only the last one is checked.
    EXPECT_EQ(frame.calls.back(), "logout") << "only a new login ends it";
}

TEST_F(LockTest, NewUserPostsALogout) {
    ASSERT_TRUE(manager.Login("alice", "Secret-1", &domain));
    dialog.ends = {{kLockNewUser, ""}};
    EXPECT_TRUE(lock.Lock(false));
    // No restore and no restart: the windows stay hidden for the logout that was posted.
    EXPECT_EQ(frame.calls, (std::vector<std::string>{"stop", "hide", "logout"}));
}

// Asked to stop, the program's dialogs return at once: the lock ends there, its windows hidden,
// rather than showing its dialog again without end.
TEST_F(LockTest, AStopOfTheProgramEndsTheLockWithTheWindowsStillHidden) {
    ASSERT_TRUE(manager.Login("alice", "Secret-1", &domain));
    dialog.ends = {{kLockUnlock, "wrong"}, {kLockProgramEnds, ""}, {kLockUnlock, "Secret-1"}};
    EXPECT_TRUE(lock.Lock(false));
    // The right password is left in the script on purpose; had the dialog come up once more, it
    // would have been used.
    EXPECT_EQ(dialog.ends.size(), 1u) << "not shown after the stop";
    EXPECT_EQ(frame.calls, (std::vector<std::string>{"stop", "hide"}));
    EXPECT_FALSE(lock.IsLocked());
}

// In an automation lock even the right password and a new user are passed over, so all four ends
// are used up and only the last one ends it.
TEST_F(LockTest, AnAutomationLockEndsOnlyByItsUnlockAndAdmitsNoSecondLock) {
    ASSERT_TRUE(manager.Login("alice", "Secret-1", &domain));
    dialog.ends = {{kLockUnlock, "Secret-1"}, {kLockNewUser, ""}, {kCancel, ""}, {kLockAutomationEnd, ""}};
    // Starts as true, so the false checked below can only come from the refused second call.
    bool second = true;
    dialog.during = [&] {
        // Only in the first of the four dialogs. The inner call must return before it reaches the
        // dialog, or it would take an end from the script.
        if (dialog.automationSeen.size() == 1) second = lock.Lock(false);
    };
    EXPECT_TRUE(lock.Lock(true));
    EXPECT_FALSE(second) << "a timer tick during a lock does nothing";
    EXPECT_TRUE(dialog.ends.empty());
    EXPECT_EQ(dialog.automationSeen, std::vector<bool>(4, true));
    EXPECT_EQ(frame.calls, (std::vector<std::string>{"stop", "hide", "restore"})) << "the timer is not restarted";
}

TEST(LockedDialog, EscapeAndCloseLeaveItUp) {
    korvia::test::TempRoot root;
    // Qt needs its application object before the first widget is built.
    App();
    QDialog* slot = nullptr;
    auto* dialog = new CLockedDlg("alice", &slot, false);
    // The dialog enters itself in the slot when built and takes itself out when deleted, so the
    // slot never points at a dead dialog.
    EXPECT_EQ(slot, dialog);
    dialog->show();
    dialog->reject();
    QCloseEvent close;
    // sendEvent delivers at once, so the answer can be read from the event on the next line.
    QApplication::sendEvent(dialog, &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(dialog->isVisible());
    delete dialog;
    EXPECT_EQ(slot, nullptr);
}

// Run blocks until its dialog ends, so each step first queues a zero timer, which fires inside the
// dialog's own event loop and presses the buttons there.
TEST(LockedDialog, RunsForTheLoop) {
    korvia::test::TempRoot root;
    App();
    QtLockDialogRunner runner;
    QTimer::singleShot(0, [&] {
        auto* dialog = static_cast<CLockedDlg*>(runner.Running());
        // A failed ASSERT leaves only the lambda, not the test.
        ASSERT_NE(dialog, nullptr);
        dialog->PasswordBox()->setText("Secret-1");
        dialog->OkButton()->click();
    });
    LockDialogEnd end = runner.Run("alice", false);
    EXPECT_EQ(end.result, kLockUnlock);
    EXPECT_EQ(end.password, "Secret-1");

    // After a wrong password the next dialog says so, the one after it no longer.
    runner.NoteWrongPassword();
    // Two runs after one note: the first must show the notice, the second must not, which proves
    // that the note is used up.
    for (bool told : {true, false}) {
        QTimer::singleShot(0, [&] {
            auto* dialog = static_cast<CLockedDlg*>(runner.Running());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->Notice() != nullptr, told);
            if (dialog->Notice()) {
                EXPECT_EQ(dialog->Notice()->text().toStdString(), LoginText(kTextWrongUnlockPassword));
            }
            dialog->OkButton()->click();
        });
        EXPECT_EQ(runner.Run("alice", false).result, kLockUnlock);
    }

    // Static so that the lambda below can read it without a capture.
    static bool answer = false;
    QtLockDialogRunner::SetQuestion([](QWidget*, const QString& text) {
        EXPECT_TRUE(text.contains("alice"));
        return answer;
    });
    QTimer::singleShot(0, [&] {
        auto* dialog = static_cast<CLockedDlg*>(runner.Running());
        // The first click is answered with false and must leave the dialog open; the second, with
        // true, ends it.
        dialog->NewUserButton()->click();  // answered No: stays up
        EXPECT_TRUE(dialog->isVisible());
        answer = true;
        dialog->NewUserButton()->click();
    });
    EXPECT_EQ(runner.Run("alice", false).result, kLockNewUser);
    // The question is set for the class, not for this runner, so it is taken out again before
    // other tests run.
    QtLockDialogRunner::SetQuestion(nullptr);

    QTimer::singleShot(0, [&] {
        auto* dialog = static_cast<CLockedDlg*>(runner.Running());
        // isVisibleTo asks whether the box would show along with its dialog, so the result does
        // not depend on the dialog being on screen already.
        EXPECT_FALSE(dialog->PasswordBox()->isVisibleTo(dialog)) << "an automation lock asks for nothing";
        EXPECT_FALSE(dialog->OkButton()->isVisibleTo(dialog));
        dialog->EndAutomationLock();
    });
    EXPECT_EQ(runner.Run("alice", true).result, kLockAutomationEnd);
    // No dialog is left registered once Run has returned.
    EXPECT_EQ(runner.Running(), nullptr);
}

}  // namespace
}  // namespace korvia::viewer::login
