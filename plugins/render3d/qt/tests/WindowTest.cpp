// Real windows under Xvfb checked by screenshot: the grayscale editor's histogram bars, blue
// window lines and red opacity ramp; the 3-D view's picture of a volume.
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "DeepViewWidget.h"
#include "Dialogs.h"
#include "OsMesaDevice.h"
#include "Renderer.h"
#include "ViewWindows.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/Xvfb.h"

using namespace korvia::render3d;

namespace {

// A real X server of the test's own with the widgets' application on it.
class Render3DWindow : public ::testing::Test {
protected:
    // The order matters: the X server must be running and QT_QPA_PLATFORM set before QApplication
    // is constructed, because Qt chooses and connects its platform plug-in there.
    void SetUp() override {
        if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
        x_ = std::make_unique<korvia::test::Xvfb>();
        ASSERT_TRUE(x_->Running());
        platform_ = std::make_unique<korvia::test::ScopedEnv>("QT_QPA_PLATFORM", "xcb");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }

    // Members are destroyed in reverse order, so the application goes first, then the environment
    // setting, and the X server last.
    std::unique_ptr<korvia::test::Xvfb> x_;
    std::unique_ptr<korvia::test::ScopedEnv> platform_;
    // QApplication keeps referring to argc and argv for its whole life, so they are members
    // declared ahead of app_ and outlive it.
    int argc_ = 1;
    char name_[24] = "render3d_window_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

}  // namespace

TEST_F(Render3DWindow, GrayEditorOnScreen) {
    {
        GrayEditorDialog d(::testing::TempDir() + "no-gray-presets.xml", 0);
        PresetContext ct;
        ct.modality = "CT";
        d.Model().SetPresetContext(ct);
        CValueHistogram h;
        h.firstValue = 0, h.endValue = 2000, h.peakCount = 1;
        // Each of the 2000 values has the same count, equal to peakCount, so the histogram is
        // flat.
        for (int v = 0; v < 2000; ++v) h.Append(1.0f);
        ASSERT_EQ(d.Model().SetVolumeData(&h), 1);
        while (d.Model().View().CanZoomOut()) d.Model().ZoomOut();
        // Width 800 about 1000 puts the window's edges near 600 and 1400; the opacity ramp of 600
        // about the same centre runs from about 700 to 1300, so lines and ramp stay apart.
        d.Model().SetWindowLevel(800, 1000);
        d.Model().SetOpacityWindow(600, 1000);
        d.Refresh();
        d.move(0, 0);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        // Exposure only says that the window is on screen; the extra wait runs the event loop so
        // that painting can reach the server before the screenshot.
        QTest::qWait(200);
        QPoint origin = d.Frame()->mapToGlobal(QPoint(0, 0));
        // Window 0 is the whole screen, so the frame has to be found in the shot by its global
        // position.
        QImage shot = app_->primaryScreen()->grabWindow(0).toImage();
        QRect frame(origin, d.Frame()->size());
        ASSERT_TRUE(shot.rect().contains(frame));
        int blue = 0, red = 0, white = 0;
        // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=
        // in both loops.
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

TEST_F(Render3DWindow, VolumeViewOnScreen) {
    InstallOsMesaDevice();
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(1), 0);
    // dense where x and y are both in their first half: the view's upper left (its up is -y)
    std::vector<std::uint16_t> voxels(64 * 64 * 64, 0);
    // x runs fastest, then y, then z: z = 1, y = 2, i = 3 is index (64 + 2) * 64 + 3 = 4227. The
    // block fills a quarter of each slice through the full depth.
    for (int z = 0; z < 64; ++z)
        for (int y = 0; y < 32; ++y)
            for (int i = 0; i < 32; ++i) voxels[static_cast<std::size_t>((z * 64 + y) * 64 + i)] = 3000;
    ASSERT_EQ(r.SetVolumeFromBuffer(voxels.data(), 64, 64, 64, 64), 0);
    // A linear window of 3000 about 2000 runs from 500 to 3500, so 3000 maps to about 0.83, gray
    // 212, above the threshold of 200 used below, while empty voxels stay black.
    r.SetWindowLevel(3000, 2000);
    r.SetOpacityWindow(3000, 2000);
    r.SetRenderMethod(0);
    r.SetCropMode(0);
    r.SetRenderParameter(1);
    {
        DeepViewWidget view(r);
        view.resize(256, 256);
        view.move(0, 0);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QTest::qWait(200);
        ASSERT_GT(view.Frames(), 0);
        ASSERT_TRUE(view.LastFrameDrawn());
        QPoint origin = view.mapToGlobal(QPoint(0, 0));
        QImage shot = app_->primaryScreen()->grabWindow(0).toImage();
        ASSERT_TRUE(shot.rect().contains(QRect(origin, view.size())));
        // the orientation cube takes the 50-pixel corner at the bottom right
        int bright[2][2] = {{0, 0}, {0, 0}}, cube = 0;
        for (int y = 0; y < 256; ++y)
            for (int i = 0; i < 256; ++i)
                if (qGray(shot.pixel(origin.x() + i, origin.y() + y)) > 200)
                    ++(i >= 206 && y >= 206 ? cube : bright[y / 128][i / 128]);
        EXPECT_GT(cube, 100);
        EXPECT_GT(bright[0][0], 2000);
        EXPECT_EQ(bright[0][1], 0);
        EXPECT_EQ(bright[1][0], 0);
        EXPECT_EQ(bright[1][1], 0);
        // a right-button drag turns the volume and draws it anew; after it a left drag starts
        RenderViewState before;
        r.GetViewState(before);
        const int frames = view.Frames();
        QTest::mousePress(&view, Qt::RightButton, {}, QPoint(128, 128));
        QTest::mouseMove(&view, QPoint(168, 128));
        QTest::mouseRelease(&view, Qt::RightButton, {}, QPoint(168, 128));
        QTest::qWait(100);
        RenderViewState after;
        r.GetViewState(after);
        // The matrices are copied into vectors because comparing the arrays directly would compare
        // addresses, not the 16 values.
        EXPECT_NE(std::vector<float>(after.rotation, after.rotation + 16),
                  std::vector<float>(before.rotation, before.rotation + 16));
        EXPECT_GT(view.Frames(), frames);
        view.SetToolMode(1);  // zoom
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(128, 128));
        QTest::mouseMove(&view, QPoint(128, 178));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(128, 178));
        r.GetViewState(after);
        // The drag went 50 pixels down, which must enlarge the picture. The state in before dates
        // from ahead of both drags.
        EXPECT_GT(after.zoom, before.zoom);
    }
}

TEST_F(Render3DWindow, TheViewWindowShowsTheQuickFrameWhileADragLasts) {
    InstallOsMesaDevice();
    CKorviaD3DRender r;
    r.SetViewWindows(std::make_unique<QtViewWindows>());
    constexpr ViewHandle kView = 0x77;
    DeepViewWidget view(r, kView);
    view.resize(256, 256);
    view.move(0, 0);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The view is already shown at this point: ClientSize reports 0 x 0 for a hidden widget, and
    // the fit checked below needs the width of 256.
    ASSERT_EQ(r.Initialize(kView), 0);
    // thin bright rods one voxel wide: the half-resolution volume blurs them away
    std::vector<std::uint16_t> voxels(64 * 64 * 64, 0);
    // Rods stand at 8, 12, ... 52 in both directions, 12 x 12 = 144 of them, each running through
    // all slices.
    for (int z = 0; z < 64; ++z)
        for (int y = 8; y < 56; y += 4)
            for (int i = 8; i < 56; i += 4) voxels[static_cast<std::size_t>((z * 64 + y) * 64 + i)] = 3000;
    std::vector<VolumeSlice> slices(64);
    std::vector<VolumeSlice*> list;
    for (int z = 0; z < 64; ++z) {
        VolumeSlice& s = slices[static_cast<std::size_t>(z)];
        // A slice points into voxels and list points into slices, so both must outlive the load;
        // slices has its full size from the start, so the addresses in list stay valid.
        s.pixels = voxels.data() + static_cast<std::size_t>(z) * 64 * 64;
        s.position = static_cast<float>(z);
        s.columns = s.rows = 64;
        list.push_back(&s);
    }
    ASSERT_EQ(r.LoadVolume(list, 64), 0);
    // This comes to 1.6.
    EXPECT_FLOAT_EQ(r.GetZoom(), 2 * 0.2f * 256 / 64);  // fitted to the window's width
    r.SetWindowLevel(3000, 1500);
    r.SetRenderMethod(0);
    r.SetCropMode(0);
    auto grab = [&] {
        // repaint() paints before it returns, where update() would only queue the work and the
        // screenshot could show the previous frame.
        view.repaint();
        return app_->primaryScreen()->grabWindow(0).toImage().copy(QRect(view.mapToGlobal(QPoint(0, 0)), view.size()));
    };
    grab();  // the first frame at the window's size is the quick one
    const QImage full = grab();
    const int drawn = r.FramesDrawn();
    EXPECT_EQ(grab(), full);
    EXPECT_EQ(r.FramesDrawn(), drawn);  // unchanged: shown again, not drawn
    // The button goes down without a move, so the view is not turned and the difference from the
    // full frame comes from the resolution.
    QTest::mousePress(&view, Qt::RightButton, {}, QPoint(128, 128));
    const QImage quick = grab();
    int differ = 0;
    // Stopping at 200 keeps the orientation cube's corner, which starts at 206, out of the
    // comparison.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) differ += std::abs(qGray(quick.pixel(x, y)) - qGray(full.pixel(x, y))) > 40;
    EXPECT_GT(differ, 200);
    // Released where it was pressed, the drag leaves the rotation as it was, so the next frame
    // must equal the full one pixel for pixel.
    QTest::mouseRelease(&view, Qt::RightButton, {}, QPoint(128, 128));
    EXPECT_EQ(grab(), full);
}
