/*
 * Runs the dialog modally while a QTimer on the same thread plays the worker or the user; the
 * modal event loop delivers those timeouts too. The progress value is declared before the dialog
 * that points to it, so it outlives it.
 */
#include "korvia/volumeui/VolumeLoadDlg.h"

#include <QApplication>
#include <QProgressBar>
#include <QTimer>
#include <gtest/gtest.h>
#include "korvia/test/QtApp.h"

namespace {

QApplication& App() { return korvia::test::QtApp(); }

}  // namespace

TEST(VolumeLoadDialog, ClosesWithOkOnceTheWorkIsDone) {
    App();
    std::atomic<double> progress{0.0};
    CVolumeLoadDlg dialog;
    dialog.m_model.m_message = "Processing Volume...";
    dialog.m_model.m_progress = &progress;
    QTimer worker;
    // Four timeouts reach 100 (25, 50, 75, 100); the cap holds it there until a dialog tick
    // notices.
    QObject::connect(&worker, &QTimer::timeout, [&] { progress = std::min(100.0, progress + 25.0); });
    worker.start(20);
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(progress.load(), 100.0);
}

TEST(VolumeLoadDialog, CancelEndsItAndStayingOpenAtFullScaleIsAllowed) {
    App();
    std::atomic<double> progress{100.0};
    CVolumeLoadDlg dialog;
    dialog.m_model.m_progress = &progress;
    dialog.m_model.m_closeWhenDone = 0;
    int ticksSeen = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        // Equality makes the rejection happen once, after about 300 ms.
        if (++ticksSeen == 5) dialog.reject();  // the user presses Cancel
    });
    user.start(60);
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_GE(ticksSeen, 5);
}
