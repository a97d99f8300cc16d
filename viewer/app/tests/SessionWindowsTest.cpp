// Hiding, restoring and closing the viewer's windows at lock and logout, off screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMainWindow>

#include <algorithm>
#include <memory>

#include "SessionWindows.h"
#include "korvia/test/QtApp.h"

namespace korvia::viewer::app {
namespace {

QApplication& QtApp() { return korvia::test::QtApp(); }

// A dialog that refuses to close and to be cancelled.
class Stubborn : public QDialog {
public:
    using QDialog::QDialog;
    void reject() override {}
    void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

class SweepTest : public ::testing::Test {
protected:
    SweepTest() {
        frame.show();
        options = new QDialog(&frame);
        options->show();
        nested = new Stubborn(options);
        nested->show();
        behind = new QDialog(&frame);
        behind->show();
        behind->setEnabled(false);  // behind a modal one
        for (auto& w : series) {
            w = std::make_unique<QWidget>();
            w->show();
        }
    }
    ~SweepTest() override {
        delete options;
        delete behind;
    }

    std::vector<QWidget*> Open() {
        std::vector<QWidget*> open;
        for (auto& w : series)
            if (w) open.push_back(w.get());
        return open;
    }

    struct AppFirst {
        AppFirst() { QtApp(); }
    } appFirst;
    QMainWindow frame;
    QDialog* options;
    QDialog* nested;
    QDialog* behind;
    std::unique_ptr<QWidget> series[2];
    bool jobBoard = true;
    int dumps = 1;
    // the dump program's window 11 and its dialog 12, on the desktop
    std::vector<unsigned long> dumpWindows{11, 12};
    int dumpHides = 0;
    std::vector<std::string> log;
    CWindowSweep sweep{&frame, CWindowSweep::Hooks{
                                   [this] { return Open(); },
                                   [this](QWidget* w) {
                                       log.push_back("series");
                                       for (auto& s : series)
                                           if (s.get() == w) s.reset();
                                   },
                                   [this] { return jobBoard; },
                                   [this] {
                                       jobBoard = !jobBoard;
                                       log.push_back(jobBoard ? "job board on" : "job board off");
                                   },
                                   [this] {
                                       if (!dumps) return false;
                                       --dumps;
                                       log.push_back("dump ended");
                                       return true;
                                   },
                                   [this] {
                                       ++dumpHides;
                                       return std::vector<unsigned long>{12, 11};
                                   },
                                   [this](unsigned long w) {
                                       if (!DumpWindowExists(w)) return false;
                                       log.push_back("dump window " + std::to_string(w) + " shown");
                                       return true;
                                   },
                                   [this](unsigned long w) { return DumpWindowExists(w); },
                               }};
    bool DumpWindowExists(unsigned long w) const {
        return std::find(dumpWindows.begin(), dumpWindows.end(), w) != dumpWindows.end();
    }
};

TEST_F(SweepTest, TheOwnerClosureReachesDialogsOfDialogs) {
    const auto owned = CWindowSweep::OwnedWindows(&frame);
    ASSERT_EQ(owned.size(), 4u);
    EXPECT_EQ(owned.front(), &frame);
    EXPECT_NE(std::find(owned.begin(), owned.end(), nested), owned.end());
    EXPECT_EQ(std::find(owned.begin(), owned.end(), series[0].get()), owned.end());
}

TEST_F(SweepTest, ALockHidesEverythingAndTheUnlockPutsItBackAsItWas) {
    sweep.HideAllWindows();
    sweep.HideAllWindows();  // a second hide records nothing twice
    for (QWidget* w : std::initializer_list<QWidget*>{&frame, options, nested, behind, series[0].get(), series[1].get()})
        EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(jobBoard);
    series[1].reset();  // closed while locked
    ASSERT_TRUE(sweep.RestoreAllWindows());
    for (QWidget* w : std::initializer_list<QWidget*>{&frame, options, nested, behind, series[0].get()})
        EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(behind->isEnabled()) << "shown disabled again";
    EXPECT_TRUE(options->isEnabled());
    EXPECT_TRUE(jobBoard) << "the monitor the lock ended starts again";
    EXPECT_EQ(dumpHides, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"job board off", "dump window 11 shown", "dump window 12 shown", "job board on"}))
        << "the dump's window before its dialog";
    EXPECT_FALSE(sweep.RestoreAllWindows()) << "nothing left to restore";
}

TEST_F(SweepTest, AnUnlockAfterTheDumpClosedShowsOnlyWhatIsLeft) {
    frame.hide();
    options->hide();
    behind->hide();
    for (auto& w : series) w->hide();
    jobBoard = false;
    sweep.HideAllWindows();
    dumpWindows = {11};  // its dialog closed while locked
    ASSERT_TRUE(sweep.RestoreAllWindows());
    EXPECT_EQ(log, (std::vector<std::string>{"dump window 11 shown"}));
}

TEST_F(SweepTest, TheLogoutSweepClosesOneWindowPerStepAndLeavesTheFrameHidden) {
    sweep.HideAllWindows();
    int steps = 0;
    while (sweep.CloseNextWindow() && steps < 20) ++steps;
    EXPECT_EQ(steps, 6) << "dump, three dialogs, two series windows";
    EXPECT_EQ(log, (std::vector<std::string>{"job board off", "dump ended", "series", "series"}));
    EXPECT_EQ(nested->result(), 3) << "a dialog that ignores the close is ended";
    EXPECT_FALSE(options->isVisible());
    EXPECT_FALSE(frame.isVisible());
    EXPECT_TRUE(frame.isEnabled());
    sweep.StopCloseAllWindows();
    EXPECT_FALSE(sweep.RestoreAllWindows()) << "nothing comes back after a logout";
    EXPECT_FALSE(jobBoard);
}

TEST(InputClock, InputOfAnyWindowRestartsTheIdleTime) {
    QtApp();
    CInputClock clock;
    EXPECT_EQ(clock.IdleSeconds(), 0u);
    QWidget w;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(&w, &key);
    EXPECT_EQ(clock.IdleSeconds(), 0u);
}

}  // namespace
}  // namespace korvia::viewer::app
