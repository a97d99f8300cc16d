/*
 * Drives a real SeriesViewWidget inside a frame window with synthetic key, mouse and resize
 * events, and checks which side handles each one: the view, its tools or the frame's shortcuts.
 * The fixture builds the series, settings, view and focused widget before each test, and Tool()
 * then gives a command its mouse button type and move keys. Results are read from the view's pan,
 * tiles and current image, from the tool bar manager and from the count of shortcut hits.
 */
#include <QApplication>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include "ViewFixture.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/LineTool.h"
#include "korvia/viewer/ui/ToolBarManager.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/ViewKeyboard.h"
#include "korvia/viewer/view/ViewMessageMap.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;
using korvia::viewer::view::qt::SeriesViewWidget;

namespace {

// A frame window with one shortcut and the view inside it, the view focused.
struct KeyWidget : ViewFixture {
    ui::ToolBar bar{"Main"};
    ui::CToolBarManager manager{&bar, {}, {}};
    std::unique_ptr<TestSeries> series;
    std::unique_ptr<CSeriesSettings> settings;
    SeriesView view;
    std::unique_ptr<QWidget> frame;
    // Owned by frame as its Qt child, so it dangles once TearDown resets frame.
    SeriesViewWidget* widget = nullptr;
    // Both shortcuts add to this one count, so tests tell them apart by the order of their key
    // clicks.
    int shortcutHits = 0;

    void SetUp() override {
        ViewFixture::SetUp();
        korvia::test::QtApp();
        series = MakeSeries(4, CSeriesNode::SERIES_DICOM, 64, 64);
        settings = std::make_unique<CSeriesSettings>(series.get());
        settings->empty = 0;
        settings->modality = "CT";
        settings->windowWidth = 100;
        settings->windowCentre = 40;
        view.SetSeriesSettings(settings.get());
        frame = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(frame.get());
        widget = new SeriesViewWidget(view, frame.get());
        layout->addWidget(widget);
        widget->SetToolBarManager(&manager);
        // D is also the pan tool's right key in the tests below, and Del competes with the view's
        // own removal of graphics.
        for (const char* keys : {"D", "Del"}) {
            auto* s = new QShortcut(QKeySequence(keys), frame.get());
            QObject::connect(s, &QShortcut::activated, [this] { ++shortcutHits; });
        }
        frame->resize(200, 160);
        frame->show();
        frame->activateWindow();
        widget->setFocus();
        // Key focus only takes effect in an active window, and the window system may activate it
        // late, so wait before checking the focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
        ASSERT_TRUE(widget->hasFocus());
        // repaint() paints at once, not at some later event loop turn, so a test starts from a
        // view that has been painted.
        widget->repaint();
    }
    void TearDown() override {
        // The widget was built on a reference to view, so it must go first; the view's surface is
        // then cleared before the base fixture is torn down.
        frame.reset();
        view.SetSurface(nullptr);
        ViewFixture::TearDown();
    }
    // Registers command as a tool for the mouse button given by type, with the keys that move it
    // left and right. Letters are given in upper case, as their virtual key codes; the extra
    // button test passes 0 for both keys.
    void Tool(int command, int type, int left, int right) {
        manager.MakeItem(command, -1, {});
        ui::CToolBarItem* item = manager.GetItem(command);
        item->SetType(type);
        item->keyLeft = left, item->keyRight = right;
        item->moveLeftEnabled = item->moveRightEnabled = 1;
    }
};

}  // namespace

TEST_F(KeyWidget, AMouseMoveKeyIsTakenBeforeTheFrameShortcutAndOtherKeysReachIt) {
    Tool(ids::kPanTool, kToolLeft, 'A', 'D');
    const int panX = view.GetPanX();
    QTest::keyClick(widget, Qt::Key_D);
    EXPECT_EQ(view.GetPanX(), panX + kKeyDragLength);
    EXPECT_EQ(shortcutHits, 0);
    // The key alone made pan the active left tool: no command was sent for it.
    EXPECT_EQ(manager.GetActiveTool(kToolLeft), ids::kPanTool);
    // Delete belongs to the frame's accelerator when the frame has one.
    QTest::keyClick(widget, Qt::Key_Delete);
    EXPECT_EQ(shortcutHits, 1);
    // A hidden button's key goes on to the shortcut.
    bar.HideButton(ids::kPanTool, true);
    // The same key as before now adds a shortcut hit, taking the count from 1 to 2, while the pan
    // stays at the single step made earlier.
    QTest::keyClick(widget, Qt::Key_D);
    EXPECT_EQ(shortcutHits, 2);
    EXPECT_EQ(view.GetPanX(), panX + kKeyDragLength);
}

TEST_F(KeyWidget, CtrlHeldLeavesTheMouseMoveKeyAloneUntilItIsReleased) {
    Tool(ids::kPanTool, kToolLeft, 'A', 'D');
    const int panX = view.GetPanX();
    QTest::keyPress(widget, Qt::Key_Control);
    QTest::keyClick(widget, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(view.GetPanX(), panX);
    QTest::keyRelease(widget, Qt::Key_Control);
    // The result is one step left of the starting pan. Had Ctrl+D moved the view too, the two
    // steps would have cancelled out.
    QTest::keyClick(widget, Qt::Key_A);
    EXPECT_EQ(view.GetPanX(), panX - kKeyDragLength);
}

TEST_F(KeyWidget, WithoutAFrameShortcutDeleteRemovesTheSelectedGraphics) {
    // findChildren returns a list of its own, so deleting the shortcuts during the walk does not
    // disturb it. With Del unclaimed by the frame, the key comes through to the view.
    for (QShortcut* s : frame->findChildren<QShortcut*>()) delete s;
    CImage* image = view.GetCurrentImage();
    auto& graphics = tools::GraphicsOf(*view.CurrentTileAttributes());
    // Two level lines at y = 5 and y = 15, of which only the first is selected.
    for (int i = 0; i < 2; ++i) {
        auto line = std::make_unique<tools::CLineTool>(&widget->Input());
        line->SetTransformFrom(*image);
        line->start = {5, 5 + 10 * i};
        line->end = {40, 5 + 10 * i};
        line->SetSelected(i == 0, false);
        graphics.Add(std::move(line));
    }
    QTest::keyClick(widget, Qt::Key_Delete);
    ASSERT_EQ(graphics.measurements.size(), 1u);
    // The line left over is the unselected one, so Delete went by selection and did not clear the
    // list.
    EXPECT_FALSE(graphics.measurements[0]->selected);
}

TEST_F(KeyWidget, TheExtraButtonsReachTheViewThroughThePreTranslation) {
    Tool(ids::kPanTool, kToolExtra1, 0, 0);
    // With no move keys set, the command is what makes pan the active tool of the extra button.
    manager.OnCommand(ids::kPanTool);
    ASSERT_EQ(manager.GetActiveTool(kToolExtra1), ids::kPanTool);
    const int panX = view.GetPanX();
    // Builds each event by hand, since the changed button and the held buttons differ: a move has
    // no changed button but Back held, a release has Back changed and nothing held. sendEvent
    // delivers before it returns, so effects can be checked right after.
    auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(p), widget->mapToGlobal(QPointF(p)), button, held, {});
        QApplication::sendEvent(widget, &e);
    };
    send(QEvent::MouseButtonPress, {30, 30}, Qt::BackButton, Qt::BackButton);
    EXPECT_EQ(widget->Input().buttonDown[3], 1u);
    send(QEvent::MouseMove, {37, 30}, Qt::NoButton, Qt::BackButton);
    send(QEvent::MouseButtonRelease, {37, 30}, Qt::BackButton, Qt::NoButton);
    EXPECT_EQ(widget->Input().buttonDown[3], 0u);
    // The drag went from x = 30 to x = 37, hence 7.
    EXPECT_EQ(view.GetPanX(), panX + 7);
}

TEST_F(KeyWidget, EventsAndCommandsReachTheirHandlersThroughTheMap) {
    // One row of two tiles, so that a press in the second has a tile to switch to; it makes image
    // 1 current.
    view.SetTileFormat(1, 2);
    view.MarkDirty();
    widget->repaint();
    std::vector<std::string> told;
    widget->Handlers().message = [&](const std::string& text, int) { told.push_back(text); };
    const RECT second = view.TileRect(0, 1);
    const QPoint inSecond((second.left + second.right) / 2, (second.top + second.bottom) / 2);

    // Mouse buttons.
    QTest::mousePress(widget, Qt::LeftButton, {}, inSecond);
    EXPECT_EQ(widget->Input().buttonDown[0], 1u);
    EXPECT_EQ(view.GetCurrentImageIndex(), 1);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, inSecond);
    EXPECT_EQ(widget->Input().buttonDown[0], 0u);
    // A right double click changes nothing beyond its clicks; a left one zooms the tile.
    QTest::mouseDClick(widget, Qt::RightButton, {}, inSecond);
    EXPECT_EQ(view.GetTileCount(), 2);
    EXPECT_EQ(view.GetCurrentImageIndex(), 1);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, inSecond);
    // The zoom goes from two tiles to one and keeps the image that was clicked, not the first of
    // the series.
    EXPECT_EQ(view.GetTileCount(), 1);
    EXPECT_EQ(view.GetCurrentImageIndex(), 1);
    // Size marks the view for rendering.
    widget->repaint();
    ASSERT_FALSE(view.IsDirty());
    // Old and new size are equal: the event alone must mark the view, without a real change of
    // size. The view is checked clean first, or the mark would prove nothing.
    QResizeEvent resize(widget->size(), widget->size());
    QApplication::sendEvent(widget, &resize);
    EXPECT_TRUE(view.IsDirty());
    // Commands: printing is not in this build, a graphic menu command runs on its graphic.
    EXPECT_TRUE(widget->OnCommand(57607));
    EXPECT_EQ(told, std::vector<std::string>{"Printing is not available."});
    EXPECT_FALSE(widget->OnCommand(6352));  // not the view's: the frame's
    CImage* image = view.GetCurrentImage();
    auto& graphics = tools::GraphicsOf(*view.CurrentTileAttributes());
    auto line = std::make_unique<tools::CLineTool>(&widget->Input());
    line->SetTransformFrom(*image);
    line->start = {2, 2}, line->end = {20, 2};
    // The menu gets the raw pointer before line is moved from. Moving the unique_ptr leaves the
    // object at its address, so the menu and the list mean the same line.
    tools::SharedGraphicMenu().graphic = line.get();
    graphics.Add(std::move(line));
    EXPECT_TRUE(widget->OnCommand(tools::kMenuDelete));
    EXPECT_TRUE(graphics.measurements.empty());
    // The menu is shared beyond this test and its line has been removed, so the pointer must not
    // stay behind.
    tools::SharedGraphicMenu().graphic = nullptr;
}
