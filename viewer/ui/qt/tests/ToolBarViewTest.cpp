// The Qt bars over the shipped properties and default profile, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <functional>

#include "FakeHost.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"
#include "korvia/viewer/ui/VirtualKeys.h"
#include "korvia/viewer/ui/qt/ButtonIcons.h"
#include "korvia/viewer/ui/qt/QtKeys.h"
#include "korvia/viewer/ui/qt/ToolBarView.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer::ui;

namespace {

QApplication& App() { return korvia::test::QtApp(true); }

// Members are destroyed in reverse order, and that order matters: the view's destructor still
// writes to the bar to unhook its callbacks, and the manager holds pointers to the bar and the
// host.
class Bars : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        XmlDocument profile = LoadXmlFile(uitest::ShippedProfile());
        manager = std::make_unique<CKorviaToolBarManager>(&bar, LoadXmlFile(uitest::ShippedProperties()), profile, &host);
        manager->CreateItems();
        ASSERT_TRUE(manager->LoadProperties());
        ASSERT_TRUE(manager->LoadSettings());
        ASSERT_TRUE(manager->LoadConfiguration());
        view = std::make_unique<CToolBarView>(&bar, manager.get());
        // Leaves no rebuild pending, so a test starts from buttons that stay until it changes
        // something itself.
        view->Rebuild();
    }
    // A failed assertion here returns from this helper only; the calling test goes on.
    void Click(int command) {
        QToolButton* button = view->ButtonOf(command);
        ASSERT_NE(button, nullptr) << command;
        // Five pixels from the left edge is on the button's face. The middle could come close to
        // the drop-down arrow, which opens the list instead of running the command.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, button->height() / 2));
    }
    // The command must have an action in the view, since the result of ActionOf is used unchecked.
    bool Checked(int command) { return view->ActionOf(command)->isChecked(); }

    uitest::FakeHost host;
    ToolBar bar{"Main"};
    std::unique_ptr<CKorviaToolBarManager> manager;
    std::unique_ptr<CToolBarView> view;
};

}  // namespace

TEST_F(Bars, AClickMakesTheLeftToolActiveInTheWindowAndThePreviousToolComesBack) {
    manager->AddViewKey(1);
    manager->SetViewKey(1);
    manager->OnCommand(6303);
    manager->OnCommand(6309);  // the right button's tool
    // Commands given straight to the manager do not pass through the view, so its check marks are
    // copied here. Click needs no such call: Trigger ends with SyncStates.
    view->SyncStates();
    ASSERT_TRUE(Checked(6303));
    ASSERT_TRUE(Checked(6309));

    Click(6311);
    EXPECT_EQ(manager->GetActiveTool(kToolLeft), 6311);
    EXPECT_TRUE(Checked(6311));
    EXPECT_FALSE(Checked(6303));
    // The right-button tool is not touched by a left tool.
    EXPECT_EQ(manager->GetActiveTool(kToolRight), 6309);
    EXPECT_TRUE(Checked(6309));

    manager->RestorePreviousTool(kToolLeft);
    view->SyncStates();
    EXPECT_EQ(manager->GetActiveTool(kToolLeft), 6303);
    EXPECT_TRUE(Checked(6303));
    EXPECT_FALSE(Checked(6311));
}

TEST_F(Bars, ButtonsShowTheModelsItemsSizesAndLists) {
    int shown = 0;
    for (const ToolButton& b : bar.Buttons())
        if (!b.separator && !b.hidden) {
            ++shown;
            QToolButton* button = view->ButtonOf(b.command);
            ASSERT_NE(button, nullptr) << b.command;
            EXPECT_EQ(button->toolTip().toStdString(), manager->GetToolTipText(b.command)) << b.command;
            // No bitmaps ship: each button shows its name.
            QImage icon = button->icon().pixmap(button->iconSize()).toImage();
            // Counts only opaque, nearly black pixels, so a clear or plain grey face does not pass
            // for a drawn name.
            int ink = 0;
            for (int y = 0; y < icon.height(); ++y)
                for (int x = 0; x < icon.width(); ++x) ink += qAlpha(icon.pixel(x, y)) == 255 && qGray(icon.pixel(x, y)) < 40;
            EXPECT_GT(ink, 12) << b.command;
        }
    EXPECT_GT(shown, 40);

    // A button with sub-items opens their list, and a list entry is a command of its own.
    CToolBarItem* stack = manager->GetItem(6329);
    ASSERT_TRUE(stack->HasSubItems());
    QToolButton* button = view->ButtonOf(6329);
    ASSERT_NE(button->menu(), nullptr);
    EXPECT_EQ(button->popupMode(), QToolButton::MenuButtonPopup);
    // 10 is the arrow's width for any button size other than 2 and 3. Without a picture there is
    // no caption to widen the face, so the rest is the plain button width.
    EXPECT_EQ(button->width(), bar.ButtonWidth() + 10);
    // Equal counts also need every sub-item to be visible, as Rebuild leaves hidden ones out of
    // the list.
    EXPECT_EQ(button->menu()->actions().size(), static_cast<qsizetype>(stack->subItems.size()));
    EXPECT_NE(view->ActionOf(stack->subItems.front()->commandId), nullptr);

    for (int size : {1, 2, 3}) {
        manager->SetButtonSize(size);
        // Rebuild deletes the old buttons, so the zoom button is looked up afresh for each size.
        // Sizes count from 1, the index of ImageSizeOfIndex from 0.
        view->Rebuild();
        const int edge = ImageSizeOfIndex(size - 1).width;
        QToolButton* zoom = view->ButtonOf(6304);
        EXPECT_EQ(zoom->size(), QSize(edge + 7, edge + 7)) << size;
        EXPECT_EQ(zoom->iconSize(), QSize(edge, edge)) << size;
    }
}

TEST_F(Bars, WrapMarksEndTheRowsAndHiddenButtonsLeaveNoGap) {
    manager->WrapButtons(400, true);
    view->Rebuild();
    int marks = 0;
    // A mark on a hidden button ends no row, because Rebuild skips that button before it looks at
    // the mark. The last row ends without a mark, so three counted marks make four rows.
    for (const ToolButton& b : bar.Buttons()) marks += b.wrap && !b.hidden;
    EXPECT_GT(marks, 2);
    EXPECT_EQ(view->RowCount(), marks + 1);
    EXPECT_GE(view->sizeHint().height(), view->RowCount() * bar.ButtonHeight());

    bar.HideButton(6304, true);
    QCoreApplication::processEvents();  // the model's change reaches the view on the next pass
    EXPECT_EQ(view->ButtonOf(6304), nullptr);
}

// Pixel 14 of the top row is where DrawMarkLines has the top of the M's left leg at this width: 33
// / 2 - 2.
TEST_F(Bars, ButtonsWithoutBitmapsShowTheirNameAndMark) {
    CToolBarItem* zoom = manager->GetItem(6304);  // a middle-button tool
    Pixels drawn = TextButtonPixels(*zoom, 33, 33, false);
    int ink = 0;
    for (std::uint32_t p : drawn) ink += p == 0x000000;
    EXPECT_GT(ink, 20);  // the word is there
    // The 'M' mark stands at the top in the middle.
    EXPECT_EQ(drawn[static_cast<std::size_t>(0 * 33 + 14)], 0x000000u);
    // Greyed faces use no pure black at all, neither for the word nor for the mark.
    Pixels grey = TextButtonPixels(*zoom, 33, 33, true);
    for (std::uint32_t p : grey) EXPECT_NE(p, 0x000000u);

    // A bitmap of the right size is shown as it is, the mask colour clear.
    Pixels bitmap(33 * 33, kMaskColour);
    // One pixel differs from the mask colour and must come out opaque with its colour kept; its
    // neighbours stay mask and turn clear.
    bitmap[0] = 0x112233;
    QImage image = ButtonImage(*zoom, bitmap, 33, 33, false);
    EXPECT_EQ(image.pixel(0, 0), 0xFF112233u);
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
}

TEST(QtKeys, EveryNamedKeyMapsToAQtKeyAndBack) {
    int mapped = 0;
    for (int code = 1; code < 256; ++code) {
        QtKey key = QtKeyOfVirtualKey(code);
        // Codes without a Qt key are skipped, and the count after the loop keeps the test from
        // passing with nearly all of them skipped.
        if (!key.key) continue;
        ++mapped;
        // The keypad flag has to travel back with the key: Qt has one Key_Plus for both places,
        // and only the flag leads to 0x6B.
        EXPECT_EQ(VirtualKeyOfQtKey(key.key, key.keypad), code) << code;
    }
    EXPECT_GT(mapped, 120);
    EXPECT_EQ(QtKeyOfVirtualKey(VirtualKeyFromName("'F5'")).key, Qt::Key_F5);
    EXPECT_EQ(KeySequenceOf('M', kAccelCtrl | kAccelShift), QKeySequence("Ctrl+Shift+M"));
    EXPECT_EQ(KeySequenceOf(0x6B, 0), QKeySequence(QKeyCombination(Qt::KeypadModifier, Qt::Key_Plus)));
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_Plus, true), 0x6B);
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_Minus, false), 0xBD);
    EXPECT_TRUE(KeySequenceOf(0x07, 0).isEmpty());  // undefined code
}

TEST_F(Bars, TheListButtonStaysAtTheBarsEndWhenTheRowsAreMadeAgain) {
    QMainWindow frame;
    frame.resize(1000, 600);
    // The frame becomes the view's parent while the fixture's unique_ptr still owns it. The view
    // must therefore be taken out again before the frame is destroyed, or it would be deleted
    // twice.
    frame.addToolBar(Qt::TopToolBarArea, view.get());
    view->SetRowLimit(2);
    // The rows are wrapped at 600 in a frame 1000 wide, so a button placed right after the last
    // row's buttons would stand well short of the bar's end.
    manager->WrapButtons(600, true);
    frame.show();
    // Gives the right edge of the list button in the view's coordinates, or -1 when there is none.
    // Several passes let the posted rebuild and the layout work that follows it settle.
    auto end = [&] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        auto* overflow = view->findChild<QToolButton*>("overflow");
        return overflow ? overflow->mapTo(view.get(), QPoint(overflow->width(), 0)).x() : -1;
    };
    const int first = end();
    ASSERT_GT(first, 0) << "no list button";
    EXPECT_GT(first, view->width() - 30) << "at the bar's end";
    view->Rebuild();
    EXPECT_EQ(end(), first);
    bar.HideButton(6304, true);  // a change as the toolbar sheet makes it
    EXPECT_EQ(end(), first);
    frame.removeToolBar(view.get());
    view->setParent(nullptr);  // the fixture's
}

// The list of the buttons past the last row is made again with the rows; the lists before go.
TEST_F(Bars, MakingTheRowsAgainLeavesNoListsOfTheRowsBefore) {
    QMainWindow frame;
    frame.resize(1000, 600);
    frame.addToolBar(Qt::TopToolBarArea, view.get());
    view->SetRowLimit(2);
    manager->WrapButtons(600, true);
    frame.show();
    auto menus = [&] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        // processEvents does not deliver deferred deletions, so they are sent by hand; otherwise
        // lists already given up would still be counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return view->findChildren<QMenu*>().size();
    };
    const auto first = menus();
    ASSERT_NE(view->findChild<QToolButton*>("overflow"), nullptr) << "no list button";
    // Repeated, so that one list left behind each time would show as a growing count.
    for (int i = 0; i < 3; ++i) {
        view->Rebuild();
        EXPECT_EQ(menus(), first) << "made again " << i + 1 << " times";
    }
    frame.removeToolBar(view.get());
    view->setParent(nullptr);  // the fixture's
}

// A view made to be wrapped before it is shown makes its buttons once, as wrapped: on the event
// loop's next pass, or when one is asked for first.
TEST_F(Bars, AViewMadeForAWrapMakesItsButtonsOnceAsWrapped) {
    // The old view goes before a new one is made on the same bar: its destructor clears the bar's
    // callbacks and would otherwise unhook the new view.
    view.reset();
    // Looks through the child widgets because ButtonOf would itself build a view not yet built.
    // The list button has another name and is not counted.
    auto made = [](const CToolBarView& v) {
        int buttons = 0;
        for (const QToolButton* b : v.findChildren<QToolButton*>()) buttons += b->objectName().startsWith("button");
        return buttons;
    };
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "a button asked for first" : "the event loop's pass");
        auto later = std::make_unique<CToolBarView>(&bar, manager.get(), nullptr, false);
        EXPECT_EQ(made(*later), 0) << "nothing is made before the wrap";
        manager->WrapButtons(400, true);
        later->SetRowLimit(2);
        if (asked) {
            // ButtonOf builds at once when nothing is built yet, without waiting for the posted
            // event.
            EXPECT_NE(later->ButtonOf(bar.Buttons().front().command), nullptr);
        } else {
            QCoreApplication::processEvents();
            EXPECT_GT(made(*later), 0) << "made on the pass";
        }
        EXPECT_EQ(later->RowCount(), 2);
        EXPECT_NE(later->OverflowButton(), nullptr) << "the buttons past the second row are in the list";
        const int buttons = made(*later);
        EXPECT_GT(buttons, 0);
        const QToolButton* first = later->ButtonOf(bar.Buttons().front().command);
        // When a button was asked for first, the constructor's event is still queued here. Rebuild
        // has cleared the pending flag, so the event must leave the buttons alone.
        QCoreApplication::processEvents();
        EXPECT_EQ(later->ButtonOf(bar.Buttons().front().command), first) << "not made again";
        EXPECT_EQ(made(*later), buttons);
    }
}

// A bar made again waits behind the repaints already asked for: a study window's first picture is
// not held up by the buttons its modality changed.
TEST_F(Bars, ABarMadeAgainWaitsBehindTheRepaintsAskedForBefore) {
    struct Picture : QWidget {
        std::function<void()> painted;
        void paintEvent(QPaintEvent*) override {
            if (painted) painted();
        }
    } picture;
    picture.resize(64, 64);
    picture.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picture));
    QCoreApplication::processEvents();
    int command = 0;
    for (const ToolButton& b : bar.Buttons())
        if (!b.separator && !b.hidden && view->ButtonOf(b.command)) {
            command = b.command;
            break;
        }
    ASSERT_NE(command, 0);
    // Rebuild deletes the buttons directly, so this pointer turns null the moment the bar is made
    // again.
    const QPointer<QToolButton> old = view->ButtonOf(command);
    bool painted = false, beforeTheBar = false;
    picture.painted = [&] {
        painted = true;
        beforeTheBar = !old.isNull();
    };
    // The order of these two requests is the point: both wait at low priority, and Qt delivers
    // events of equal priority in the order they were posted.
    picture.update();
    bar.Redraw();
    QCoreApplication::processEvents();
    EXPECT_TRUE(painted);
    EXPECT_TRUE(beforeTheBar) << "the picture waited for the bar";
    EXPECT_TRUE(old.isNull()) << "the bar is made again in the same pass";
    EXPECT_NE(view->ButtonOf(command), nullptr);
}
