/*
 * Drives a SeriesViewWidget with synthetic mouse, wheel and key events and checks three things:
 * the view's state, the graphics stored on its tile, and the pixels of a grabbed picture. The
 * fixture owns the series, its settings and the view, while each test builds its own widget on
 * that view. The application has to exist before the widget does, and tests that use a tool put it
 * on a fake tool bar before sending events. Paints fill the view's back buffer when it is dirty,
 * and a test that compares pictures grabs the widget again after each change.
 */
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <cmath>
#include <cstdio>

#include "ViewFixture.h"
#include "korvia/viewer/contracts/Fakes.h"
#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/LineTool.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/qt/CalibrationDialog.h"
#include "korvia/viewer/view/qt/GraphicWiring.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;
using korvia::viewer::view::qt::SeriesViewWidget;

namespace {

// Members are destroyed in reverse order, so the view goes before the settings it was given by raw
// pointer, and the settings before the series they were built on. Keep this order when adding
// members.
struct WidgetFixture : ViewFixture {
    // Call this before constructing a widget: Qt aborts when a QWidget is created without a
    // QApplication.
    QApplication& app() {
        return korvia::test::QtApp();
    }
    std::unique_ptr<TestSeries> series;
    std::unique_ptr<CSeriesSettings> settings;
    SeriesView view;
    // Fills the fixture and shows the widget at 200 x 160, the size that fixed points in the
    // tests, such as (3, 150), count on. The settings are complete before the view receives them,
    // and the view is marked dirty so that the next paint renders.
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
        // Delivers the pending show, resize and paint events before the caller looks at the view.
        QApplication::processEvents();
    }
};

// Blue, green, red of picture pixel (x, y) of the back buffer (bottom-up).
QRgb BufferPixel(BackBuffer& b, int x, int y) {
    // The first row in memory is the bottom of the picture: with a height of 160, picture row 0 is
    // buffer row 159. Rows follow each other without padding, so the width serves as the stride.
    const int row = b.height - 1 - y;
    if (b.bitsPerPixel == 8) {
        const int v = b.bits[static_cast<std::size_t>(row) * b.width + x];
        return qRgb(v, v, v);
    }
    // Four bytes a pixel, stored blue first, so red is read from p[2] and blue from p[0]. The
    // fourth byte is ignored.
    const unsigned char* p = &b.bits[(static_cast<std::size_t>(row) * b.width + x) * 4];
    return qRgb(p[2], p[1], p[0]);
}

}  // namespace

TEST_F(WidgetFixture, TheWidgetShowsTheBackBufferUnderTheFrames) {
    app();
    SeriesViewWidget widget(view);
    Show(widget, 4, 2, 2);
    // In RGB32 pixel() answers with full alpha, just as qRgb does, so the comparisons below depend
    // on colour alone.
    QImage shot = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // However many paints the show and the grab caused, the buffer was rendered once.
    ASSERT_EQ(view.RenderCount(), 1);
    BackBuffer& b = view.GetBackBuffer();
    // Inside each tile the widget shows exactly the rendered pixels.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            const RECT t = view.TileRect(r, c);
            // The margins keep the samples off the tile's frame and off the mark box in its lower
            // right corner, both painted over the buffer. Every seventh pixel is enough of a
            // sample.
            for (int y = t.top + 3; y < t.bottom - 20; y += 7)
                for (int x = t.left + 3; x < t.right - 20; x += 7)
                    ASSERT_EQ(shot.pixel(x, y), BufferPixel(b, x, y)) << x << "," << y;
        }
    const RECT current = view.TileRect(0, 0);
    // Frames are sampled on the tile's left edge, 10 pixels down: white for the current tile,
    // light grey for another.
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
    // Taken after the show, so the counts below measure what the drag adds.
    const int renders = view.RenderCount();
    const float width = view.GetWindowWidth();
    QTest::mousePress(&widget, Qt::MiddleButton, {}, QPoint(30, 30));
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), QPointF(40, 30), Qt::MiddleButton, Qt::MiddleButton, {});
    QApplication::sendEvent(&widget, &move);
    // The pointer went 10 pixels right at 8.98 a pixel, which widens the window by 89.8. Its
    // height did not change.
    EXPECT_NEAR(view.GetWindowWidth(), width + 10 * 8.98f, 0.1);
    // No full rendering may happen while the button is down. It is left to the first paint after
    // the release, which the last check counts.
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
    settings->selected = 1;  // the wheel scrolls the selected view
    widget.grab();
    // Qt counts 120 units of angle for a notch, so -360 is three notches, and the negative sign
    // moves forward through the stack.
    QWheelEvent wheel(QPointF(20, 20), QPointF(20, 20), QPoint(), QPoint(0, -360), Qt::NoButton, {}, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(&widget, &wheel);
    QApplication::processEvents();  // the turns that came together are stepped together
    EXPECT_EQ(view.GetCurrentImageIndex(), 1);  // one step for a turn of three notches
    QTest::keyClick(&widget, Qt::Key_PageDown);
    // With a single tile a page is one image, so PageDown advances by one just as Down does.
    EXPECT_EQ(view.GetCurrentImageIndex(), 2);
    QTest::keyClick(&widget, Qt::Key_Down);
    EXPECT_EQ(view.GetCurrentImageIndex(), 3);
}

TEST_F(WidgetFixture, AnEmptyKeyImageSeriesPaintsBlackWithItsText) {
    app();
    SeriesViewWidget widget(view);
    // Show() is not used here, because it builds a series of the default kind. The widget stays
    // hidden, and grab() paints it all the same.
    series = MakeSeries(0, CSeriesNode::SERIES_KEY_IMAGES);
    settings = std::make_unique<CSeriesSettings>(series.get());
    settings->empty = 0;
    view.SetSeriesSettings(settings.get());
    widget.resize(200, 160);
    QImage shot = widget.grab().toImage();
    int lit = 0;
    // Counts bright pixels in the top 60 rows, where the text is expected. The bottom right corner
    // must stay black.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) lit += qGray(shot.pixel(x, y)) > 128;
    EXPECT_GT(lit, 10);
    EXPECT_EQ(qGray(shot.pixel(199, 159)), 0);
}

namespace {

// Follows Qt's convention for the two button arguments: button is the one that changed, none for a
// move, and held is the state after the event, so a press includes its button and a release does
// not. sendEvent returns after the widget has handled the event, so a test can check the result at
// once.
void Send(QWidget& w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(p), w.mapToGlobal(QPointF(p)), button, held, {});
    QApplication::sendEvent(&w, &e);
}

// A drag of the left button in a few motion events.
void DragLeft(QWidget& w, QPoint from, QPoint to) {
    Send(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // The last step lands exactly on the end point: a drag of 60 pixels moves to 15, 30, 45 and
    // 60. The release then adds no further movement.
    for (int i = 1; i <= 4; ++i)
        Send(w, QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton);
    Send(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// QRect's bottom() and right() are inclusive, hence the <= in both loops: a height of 5 counts
// five rows. The area must lie inside the picture.
int CountColour(const QImage& shot, QRgb colour, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += shot.pixel(x, y) == colour;
    return n;
}

// The distance tool on the left button of a one-image view whose line is then dragged from pixel
// 2 to pixel 14 of row 8 (6 mm at 0.5 mm a pixel).
struct DistanceDrag {
    // The widget is given this object's address, so it has to stay in place while events are being
    // sent.
    korvia::viewer::contracts::fakes::FakeToolBarManager tools;
    POINT from{}, to{};
    DistanceDrag(WidgetFixture& f, SeriesViewWidget& widget) {
        tools.activeTools[1] = ids::kDistanceTool;
        widget.SetToolBarManager(&tools);
        f.Show(widget, 1, 1, 1);
        // Forces a paint before the image is asked to turn its pixels into screen points.
        widget.grab();
        CImage& image = *f.view.GetCurrentImage();
        from = image.ImageToScreen(2, 8);
        to = image.ImageToScreen(14, 8);
    }
    // Kept apart from the constructor so that a test can look at the view before a line exists.
    void Drag(SeriesViewWidget& widget) const { DragLeft(widget, QPoint(from.x, from.y), QPoint(to.x, to.y)); }
};

}  // namespace

TEST_F(WidgetFixture, AMouseDragOfTheDistanceToolDrawsALineWithItsLengthInCentimetres) {
    app();
    SeriesViewWidget widget(view);
    DistanceDrag distance(*this, widget);
    distance.Drag(widget);
    auto& graphics = korvia::viewer::tools::GraphicsOf(*view.CurrentTileAttributes());
    ASSERT_EQ(graphics.measurements.size(), 1u);
    auto* line = dynamic_cast<korvia::viewer::tools::CLineTool*>(graphics.measurements[0].get());
    ASSERT_TRUE(line);
    // One pixel of tolerance, because the points passed through whole screen coordinates on their
    // way back to the image.
    EXPECT_NEAR(line->start.x, 2, 1);
    EXPECT_NEAR(line->end.x, 14, 1);
    const QImage shot = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Its label: the length of the stored points at 0.5 mm a pixel.
    char label[32];
    // The expected text comes from the stored points and not from the nominal 12 pixels, so
    // rounding cannot upset it. At 0.05 cm a pixel, 12 pixels read "0.6 cm".
    std::snprintf(label, sizeof label, "%3.1f cm", std::hypot(line->end.x - line->start.x, line->end.y - line->start.y) * 0.05);
    EXPECT_EQ(line->labelText, label);
    // The comparison above would also hold for a line of no length; this rules that out.
    EXPECT_NE(line->labelText, "0.0 cm");
    // The finished line is selected: green along its middle, and nowhere before it was drawn.
    const POINT a = distance.from, b = distance.to;
    const QRect band(std::min(a.x, b.x) + 4, a.y - 2, std::abs(b.x - a.x) - 8, 5);
    EXPECT_GT(CountColour(shot, qRgb(0, 255, 0), band), band.width() / 2);
    // A hover and a right click on it open the graphic menu instead of the view menu; Delete
    // chosen there takes the line away.
    int menus = 0, viewMenus = 0;
    // Both hooks replace menus that would wait for a user. The first counts requests, the second
    // answers as if Delete had been picked.
    widget.Pointer().fillViewMenu = [&](QMenu&) { ++viewMenus; };
    widget.Pointer().chooseGraphicCommand = [&](const std::vector<korvia::viewer::tools::MenuEntry>& entries, QPoint) {
        ++menus;
        EXPECT_FALSE(entries.empty());
        return static_cast<int>(korvia::viewer::tools::kMenuDelete);
    };
    const QPoint mid((a.x + b.x) / 2, a.y);
    // A move with no button held is what sets hoverGraphic, the graphic the right click then acts
    // on.
    Send(widget, QEvent::MouseMove, mid, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(widget.Input().hoverGraphic, line);
    Send(widget, QEvent::MouseButtonPress, mid, Qt::RightButton, Qt::RightButton);
    Send(widget, QEvent::MouseButtonRelease, mid, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(viewMenus, 0);
    // The pointer in line came from get() and keeps nothing alive, so it must not be used after
    // this deletion.
    EXPECT_TRUE(graphics.measurements.empty());
    // Elsewhere the right click asks for the view menu.
    Send(widget, QEvent::MouseButtonPress, QPoint(3, 150), Qt::RightButton, Qt::RightButton);
    Send(widget, QEvent::MouseButtonRelease, QPoint(3, 150), Qt::RightButton, Qt::NoButton);
    // Still one in total: the click on the line did not ask for this menu.
    EXPECT_EQ(viewMenus, 1);
}

TEST_F(WidgetFixture, TheTextToolOpensAnEntryBoxWhoseTextIsKeptAndAnEmptyTextRemovesTheAnnotation) {
    app();
    SeriesViewWidget widget(view);
    korvia::viewer::contracts::fakes::FakeToolBarManager tools;
    tools.activeTools[1] = ids::kTextTool;
    widget.SetToolBarManager(&tools);
    Show(widget, 1, 1, 1);
    widget.grab();
    CImage& image = *view.GetCurrentImage();
    const POINT at = image.ImageToScreen(4, 4);
    Send(widget, QEvent::MouseButtonPress, QPoint(at.x, at.y), Qt::LeftButton, Qt::LeftButton);
    Send(widget, QEvent::MouseButtonRelease, QPoint(at.x, at.y), Qt::LeftButton, Qt::NoButton);
    auto& graphics = korvia::viewer::tools::GraphicsOf(*view.CurrentTileAttributes());
    ASSERT_EQ(graphics.annotations.size(), 1u);
    QLineEdit* entry = widget.Pointer().TextEntry();
    ASSERT_TRUE(entry);
    // The box sits one pixel up and left of the click.
    EXPECT_EQ(entry->pos(), QPoint(at.x - 1, at.y - 1));
    const int empty = entry->width();
    // The outer spaces are there to be trimmed, while the one inside the text has to survive:
    // "cyst 2" is what is stored.
    QTest::keyClicks(entry, "  cyst 2 ");
    EXPECT_GT(entry->width(), empty);  // the box grows with the text
    QTest::keyClick(entry, Qt::Key_Escape);  // leaving the box keeps what was typed
    // The box is gone, so entry no longer points to anything usable and is fetched again after the
    // next click.
    EXPECT_EQ(widget.Pointer().TextEntry(), nullptr);
    auto* text = dynamic_cast<korvia::viewer::tools::CImageAnnotation*>(graphics.annotations[0].get());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "cyst 2");
    const QImage shot = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int lit = 0;  // white text on its black box, right of and below the click
    for (int y = at.y; y < at.y + 30; ++y)
        for (int x = at.x; x < at.x + 80; ++x) lit += qGray(shot.pixel(x, y)) > 200;
    EXPECT_GT(lit, 20);

    // A click on the text opens it again; emptied, it is deleted.
    const QPoint on(at.x + 3, at.y + 3);
    Send(widget, QEvent::MouseMove, on, Qt::NoButton, Qt::NoButton);
    Send(widget, QEvent::MouseButtonPress, on, Qt::LeftButton, Qt::LeftButton);
    Send(widget, QEvent::MouseButtonRelease, on, Qt::LeftButton, Qt::NoButton);
    entry = widget.Pointer().TextEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text(), "cyst 2");
    entry->clear();
    // Return commits the emptied text, and an annotation without text is removed instead of being
    // kept blank.
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_TRUE(graphics.annotations.empty());
}

TEST_F(WidgetFixture, TheProbeShowsItsBoxWhileItsButtonIsHeldAndTakesItAwayAtTheRelease) {
    app();
    SeriesViewWidget widget(view);
    korvia::viewer::contracts::fakes::FakeToolBarManager tools;
    tools.activeTools[1] = ids::kProbeTool;
    widget.SetToolBarManager(&tools);
    Show(widget, 1, 1, 1);
    settings->selected = 1;  // as the press leaves it: the frame shows the selection
    // The reference for both later pictures: the held one must differ inside the box, the released
    // one must equal it everywhere.
    const QImage before = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const POINT at = view.GetCurrentImage()->ImageToScreen(6, 6), to = view.GetCurrentImage()->ImageToScreen(8, 8);
    Send(widget, QEvent::MouseButtonPress, QPoint(at.x, at.y), Qt::LeftButton, Qt::LeftButton);
    Send(widget, QEvent::MouseMove, QPoint(to.x, to.y), Qt::NoButton, Qt::LeftButton);
    // The probe exists from press to release, so its box has to be read while the button is down.
    ASSERT_TRUE(widget.Input().probeTool);
    const QImage held = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_FALSE(widget.Input().probeTool->lastBox.IsNull());
    const RECT box = widget.Input().probeTool->lastBox;
    int changed = 0;
    // The box may reach past the picture's edge, so it is clipped to valid pixels first. Its right
    // and bottom are exclusive.
    for (int y = std::max<int>(box.top, 0); y < std::min<int>(box.bottom, held.height()); ++y)
        for (int x = std::max<int>(box.left, 0); x < std::min<int>(box.right, held.width()); ++x)
            changed += held.pixel(x, y) != before.pixel(x, y);
    EXPECT_GT(changed, 20);
    Send(widget, QEvent::MouseButtonRelease, QPoint(to.x, to.y), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(widget.Input().probeTool);
    // Comparing whole pictures also shows that the press, move and release left no other trace.
    EXPECT_EQ(widget.grab().toImage().convertToFormat(QImage::Format_RGB32), before);
}

TEST_F(WidgetFixture, TheFramesDeleteTakesTheSelectedLineAway) {
    app();
    SeriesViewWidget widget(view);
    DistanceDrag distance(*this, widget);
    auto& graphics = korvia::viewer::tools::GraphicsOf(*view.CurrentTileAttributes());
    // Asked before the drag, so the answer false belongs to a tile without graphics.
    EXPECT_FALSE(widget.DeleteSelectedGraphics()) << "nothing to delete";
    distance.Drag(widget);
    ASSERT_EQ(graphics.measurements.size(), 1u);
    EXPECT_TRUE(widget.DeleteSelectedGraphics());  // the finished line is selected
    EXPECT_TRUE(graphics.measurements.empty());
}

// The calibration command on a view: the selected distance line is given its true length, the
// image takes the new spacing and the redrawn line reads that length; the length dialog keeps
// a negative length out.
TEST_F(WidgetFixture, CalibratingFromTheSelectedLineGivesTheImageItsSpacing) {
    app();
    SeriesViewWidget widget(view);
    DistanceDrag distance(*this, widget);
    distance.Drag(widget);
    auto& graphics = korvia::viewer::tools::GraphicsOf(*view.CurrentTileAttributes());
    ASSERT_EQ(graphics.measurements.size(), 1u);
    auto* line = dynamic_cast<korvia::viewer::tools::CLineTool*>(graphics.measurements[0].get());
    // A finished line stays selected, and calibration works from the selected line.
    ASSERT_TRUE(line && line->selected);
    const double pixels = line->GetValue();
    // The expected spacing divides by this length.
    ASSERT_GT(pixels, 0);
    const CImage& image = *view.GetCurrentImage();

    std::vector<std::string> asked;
    korvia::viewer::tools::CalibrationPrompts prompts;
    // Questions and notices go into one list, notices with the prefix "told ", so a test can check
    // their number, kind and order. The comma expression records the question and answers yes.
    prompts.askYesNo = [&](const std::string& text) { return asked.push_back(text), true; };  // it has a spacing
    prompts.inform = [&](const std::string& text) { asked.push_back("told " + text); };
    prompts.askLength = [] { return std::optional<double>(5.0); };
    EXPECT_EQ(korvia::viewer::view::qt::CalibrateView(widget, {&widget}, prompts),
              korvia::viewer::tools::CalibrationResult::Calibrated);
    EXPECT_EQ(asked.size(), 1u) << "the question about the spacing the image had";
    // The length given is 5 cm, or 50 mm. Over a line of 12 pixels that makes about 4.167 mm a
    // pixel, the same for rows and columns.
    EXPECT_NEAR(image.rowSpacing, 50.0 / pixels, 1e-9);
    EXPECT_NEAR(image.columnSpacing, 50.0 / pixels, 1e-9);
    // The label is measured when the line is drawn, so it must be painted again before its text is
    // read.
    widget.grab();
    EXPECT_EQ(line->labelText, "5.0 cm") << "the label is measured again";

    // Without a selected line the command only tells why.
    line->selected = false;
    asked.clear();
    EXPECT_EQ(korvia::viewer::view::qt::CalibrateView(widget, {&widget}, prompts),
              korvia::viewer::tools::CalibrationResult::Refused);
    // The spacing question is still asked first, and the refusal follows as a notice.
    ASSERT_EQ(asked.size(), 2u);
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(asked[1].rfind("told ", 0), 0u);

    korvia::viewer::view::qt::CalibrationDialog dialog;
    std::string told;
    dialog.message = [&](const std::string& text) { told = text; };
    // Shown without exec(), so the test goes on running and isVisible() can tell whether accept()
    // closed the dialog.
    dialog.show();
    dialog.Edit()->setText("-2");
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible()) << "a negative length keeps the dialog open";
    EXPECT_FALSE(told.empty());
    dialog.Edit()->setText("2.5");
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(dialog.Length(), 2.5);
}
