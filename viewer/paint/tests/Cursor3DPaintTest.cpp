// The 3-D cursor's mark drawn into a QImage: the inverting states take their own mark away.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include "korvia/viewer/QtDC.h"
#include "korvia/viewer/tools/Cursor3D.h"

using namespace korvia::viewer;
using korvia::viewer::tools::C3DCursor;

namespace {

QGuiApplication& CursorPaintApp() {
    static int argc = 1;
    static char name[] = "viewer_cursor_paint_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

// A 64 x 64 image of varied greys; the tile shows its left 40 columns one to one.
QImage Pattern() {
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) image.setPixel(x, y, qRgb((x * 5) & 0xFF, (y * 7) & 0xFF, (x + y) & 0xFF));
    return image;
}

C3DCursor TileCursor(int state) {
    C3DCursor c;
    c.Set(0, 0, 40, 64, 0, 0, 40, 64, 1.0f, 0, 0, 1, 1, 1, nullptr, CTransform::ZOOM_PIXEL);
    c.SetGeometry(state, 0, 1, RGBColour(255, 165, 0), 0);
    return c;
}

void DrawOn(QImage& image, C3DCursor& c) {
    CQtDC dc(image);
    c.Draw(&dc);
}

}  // namespace

TEST(Cursor3DMark, InvertingStatesTakeTheirMarkAwayAndStayInTheTile) {
    CursorPaintApp();
    const QImage original = Pattern();

    // State 4 twice at one place: the image as it was; once: the arms are inverted in grey.
    C3DCursor c = TileCursor(4);
    c.SetPosition(20, 30);
    const POINT at = c.ImageToScreen(20, 30);
    ASSERT_EQ(at.x, 20);
    ASSERT_EQ(at.y, 30);
    QImage once = original;
    DrawOn(once, c);
    for (const QPoint p : {QPoint(29, 30), QPoint(11, 30), QPoint(20, 39), QPoint(20, 21)})
        EXPECT_EQ(once.pixel(p) & 0xFFFFFF, ~(original.pixel(p) ^ 0x808080) & 0xFFFFFF) << p.x() << "," << p.y();
    EXPECT_EQ(once.pixel(31, 30), original.pixel(31, 30)) << "arms of 10 pixels";
    QImage twice = once;
    DrawOn(twice, c);
    EXPECT_EQ(twice, original);

    // State 5: the first draw is at the same place twice (nothing shows); a moved cursor draws the
    // new mark and takes the old one away.
    C3DCursor moving = TileCursor(5);
    moving.SetPosition(20, 30);
    EXPECT_EQ(moving.PreviousPosition().x, 20);
    QImage first = original;
    DrawOn(first, moving);
    EXPECT_EQ(first, original);
    QImage marked = original;
    C3DCursor placed = TileCursor(4);
    placed.SetPosition(20, 30);
    DrawOn(marked, placed);
    moving.SetPosition(12, 44);
    DrawOn(marked, moving);
    QImage expected = original;
    C3DCursor atNew = TileCursor(4);
    atNew.SetPosition(12, 44);
    DrawOn(expected, atNew);
    EXPECT_EQ(marked, expected);

    // Outside the tile nothing changes, and the context's clip is given back.
    C3DCursor outside = TileCursor(2);
    outside.SetPosition(55, 30);
    QImage beside = original;
    {
        CQtDC dc(beside);
        const RECT before = dc.GetClipBox();
        outside.Draw(&dc);
        const RECT after = dc.GetClipBox();
        EXPECT_EQ(after.right - after.left, before.right - before.left);
    }
    EXPECT_EQ(beside, original);

    // State 2 paints the colour itself.
    C3DCursor solid = TileCursor(2);
    solid.SetPosition(20, 30);
    QImage painted = original;
    DrawOn(painted, solid);
    EXPECT_EQ(painted.pixel(25, 30) & 0xFFFFFF, 0xFFA500u);
}
