// The loading dialog as a real window on a private X server, checked by its screenshot.
#include "korvia/volumeui/VolumeLoadDlg.h"

#include "korvia/test/Xvfb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <gtest/gtest.h>

#include <cstdlib>

TEST(VolumeLoadDialogWindow, ShowsTheBarAtTheProgressAndTheCube) {
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb";
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "loaddialog_window_tests";
    char* argv[] = {name, nullptr};
    {
        QApplication app(argc, argv);
        std::atomic<double> progress{50.0};
        CVolumeLoadDlg dialog;
        dialog.m_model.m_message = "Processing Volume...";
        dialog.m_model.m_progress = &progress;
        dialog.show();
        auto* bar = dialog.findChild<QProgressBar*>();
        ASSERT_NE(bar, nullptr);
        // Wait on the dialog's own ticks (events), not on a clock.
        QElapsedTimer limit;
        limit.start();
        while ((bar->value() != 50 || !dialog.isVisible()) && limit.elapsed() < 20000) app.processEvents(QEventLoop::WaitForMoreEvents, 100);
        for (int i = 0; i < 5; ++i) app.processEvents(QEventLoop::WaitForMoreEvents, 100);
        ASSERT_EQ(bar->value(), 50);
        const QImage shot = dialog.screen()->grabWindow(dialog.winId()).toImage();
        const char* out = std::getenv("KORVIA_INSTALL_DIR");
        shot.save(QString::fromStdString(std::string(out ? out : "/tmp") + "/loaddialog.png"));
        ASSERT_EQ(shot.width(), dialog.width());

        // The bar: filled on its left half, not on its right.
        const QRect g = bar->geometry();
        const QColor filled = shot.pixelColor(g.left() + g.width() / 4, g.center().y());
        const QColor empty = shot.pixelColor(g.right() - g.width() / 8, g.center().y());
        EXPECT_NE(filled, empty);
        // The cube: some pixel in its frame differs from the dialog's background.
        const QColor background = shot.pixelColor(5, 5);
        int cubePixels = 0;
        for (int y = 14; y < 90; ++y)
            for (int x = 15; x < 110; ++x) cubePixels += shot.pixelColor(x, y) != background;
        EXPECT_GT(cubePixels, 20);
        dialog.reject();
    }
}
