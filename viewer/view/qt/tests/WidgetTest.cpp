#include <QApplication>
#include <QTest>

#include "ViewFixture.h"
#include "korvia/viewer/contracts/Fakes.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;
using korvia::viewer::view::qt::SeriesViewWidget;

namespace {

int argc = 1;
char name[] = "viewer_view_widget_tests";
char* argv[] = {name, nullptr};

struct WidgetFixture : ViewFixture {
    QApplication& app() {
        // Kept to the end of the process: the widgets' statics outlive the tests.
        static QApplication* a = new QApplication(argc, argv);
        return *a;
    }
    std::unique_ptr<TestSeries> series;
    std::unique_ptr<CSeriesSettings> settings;
    SeriesView view;
    void Show(SeriesViewWidget& w, int count, int rows, int columns) {
        app();
        series = MakeSeries(count);
        settings = std::make_unique<CSeriesSettings>(series.get());
        settings->empty = 0;
        settings->modality = "CT";
        settings->windowWidth = 100;
        settings->windowCentre = -1000;
        settings->defaultWindowLevel = 0;
        view.SetSeriesSettings(settings.get());
        view.SetTileFormat(rows, columns);
        view.MarkDirty();
        w.resize(200, 160);
        w.show();
        QApplication::processEvents();
    }
};

// Blue, green, red of picture pixel (x, y) of the back buffer (bottom-up).
QRgb BufferPixel(BackBuffer& b, int x, int y) {
    const int row = b.height - 1 - y;
    if (b.bitsPerPixel == 8) {
        const int v = b.bits[static_cast<std::size_t>(row) * b.width + x];
        return qRgb(v, v, v);
    }
    const unsigned char* p = &b.bits[(static_cast<std::size_t>(row) * b.width + x) * 4];
    return qRgb(p[2], p[1], p[0]);
}

}  // namespace

TEST_F(WidgetFixture, TheWidgetShowsTheBackBufferUnderTheFrames) {
    app();
    SeriesViewWidget widget(view);
    Show(widget, 4, 2, 2);
    QImage shot = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(view.RenderCount(), 1);
    BackBuffer& b = view.GetBackBuffer();
    // Inside each tile the widget shows exactly the rendered pixels.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            const RECT t = view.TileRect(r, c);
            for (int y = t.top + 3; y < t.bottom - 20; y += 7)
                for (int x = t.left + 3; x < t.right - 20; x += 7)
                    ASSERT_EQ(shot.pixel(x, y), BufferPixel(b, x, y)) << x << "," << y;
        }
    const RECT current = view.TileRect(0, 0);
    EXPECT_EQ(shot.pixel(current.left, current.top + 10), qRgb(255, 255, 255));
    EXPECT_EQ(shot.pixel(view.TileRect(1, 1).left, view.TileRect(1, 1).top + 10), qRgb(0xC0, 0xC0, 0xC0));
    // Images 0 and 3 hold different values: their tiles differ.
    const RECT i0 = view.ImageRect(0, 0), i3 = view.ImageRect(1, 1);
    EXPECT_NE(BufferPixel(b, (i0.left + i0.right) / 2, (i0.top + i0.bottom) / 2),
              BufferPixel(b, (i3.left + i3.right) / 2, (i3.top + i3.bottom) / 2))
        << i0.left << "," << i0.top << "," << i0.right << "," << i0.bottom;
}

TEST_F(WidgetFixture, AMiddleButtonDragChangesWindowLevelRenderingOnlyTheCurrentTile) {
    app();
    SeriesViewWidget widget(view);
    korvia::viewer::contracts::fakes::FakeToolBarManager tools;
    widget.SetToolBarManager(&tools);
    Show(widget, 4, 2, 2);
    const int renders = view.RenderCount();
    const float width = view.GetWindowWidth();
    QTest::mousePress(&widget, Qt::MiddleButton, {}, QPoint(30, 30));
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), QPointF(40, 30), Qt::MiddleButton, Qt::MiddleButton, {});
    QApplication::sendEvent(&widget, &move);
    EXPECT_NEAR(view.GetWindowWidth(), width + 10 * 8.98f, 0.1);
    EXPECT_EQ(view.RenderCount(), renders);
    QTest::mouseRelease(&widget, Qt::MiddleButton, {}, QPoint(40, 30));
    EXPECT_TRUE(view.IsDirty());
    widget.repaint();
    EXPECT_EQ(view.RenderCount(), renders + 1);
}

TEST_F(WidgetFixture, WheelAndKeysScrollTheStack) {
    app();
    SeriesViewWidget widget(view);
    Show(widget, 12, 1, 1);
    widget.grab();
    QWheelEvent wheel(QPointF(20, 20), QPointF(20, 20), QPoint(), QPoint(0, -360), Qt::NoButton, {}, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(&widget, &wheel);
    EXPECT_EQ(view.GetCurrentImageIndex(), 1);  // one step for a turn of three notches
    QTest::keyClick(&widget, Qt::Key_PageDown);
    EXPECT_EQ(view.GetCurrentImageIndex(), 2);
    QTest::keyClick(&widget, Qt::Key_Down);
    EXPECT_EQ(view.GetCurrentImageIndex(), 3);
}

TEST_F(WidgetFixture, AnEmptyKeyImageSeriesPaintsBlackWithItsText) {
    app();
    SeriesViewWidget widget(view);
    series = MakeSeries(0, CSeriesNode::SERIES_KEY_IMAGES);
    settings = std::make_unique<CSeriesSettings>(series.get());
    settings->empty = 0;
    view.SetSeriesSettings(settings.get());
    widget.resize(200, 160);
    QImage shot = widget.grab().toImage();
    int lit = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) lit += qGray(shot.pixel(x, y)) > 128;
    EXPECT_GT(lit, 10);
    EXPECT_EQ(qGray(shot.pixel(199, 159)), 0);
}
