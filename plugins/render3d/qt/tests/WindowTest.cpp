// The grayscale editor in a real window under Xvfb: a screenshot shows its histogram bars, the
// blue window lines and the red opacity ramp inside the curve frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "Dialogs.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/Xvfb.h"

using namespace korvia::render3d;

TEST(Render3DWindow, GrayEditorOnScreen) {
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    korvia::test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "render3d_window_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    {
        GrayEditorDialog d(::testing::TempDir() + "no-gray-presets.xml", 0);
        PresetContext ct;
        ct.modality = "CT";
        d.Model().SetPresetContext(ct);
        CValueHistogram h;
        h.firstValue = 0, h.endValue = 2000, h.peakCount = 1;
        for (int v = 0; v < 2000; ++v) h.Append(1.0f);
        ASSERT_EQ(d.Model().SetVolumeData(&h), 1);
        while (d.Model().View().CanZoomOut()) d.Model().ZoomOut();
        d.Model().SetWindowLevel(800, 1000);
        d.Model().SetOpacityWindow(600, 1000);
        d.Refresh();
        d.move(0, 0);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QTest::qWait(200);
        QPoint origin = d.Frame()->mapToGlobal(QPoint(0, 0));
        QImage shot = app.primaryScreen()->grabWindow(0).toImage();
        QRect frame(origin, d.Frame()->size());
        ASSERT_TRUE(shot.rect().contains(frame));
        int blue = 0, red = 0, white = 0;
        for (int y = frame.top(); y <= frame.bottom(); ++y)
            for (int x = frame.left(); x <= frame.right(); ++x) {
                QRgb c = shot.pixel(x, y);
                if (qBlue(c) > 200 && qRed(c) < 40 && qGreen(c) < 40) ++blue;
                if (qRed(c) > 200 && qGreen(c) < 40 && qBlue(c) < 40) ++red;
                if (qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) > 240) ++white;
            }
        EXPECT_GT(blue, 100);  // two window lines of ~110 rows
        EXPECT_GT(red, 100);   // the ramp
        EXPECT_GT(white, 50);  // the top of the gray ramp
    }
}
