// A tile with its overlay text in a real window under Xvfb, grabbed from the screen: the corner
// text is there in the text colour and the tile's middle stays black.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include "OverlayTestSupport.h"
#include "korvia/test/Xvfb.h"
#include "korvia/viewer/QtDC.h"

namespace korvia::viewer::qt {
namespace {

int Bright(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) > 200) ++n;
    return n;
}

TEST(OverlayWindow, TheCornerTextIsOnTheScreen) {
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "no Xvfb";
    korvia::test::Xvfb server;
    ASSERT_TRUE(server.Running());
    int argc = 1;
    char name[] = "overlay_window";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    COverlayManager manager(test::Profile(test::Layouts(
        "<MODALITYOVERLAY modality=\"CT\"><QUADRANT location=\"TL\"><ROW><OVERLAYITEM item=\"E_WindowLevel\"/></ROW>"
        "<ROW><OVERLAYITEM item=\"E_WindowLevel\"/></ROW></QUADRANT></MODALITYOVERLAY>",
        "<DISPLAYITEM item=\"E_WindowLevel\"/>")));
    ASSERT_TRUE(manager.LoadKorviaOverlay());
    manager.SetDisplayItemText("E_WindowLevel", "W:400 L:40 MMMMMMMM");
    QImage tile(400, 400, QImage::Format_RGB32);
    tile.fill(Qt::black);
    {
        CQtDC dc(tile);
        dc.SetTextColor(0xFFFFFF);
        int position[2] = {0, 0};
        manager.DrawLayout("CT", dc, RECT{5, 5, 395, 395}, {}, LayoutMessageFlags{}, false, position, 1, 1, {});
    }
    QLabel window;
    window.setPixmap(QPixmap::fromImage(tile));
    window.setFixedSize(400, 400);
    window.move(0, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    ASSERT_EQ(shot.width(), 400);
    EXPECT_GT(Bright(shot, QRect(5, 5, 200, 60)), 30);   // the two rows at the top left
    EXPECT_EQ(Bright(shot, QRect(100, 150, 200, 100)), 0);  // nothing in the middle
    EXPECT_EQ(Bright(shot, QRect(205, 205, 190, 190)), 0);  // nor in the empty corner
}

}  // namespace
}  // namespace korvia::viewer::qt
