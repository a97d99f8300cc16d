// The preview as a real window on a private X server, checked by its screenshot.
#include "korvia/holoorderui/PreviewDlg.h"

#include "korvia/test/TempRoot.h"
#include "korvia/test/Xvfb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace korvia::holoorderui;

// Builds its own QApplication instead of using App(), since the platform is chosen when the
// application is constructed: the X server has to run and the variable has to be set before that
// point.
TEST(PreviewScreen, TheFrontViewShowsTheVolumeInsideTheGreenFilmFrame) {
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb";
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    korvia::test::TempRoot root;
    // QApplication keeps references to argc and argv, so these locals are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "holoorder_screen_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    CkvVolume volume(32, 32, 16, 5, 0.5, 12);
    volume.m_sliceSpacing = 1.0;
    volume.m_voxels.reset(new std::uint16_t[32 * 32 * 16]());
    // A block of 12 x 24 x 24 voxels, with two empty slices and four empty voxels left at each
    // side.
    for (int z = 2; z < 14; ++z)
        for (int y = 4; y < 28; ++y)
            for (int x = 4; x < 28; ++x) volume.m_voxels[static_cast<std::size_t>((z * 32 + y) * 32 + x)] = 4000;
    CkvSimgramContext owner(&volume, CkvRect{0, 0, 128, 128});
    {
        CVozovorPreviewDlg dialog;
        // Messages are swallowed, because a modal box would stall the test.
        dialog.messages = [](const QString&) {};
        dialog.SetSimgramContext(owner);
        dialog.SetPatientPositionVolume(0, 0, 0);
        dialog.show();
        // Bounds the wait to 20 seconds, so a window that does not appear cannot hang the run.
        QElapsedTimer limit;
        limit.start();
        while (!dialog.isVisible() && limit.elapsed() < 20000) app.processEvents(QEventLoop::WaitForMoreEvents, 100);
        // drawn as it opens: nothing asks for it
        for (int i = 0; i < 10; ++i) app.processEvents(QEventLoop::AllEvents, 50);
        // Reads the pixels back from the screen, so the check covers the painted window and not
        // just the images the dialog holds.
        const QImage shot = dialog.screen()->grabWindow(dialog.winId()).toImage();
        const char* out = std::getenv("KORVIA_INSTALL_DIR");
        shot.save(QString::fromStdString(std::string(out ? out : "/tmp") + "/hologram-preview.png"));
        // The shot's origin is the dialog's own corner, so the view's corner is mapped into dialog
        // coordinates.
        const QRect front(dialog.frontView->mapTo(&dialog, QPoint(0, 0)), dialog.frontView->size());
        int green = 0, bright = 0;
        for (int y = front.top(); y < front.bottom(); ++y)
            for (int x = front.left(); x < front.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // The two counts exclude each other: (0, 255, 0) is green, (120, 120, 120) is
                // bright. Equal channels above 60 pick out grey projection pixels and leave out
                // the black background.
                green += c.green() > 200 && c.red() < 60 && c.blue() < 60;
                bright += c.red() > 60 && c.red() == c.green() && c.green() == c.blue();
            }
        EXPECT_GT(green, 400) << "film frame";
        EXPECT_GT(bright, 50) << "projected volume";
        dialog.reject();
    }
}
