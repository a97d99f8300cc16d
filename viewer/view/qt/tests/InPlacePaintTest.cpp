// The view composes its picture straight onto the window's store on a paint: what the window
// shows must be Frame()'s picture, wherever the view sits in it and whatever lies over it.
#include <QApplication>
#include <algorithm>
#include <QBackingStore>
#include <QLabel>
#include <QTest>

#include "ViewFixture.h"
#include "korvia/test/QtApp.h"
#include "korvia/viewer/QtDC.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;
using korvia::viewer::view::qt::SeriesViewWidget;

namespace {

struct InPlaceFixture : ViewFixture {
    std::unique_ptr<TestSeries> series;
    std::unique_ptr<CSeriesSettings> settings;
    SeriesView view;
    void Load(int count, int rows, int columns) {
        korvia::test::QtApp();
        series = MakeSeries(count);
        settings = std::make_unique<CSeriesSettings>(series.get());
        settings->empty = 0;
        settings->modality = "CT";
        settings->windowWidth = 100;
        settings->windowCentre = 40;  // each slice its own grey
        settings->defaultWindowLevel = 0;
        view.SetSeriesSettings(settings.get());
        view.SetTileFormat(rows, columns);
        view.MarkDirty();
    }
};

// The pixels of `shot` at `at` that differ from `picture`, outside `skip`.
int Differing(const QImage& shot, QPoint at, const QImage& picture, QRect skip = {}) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (!skip.contains(x, y)) n += shot.pixel(at.x() + x, at.y() + y) != picture.pixel(x, y);
    return n;
}

}  // namespace

// What the window's store holds now: what its screen gets.
QImage Store(QWidget& window) {
    QApplication::processEvents();
    const auto* image = dynamic_cast<const QImage*>(window.backingStore()->paintDevice());
    return image ? image->convertToFormat(QImage::Format_RGB32) : QImage();
}

TEST_F(InPlaceFixture, TheWindowShowsFramesPictureWhereverTheViewSits) {
    Load(4, 1, 1);
    QWidget window;
    window.resize(290, 230);
    auto* widget = new SeriesViewWidget(view, &window);
    widget->setGeometry(37, 21, 200, 160);  // an odd place: a wrong offset moves the picture
    window.show();
    const QImage shown = Store(window);
    ASSERT_FALSE(shown.isNull()) << "no raster store";
    const QImage picture = widget->Frame().copy();
    ASSERT_EQ(picture.size(), QSize(view.ClientWidth(), view.ClientHeight()));
    EXPECT_EQ(Differing(shown, widget->pos(), picture), 0);
    // Around the view the window's own ground stays.
    EXPECT_EQ(shown.pixel(36, 100), shown.pixel(5, 5));
    EXPECT_EQ(shown.pixel(100, 20), shown.pixel(5, 5));
    // Drawn elsewhere (a grab), the same picture.
    EXPECT_EQ(Differing(window.grab().toImage().convertToFormat(QImage::Format_RGB32), widget->pos(), picture), 0);

    // A label over the view stays painted over the picture.
    auto* label = new QLabel("over", widget);
    label->setStyleSheet("background: #c03020; color: white");
    label->setGeometry(4, 6, 80, 24);
    label->show();
    widget->update();
    const QImage withLabel = Store(window);
    EXPECT_EQ(Differing(withLabel, widget->pos(), widget->Frame(), label->geometry()), 0);
    EXPECT_EQ(withLabel.pixel(widget->pos() + label->pos() + QPoint(1, 1)), qRgb(0xc0, 0x30, 0x20));

    // The next image, by its key: window and Frame() move on together.
    delete label;
    QTest::keyClick(widget, Qt::Key_Down);
    ASSERT_EQ(view.GetCurrentImageIndex(), 1);
    const QImage next = Store(window);
    const QImage nextPicture = widget->Frame().copy();
    EXPECT_NE(nextPicture, picture);
    EXPECT_EQ(Differing(next, widget->pos(), nextPicture), 0);
}

// The store keeps the last picture, and the view writes only what differs from what the store
// holds now: bytes changed there behind the view's back (another widget's paint, a lost alpha)
// are set right at the next paint, in a run of 16, at a run's edge and in a row's tail alike.
TEST_F(InPlaceFixture, APaintSetsRightWhatTheStoreHoldsWhereverItDiffers) {
    Load(4, 1, 1);
    QWidget window;
    window.resize(240, 180);
    auto* widget = new SeriesViewWidget(view, &window);
    widget->setGeometry(3, 5, 203, 150);  // a width that leaves a tail after the runs of 16
    window.show();
    ASSERT_FALSE(Store(window).isNull()) << "no raster store";
    const QImage picture = widget->Frame().copy();
    auto* store = dynamic_cast<QImage*>(window.backingStore()->paintDevice());
    ASSERT_TRUE(store);
    const QRgb ground = store->pixel(1, 1);
    struct Change {
        QPoint at;  // in the view
        QRgb value;
    };
    const int w = picture.width(), h = picture.height();
    const Change changes[] = {
        {{0, 0}, 0xFF123456u},          // a row's first pixel
        {{15, 1}, 0xFF010101u},         // a run's last
        {{16, 2}, 0xFFFFFFFFu},         // the next run's first
        {{w - 1, h / 2}, 0xFF00FF00u},  // the row's tail
        {{w / 2, h - 1}, picture.pixel(w / 2, h - 1) & 0x00FFFFFFu},  // the same colour, not opaque
    };
    auto* bits = const_cast<uchar*>(store->constBits());
    for (const Change& c : changes) {
        const QPoint p = widget->pos() + c.at;
        reinterpret_cast<QRgb*>(bits + p.y() * store->bytesPerLine())[p.x()] = c.value;
    }
    widget->update();
    const QImage shown = Store(window);
    EXPECT_EQ(Differing(shown, widget->pos(), picture), 0);
    for (const Change& c : changes) {
        const QPoint p = widget->pos() + c.at;
        EXPECT_EQ(reinterpret_cast<const QRgb*>(store->constBits() + p.y() * store->bytesPerLine())[p.x()],
                  picture.pixel(c.at))
            << c.at.x() << "," << c.at.y();
    }
    EXPECT_EQ(store->pixel(1, 1), ground);
}

namespace {

// Corner text that counts on a context as it starts (black, the default font, no clip), and leaves
// it otherwise, as a careless painter may.
struct CarelessText : TileOverlays {
    void PaintText(CDC& dc, CImage&, const RECT& tile, const TextArgs& args) override {
        dc.TextOut(tile.left + 30, tile.top + 60, "Im " + std::to_string(args.imageIndex + 1) + " WWWWWW");
        const RECT corner{0, 0, 3, 3};
        dc.SetClip(&corner);
        dc.SetTextColor(0x0000FF);
        dc.SelectFont({400, "DejaVu Serif", false});
    }
};

}  // namespace

// The tiles' text goes through one context from tile to tile: each tile's text is drawn as through
// a new one, whatever the last tile left in it.
TEST_F(InPlaceFixture, EachTilesTextIsDrawnAsThroughANewContext) {
    Load(3, 1, 1);
    settings->windowCentre = -3000;  // the images white: the black text shows on them
    InstallBitmapPainter();
    CarelessText overlays;
    view.SetOverlays(&overlays);
    view.SetClientSize(200, 160);
    ASSERT_TRUE(view.PrepareBackBuffer());
    view.StepImages(1, false);  // the second image's tile through the context the first one left
    ASSERT_EQ(view.GetCurrentImageIndex(), 1);
    const std::vector<unsigned char> stepped = view.GetBackBuffer().bits;
    ASSERT_GT(std::count(stepped.begin(), stepped.end(), 0), 0);
    ASSERT_GT(std::count(stepped.begin(), stepped.end(), 255), 0);
    view.MarkDirty();  // drawn anew, through a new context
    ASSERT_TRUE(view.PrepareBackBuffer());
    const std::vector<unsigned char>& fresh = view.GetBackBuffer().bits;
    ASSERT_EQ(stepped.size(), fresh.size());
    EXPECT_TRUE(stepped == fresh);
    view.SetOverlays(nullptr);
}
