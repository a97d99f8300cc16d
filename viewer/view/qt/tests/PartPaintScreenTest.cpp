// A step of the stack paints only the current tile, straight onto the window's store, and sends the
// screen only what changed there. On a real X server the screen must still show the whole picture as
// Frame() composes it, every tile and overlay, and the store must hold it too.
#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ViewFixture.h"
#include "korvia/test/Tools.h"
#include "korvia/test/Xvfb.h"
#include "korvia/viewer/QtDC.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;
namespace fs = std::filesystem;

namespace {

// Apart from the other screen tests' names: the files of a test program are compiled together.
int partArgc = 1;
char partName[] = "viewer_view_screen_tests";
char* partArgv[] = {partName, nullptr};

// Overlays that a part painted alone could get wrong: XOR lines across the whole picture that the
// lines' own clip keeps to their image (drawn twice, a line is gone), and a box in the black margin
// beside the image that moves with the image while the pixels under it stay as they were.
struct MovingOverlays : TileOverlays {
    void PaintReferenceLines(CDC& dc, CImage& image, const std::vector<Line>&, const RECT& imageRect,
                             const std::vector<RECT>&) override {
        const RECT clip = dc.GetClipBox();
        dc.SetClip(&imageRect);
        const int k = static_cast<int>(std::lround(image.imagePosition.z / 2));  // the image's place in the series
        dc.XorLine(0, imageRect.top + 20 + 3 * k, 4000, imageRect.top + 20 + 3 * k);
        dc.XorLine(imageRect.left + 30 + 2 * k, 0, imageRect.left + 30 + 2 * k, 4000);
        dc.SetClip(&clip);
    }
    void PaintMeasurements(CDC& dc, CImage& image, CImageAttributes&, const RECT& imageRect) override {
        const int k = static_cast<int>(std::lround(image.imagePosition.z / 2));  // the image's place in the series
        const int top = imageRect.top + 10 + 45 * (k % 4);
        dc.FillSolidRect({imageRect.left - 40, top, imageRect.left - 28, top + 6}, 0x00A5FF);
    }
};

}  // namespace

TEST_F(ViewFixture, AStepPaintsItsTileAloneAndTheScreenStillShowsTheWholePicture) {
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    auto series = MakeSeries(12, CSeriesNode::SERIES_DICOM, 32, 32);
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    ::unsetenv("QT_QPA_PLATFORM");
    QApplication app(partArgc, partArgv);
    InstallBitmapPainter();
    CSeriesSettings settings(series.get());
    SeriesView view;
    view.Initialize(&settings, true);
    view.SetTileFormat(2, 2);
    view.SetSelected(true);  // the current tile's frame dotted, the lines on the others
    qt::SeriesViewWidget widget(view);
    MovingOverlays overlays;
    view.SetOverlays(&overlays);
    widget.setWindowFlag(Qt::FramelessWindowHint);
    widget.setGeometry(0, 0, 900, 400);  // wide tiles: a black margin beside each image
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    widget.repaint();
    QApplication::processEvents();
    ASSERT_EQ(view.GetTileCount(), 4);
    ASSERT_LT(view.ImageRect(0, 0).Width(), view.TileRect(0, 0).Width() - 200);

    const std::string png = (root.path() / "screen.png").string();
    const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
    auto differing = [&](const QImage& shot, QPoint at, const QImage& picture) {
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int xx = 0; xx < picture.width(); ++xx) n += shot.pixel(at.x() + xx, at.y() + y) != picture.pixel(xx, y);
        return n;
    };
    // The screen until it shows `picture` (the server takes what was sent in its own time).
    auto screenDiffers = [&](const QImage& picture) {
        int n = -1;
        QImage shot;
        for (int attempt = 0; attempt < 40 && n != 0; ++attempt) {
            QApplication::processEvents();
            if (korvia::test::RunTool(std::string(std::getenv("KORVIA_GRAB")) + " " + png) == 0 &&
                shot.load(QString::fromStdString(png)))
                n = differing(shot.convertToFormat(QImage::Format_RGB32), origin, picture);
            if (n != 0) QTest::qWait(50);
        }
        if (n != 0) fs::copy_file(png, "/tmp/korvia-part-paint-screen.png", fs::copy_options::overwrite_existing);
        return n;
    };
    auto storeDiffers = [&](const QImage& picture) {
        const auto* store = dynamic_cast<const QImage*>(widget.backingStore()->paintDevice());
        return store ? differing(store->convertToFormat(QImage::Format_RGB32), widget.mapTo(widget.window(), QPoint()), picture)
                     : -1;
    };
    EXPECT_EQ(screenDiffers(widget.Frame().copy()), 0);
    // Steps in the first tile, then in the last: each repaints its tile alone.
    for (int step = 0; step < 6; ++step) {
        if (step == 3) {
            // another tile made current, as a click there does: the whole view painted again
            view.SetCurrentTile(1, 1);
            widget.update();
            EXPECT_EQ(screenDiffers(widget.Frame().copy()), 0);
        }
        view.StepImages(1, false);
        const QImage picture = widget.Frame().copy();
        EXPECT_EQ(storeDiffers(picture), 0) << "step " << step;
        EXPECT_EQ(screenDiffers(picture), 0) << "step " << step;
    }
    view.SetOverlays(nullptr);
    widget.hide();
}
