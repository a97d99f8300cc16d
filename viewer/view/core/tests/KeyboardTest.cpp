/*
 * Feeds hand-built key and mouse messages to a ViewKeyboard and checks which receiver gets each
 * one: a toolbar tool, the paging of a series, a volume, labelling or template handler, or the
 * frame. The view, the toolbar manager and the graphic input are working objects, while Host
 * stands in for the frame and records what it is asked to do. A test binds keys to tools, presses
 * them, and then compares the view's state with Host's records. The return value alone often
 * cannot tell who handled a key, so the records decide.
 */
#include "ViewFixture.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/LineTool.h"
#include "korvia/viewer/ui/ToolBarManager.h"
#include "korvia/viewer/view/ViewKeyboard.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;

namespace {

// The toolbar's tools as the mouse handling asks for them.
struct BarTools : MouseTools {
    ui::CToolBarManager* manager;
    explicit BarTools(ui::CToolBarManager* m) : manager(m) {}
    int GetActiveTool(int type) const override { return manager->GetActiveTool(type); }
    bool IsLockEnabled(int) const override { return false; }
    // A tool counts as on when it is the active one of the left, middle or right type, so one call
    // covers the three buttons.
    bool IsDrawingToolOn(int tool) const override {
        for (int type : {kToolLeft, kToolMiddle, kToolRight})
            if (manager->GetActiveTool(type) == tool) return true;
        return false;
    }
};

// Recording double for the frame. The flags are the answers a test chooses beforehand, and the
// vectors keep the order in which calls arrived. The manager is borrowed and stays null until
// SetUp assigns it.
struct Host : KeyboardHost {
    ui::CToolBarManager* manager = nullptr;
    bool focus = true, magnifier = false, volumeInterface = false, labelling = false, helper = false;
    bool platformAnswer = false;
    std::vector<int> commands, platform;
    std::vector<std::string> handedTo;
    POINT pointerMoved{0, 0};
    bool HasFocus() const override { return focus; }
    bool IsMagnifierBoundHere() const override { return magnifier; }
    contracts::ToolBarManager* ToolBars() const override { return manager; }
    // Recording is not enough here: the command is also passed on to the manager, which is how a
    // key press ends up changing GetActiveTool. The manager is dereferenced unchecked, so a test
    // that sets it to null must not cause a command.
    void ExecuteCommand(int command) override {
        commands.push_back(command);
        manager->OnCommand(command);
    }
    // Notes the key whatever the answer is, so a test can tell "offered and refused" from "never
    // offered".
    bool PlatformPreTranslate(const ViewMessage& m) override {
        platform.push_back(m.key);
        return platformAnswer;
    }
    // Offsets add up over a whole test, so a check after several presses sees their sum.
    void MovePointerBy(int dx, int dy) override { pointerMoved.x += dx, pointerMoved.y += dy; }
    bool HasVolumeInterface() const override { return volumeInterface; }
    // The comma expression records the name and then yields the result. Volume and labelling
    // answer true and the template handler answers false, which lets a test check that the answer
    // is passed through.
    bool VolumePreTranslate(const ViewMessage&) override { return handedTo.push_back("volume"), true; }
    bool IsLabelling() const override { return labelling; }
    bool LabellingPreTranslate(const ViewMessage&) override { return handedTo.push_back("labelling"), true; }
    bool HasTemplateHelper() const override { return helper; }
    bool TemplateHandleMessage(const ViewMessage&) override { return handedTo.push_back("template"), false; }
};

// Member order matters: the manager takes the address of bar, and tools that of the manager, so
// each must be declared after what it points to. Destruction runs backwards, so keys and input go
// before the view, host and settings they were built on.
struct Keys : ViewFixture {
    ui::ToolBar bar{"Main"};
    ui::CToolBarManager manager{&bar, {}, {}};
    BarTools tools{&manager};
    NoPointer pointer;
    Host host;
    std::unique_ptr<TestSeries> series;
    std::unique_ptr<CSeriesSettings> settings;
    SeriesView view;
    RecordingSurface surface;
    std::unique_ptr<GraphicInput> input;
    std::unique_ptr<ViewKeyboard> keys;

    // A tool whose arrow keys are its mouse-move keys.
    ui::CToolBarItem* Tool(int command, int type, int left, int right, int up, int down) {
        // Zero means no key for that direction and also leaves the direction disabled. With 0, 0,
        // 'Q', 0 only keyUp is set and only moveUpEnabled is true.
        manager.MakeItem(command, -1, {});
        ui::CToolBarItem* item = manager.GetItem(command);
        item->SetType(type);
        item->keyLeft = left, item->keyRight = right, item->keyUp = up, item->keyDown = down;
        item->moveLeftEnabled = left != 0, item->moveRightEnabled = right != 0;
        item->moveUpEnabled = up != 0, item->moveDownEnabled = down != 0;
        return item;
    }
    void SetUp() override {
        ViewFixture::SetUp();
        series = MakeSeries(6, CSeriesNode::SERIES_DICOM, 64, 64);
        settings = std::make_unique<CSeriesSettings>(series.get());
        settings->empty = 0;
        settings->modality = "CT";
        settings->windowWidth = 100;
        settings->windowCentre = 40;
        settings->selected = 1;
        view.SetSurface(&surface);
        view.SetSeriesSettings(settings.get());
        view.SetTileFormat(1, 1);
        view.SetClientSize(64, 64);
        view.MarkDirty();
        // The view has its surface, settings, tile format and size by now. A failure here is
        // fatal, so the test body does not run against a view without a back buffer.
        ASSERT_TRUE(view.PrepareBackBuffer());
        host.manager = &manager;
        input = std::make_unique<GraphicInput>(view, &tools, &pointer);
        keys = std::make_unique<ViewKeyboard>(view, *input, &host);
    }
    // Sends the key-down alone. A key pressed this way stays down until the test calls OnKeyUp
    // itself, which matters for Ctrl.
    bool Press(int key, POINT at = {32, 32}) {
        ViewMessage m;
        m.kind = ViewMessage::kKeyDown;
        m.key = key;
        m.point = at;
        return keys->PreTranslate(m);
    }
};

}  // namespace

TEST_F(Keys, AMouseMoveKeyMakesItsToolActiveAndDragsItFivePixels) {
    Tool(ids::kPanTool, kToolLeft, 'A', 'D', 0, 0);
    Tool(ids::kDistanceTool, kToolLeft, 0, 0, 'W', 'S');
    Tool(ids::kZoomTool, kToolRight, 0, 0, 'Q', 0);

    // Pan: five pixels right, the pointer stays where it was.
    const int panX = view.GetPanX();
    EXPECT_TRUE(Press('D'));
    EXPECT_EQ(manager.GetActiveTool(kToolLeft), ids::kPanTool);
    EXPECT_EQ(view.GetPanX() - panX, 5);
    EXPECT_EQ(host.pointerMoved, (POINT{0, 0}));

    // Zoom keeps the pointer too, and becomes the right button's tool.
    const float zoom = view.GetZoom();
    EXPECT_TRUE(Press('Q'));
    EXPECT_EQ(manager.GetActiveTool(kToolRight), ids::kZoomTool);
    EXPECT_NE(view.GetZoom(), zoom);
    EXPECT_EQ(host.pointerMoved, (POINT{0, 0}));

    // A distance line is drawn downwards and the pointer follows the drag.
    EXPECT_TRUE(Press('S', {20, 20}));
    EXPECT_EQ(manager.GetActiveTool(kToolLeft), ids::kDistanceTool);
    auto& lines = tools::GraphicsOf(*view.CurrentTileAttributes()).measurements;
    // Must be an ASSERT, because the next statement reads lines[0].
    ASSERT_EQ(lines.size(), 1u);
    auto* line = dynamic_cast<tools::CLineTool*>(lines[0].get());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->start.x, line->end.x);
    EXPECT_GT(line->end.y, line->start.y);
    // The pan and zoom presses added nothing, so the total is this one drag: 0 across and 5 down.
    EXPECT_EQ(host.pointerMoved, (POINT{0, 5}));
    EXPECT_TRUE(host.platform.empty());
}

TEST_F(Keys, TheWindowLevelKeyTakesAKeyboardStep) {
    Tool(ids::kWindowLevelTool, kToolMiddle, 'J', 'L', 'I', 'K');
    const float width = view.GetWindowWidth(), centre = view.GetWindowCenter();
    EXPECT_TRUE(Press('L'));
    EXPECT_GT(view.GetWindowWidth(), width);
    // 'L' is the right-hand key, so the width alone changes; the centre must stay exactly equal.
    EXPECT_EQ(view.GetWindowCenter(), centre);
    EXPECT_EQ(host.commands, std::vector<int>{ids::kWindowLevelTool});
}

TEST_F(Keys, CtrlDeleteAndFunctionKeysGoToTheFrameAccelerators) {
    Tool(ids::kPanTool, kToolLeft, 'A', 'D', 0, 0);
    Tool(ids::kZoomTool, kToolLeft, 0, 0, kKeyF2, 0);  // a function key is never a mouse-move key here
    // The frame now claims whatever it is offered, so a true result below proves little; the
    // platform list and the unchanged pan show where the keys went.
    host.platformAnswer = true;
    EXPECT_TRUE(Press(kKeyDelete));
    EXPECT_TRUE(Press(kKeyF2));
    EXPECT_TRUE(Press(kKeyF12));
    // With Ctrl held the pan key is the accelerator's, until Ctrl is released.
    const int panX = view.GetPanX();
    EXPECT_TRUE(Press(kKeyControl));
    EXPECT_TRUE(Press('D'));
    EXPECT_EQ(view.GetPanX(), panX);
    EXPECT_EQ(host.platform, (std::vector<int>{kKeyDelete, kKeyF2, kKeyF12, kKeyControl, 'D'}));
    EXPECT_TRUE(host.commands.empty());
    // Releasing some other key must not clear the Ctrl state.
    keys->OnKeyUp('D');
    EXPECT_TRUE(keys->IsCtrlDown());
    keys->OnKeyUp(kKeyControl);
    EXPECT_TRUE(Press('D'));
    EXPECT_EQ(view.GetPanX(), panX + 5);
}

TEST_F(Keys, KeysOfHiddenOrDisabledButtonsAndKeysWithoutAnImageFallThrough) {
    Tool(ids::kPanTool, kToolLeft, 'A', 'D', 0, 0);
    Tool(ids::kZoomTool, kToolLeft, 'Z', 0, 0, 0);
    bar.HideButton(ids::kPanTool, true);
    bar.ButtonOf(ids::kZoomTool)->enabled = false;
    const int panX = view.GetPanX();
    EXPECT_FALSE(Press('D'));
    EXPECT_FALSE(Press('Z'));
    EXPECT_FALSE(Press('X'));  // no item holds it
    EXPECT_EQ(view.GetPanX(), panX);
    EXPECT_TRUE(host.commands.empty());
    EXPECT_EQ(host.platform, (std::vector<int>{'D', 'Z', 'X'}));
    // Without toolbars the frame decides, and nothing is handed over.
    host.manager = nullptr;
    // Gives the handover a willing taker, so the empty handedTo below shows that the handover was
    // skipped, not that nobody wanted it.
    host.helper = true;
    host.platform.clear();
    EXPECT_FALSE(Press('D'));
    EXPECT_EQ(host.platform, std::vector<int>{'D'});
    EXPECT_TRUE(host.handedTo.empty());
    host.manager = &manager;
    host.helper = false;
    // The view without a current image: the frame decides at once.
    view.DetachSettings();
    // The button is visible again, so the missing image is what keeps 'D' from panning.
    bar.HideButton(ids::kPanTool, false);
    EXPECT_FALSE(Press('D'));
    EXPECT_TRUE(host.commands.empty());
}

TEST_F(Keys, StackScrollKeysPageTheSelectedViewsAndAreAlwaysHandled) {
    Tool(ids::kStackTool, kToolLeft, 0, 0, 0x21, 0x22);
    TestWindow window;
    SeriesView other;
    CSeriesSettings otherSettings(series.get());
    otherSettings.empty = 0;
    otherSettings.selected = 1;
    other.SetSeriesSettings(&otherSettings);
    other.SetTileFormat(1, 2);
    window.views = {&view, &other};
    view.SetSeriesWindow(&window);
    other.SetSeriesWindow(&window);
    // Two tiles make a page of two images, so the six images start pages at 0, 2 and 4.
    view.SetTileFormat(1, 2);

    // Page down: the first selected view that has a page left.
    EXPECT_TRUE(Press(0x22));
    EXPECT_EQ(manager.GetActiveTool(kToolLeft), ids::kStackTool);
    EXPECT_EQ(view.GetCurrentImageIndex(), 2);
    EXPECT_EQ(other.GetCurrentImageIndex(), 0);
    // Page up: the last selected view that is not at its first image.
    view.SetCurrentImageIndex(2), other.SetCurrentImageIndex(4);
    EXPECT_TRUE(Press(0x21));
    // Both views could go back, but the later one in the window's list is taken: 4 becomes 2, and
    // the first view keeps its 2.
    EXPECT_EQ(other.GetCurrentImageIndex(), 2);
    EXPECT_EQ(view.GetCurrentImageIndex(), 2);
    // Every selected view on its last page: nothing moves, the key is still handled.
    view.SetCurrentImageIndex(4), other.SetCurrentImageIndex(4);
    view.SetFirstImageIndex(4), other.SetFirstImageIndex(4);
    EXPECT_TRUE(Press(0x22));
    EXPECT_EQ(view.GetCurrentImageIndex(), 4);
    EXPECT_EQ(other.GetCurrentImageIndex(), 4);
    // A hidden button still pages, without making the tool active again.
    host.commands.clear();
    bar.HideButton(ids::kStackTool, true);
    EXPECT_TRUE(Press(0x21));
    EXPECT_TRUE(host.commands.empty());
    // Both views stood at 4, so again the last one pages back, to 2.
    EXPECT_EQ(other.GetCurrentImageIndex(), 2);
    EXPECT_TRUE(host.platform.empty());
}

TEST_F(Keys, WithoutFocusNothingIsHandledUnlessTheMagnifierIsBoundHere) {
    Tool(ids::kPanTool, kToolLeft, 'A', 'D', 0, 0);
    host.focus = false;
    const int panX = view.GetPanX();
    EXPECT_FALSE(Press('D'));
    EXPECT_EQ(view.GetPanX(), panX);
    // Without focus the key is not even offered to the frame.
    EXPECT_TRUE(host.platform.empty());
    host.magnifier = true;
    EXPECT_TRUE(Press('D'));
    EXPECT_EQ(view.GetPanX(), panX + 5);
}

TEST_F(Keys, ExtraButtonsReachTheirHandlersThenTheViewIsHandedOver) {
    ViewMessage m;
    m.kind = ViewMessage::kXButtonDown;
    m.xButton = 2;
    m.point = {30, 30};
    m.flags = MK_XBUTTON2;
    EXPECT_FALSE(keys->PreTranslate(m));
    // Extra button 2 is kept in slot 4. The false result above means the press was noted but not
    // consumed.
    EXPECT_EQ(input->buttonDown[4], 1u);
    m.kind = ViewMessage::kXButtonUp;
    m.flags = 0;
    EXPECT_FALSE(keys->PreTranslate(m));
    EXPECT_EQ(input->buttonDown[4], 0u);

    // The first taker of the view wins: a volume, then labelling, then template placement.
    struct Case {
        // The first row switches everything on to show the order. The second has a volume
        // interface without volume mode and the third the reverse, so neither alone sends the
        // message to the volume.
        bool volumeMode, volumeInterface, labelling, helper;
        const char* expected;
        bool handled;
    } cases[] = {
        {true, true, true, true, "volume", true},
        {false, true, true, true, "labelling", true},
        {true, false, false, true, "template", false},
        {false, false, false, false, "", false},
    };
    for (const Case& c : cases) {
        host.handedTo.clear();
        settings->volumeMode = c.volumeMode;
        host.volumeInterface = c.volumeInterface, host.labelling = c.labelling, host.helper = c.helper;
        ViewMessage move;
        move.kind = ViewMessage::kMouse;
        EXPECT_EQ(keys->PreTranslate(move), c.handled) << c.expected;
        // An empty record becomes an empty string, which matches the last row, where nobody takes
        // the view.
        EXPECT_EQ(host.handedTo.empty() ? std::string() : host.handedTo[0], c.expected);
    }
}

TEST_F(Keys, AChangedDisplayDepthDropsTheBackBufferOnlyWithAPalette) {
    struct DepthHost : Host {
        bool eight = false;
        bool IsMonitor8Bit() const override { return eight; }
    } depth;
    depth.manager = &manager;
    // A separate keyboard is needed because the host is given at construction. It is built while
    // eight is still false, so setting it afterwards is a change of depth.
    ViewKeyboard k(view, *input, &depth);
    depth.eight = true;
    k.PreTranslate({});
    EXPECT_TRUE(view.GetBackBuffer().HasBitmap());
    ViewEnv().paletteDisplay = true;
    // The depth has not changed again since the first call, so a keyboard that forgot the change
    // while no palette was in use would fail here.
    k.PreTranslate({});
    EXPECT_FALSE(view.GetBackBuffer().HasBitmap());
    EXPECT_TRUE(view.IsDirty());
}

TEST_F(Keys, ReleasingAnArrowEndsTheWindowLevelDragOfAnImage) {
    Tool(ids::kWindowLevelTool, kToolMiddle, kKeyLeft, kKeyRight, kKeyUp, kKeyDown);
    settings->presetCommand = ids::kAutoPreset;
    EXPECT_TRUE(Press(kKeyRight));
    keys->OnKeyUp('A');
    // Neither the drag itself nor the release of an unrelated key clears the preset.
    EXPECT_EQ(settings->presetCommand, ids::kAutoPreset);
    keys->OnKeyUp(kKeyRight);
    EXPECT_EQ(settings->presetCommand, 0);  // the drag's end: no preset any more
}
