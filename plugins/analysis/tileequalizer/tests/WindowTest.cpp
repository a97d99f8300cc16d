// The settings dialog as a real window on a private X server, checked from a screenshot.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

#include "SettingsDialog.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/Xvfb.h"

namespace korvia::tileequalizer {
namespace {

// A machine without Xvfb skips the test, but an installed server that does not start fails it.
TEST(SettingsWindow, ShowsItsFieldsOnScreen) {
    if (!test::Xvfb::Installed()) GTEST_SKIP() << "no Xvfb";
    test::Xvfb server;
    ASSERT_TRUE(server.Running());
    // Qt picks its platform when the application is built, so the server and this variable come
    // first. Destruction runs backwards, so the application ends before its server.
    test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // A fixed style and palette make the colours sampled below known in advance.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Window, QColor(200, 200, 200));
    QApplication::setPalette(palette);

    SettingsDialog dialog{ClaheSettings{}};
    dialog.show();
    QElapsedTimer clock;
    clock.start();
    // The handle is null until the native window exists, so it is tested first; the clock ends the
    // wait after ten seconds.
    while (!(dialog.windowHandle() && dialog.windowHandle()->isExposed()) && clock.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    ASSERT_TRUE(dialog.windowHandle() && dialog.windowHandle()->isExposed());
    for (int i = 0; i < 5; ++i) QApplication::processEvents();

    const QImage shot = dialog.screen()->grabWindow(dialog.winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    QLineEdit* edit = dialog.Edit(SettingsForm::RegionsX);
    // Four pixels from the right edge, the short text does not reach, so the bare field colour
    // shows.
    const QPoint inEdit = edit->mapTo(&dialog, QPoint(edit->width() - 4, edit->height() / 2));
    // The screenshot is in device pixels: at a ratio of 2, point (50, 10) is at (100, 20).
    const QColor field = shot.pixelColor(inEdit * shot.devicePixelRatio());
    EXPECT_EQ(field, QColor(Qt::white));
    const QColor background = shot.pixelColor(2, 2);
    EXPECT_EQ(background, QColor(200, 200, 200));
    // the field's text is drawn: some pixels in the edit are dark
    int dark = 0;
    for (int x = edit->x(); x < edit->x() + edit->width(); ++x) {
        const QPoint p = edit->mapTo(&dialog, QPoint(x - edit->x(), edit->height() / 2));
        if (shot.pixelColor(p).lightness() < 100) ++dark;
    }
    EXPECT_GT(dark, 0);
}

}  // namespace
}  // namespace korvia::tileequalizer
