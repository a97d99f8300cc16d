/*
 * Checks how a view's window messages and commands are routed: first the lookup table alone, then
 * real dispatch into a SeriesView. The fixture builds a view of eight images in two tiles and
 * joins it to mouse, keyboard and message handlers. A test makes a ViewCall, passes it to
 * DispatchViewMessage and then looks at the return value, the call's result and the state of the
 * view. A return of false means that the platform's own handling still has to run. Commands whose
 * hook is empty lead to a message to the user, which the fixture collects.
 */
#include "ViewFixture.h"
#include "korvia/viewer/view/ViewMessageMap.h"
#include "korvia/viewer/view/ViewSelection.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;

namespace {

// Reports no active tool (-1), no lock and no drawing tool, so a press shows up in the button
// state without starting a tool.
struct NoTools : MouseTools {
    int GetActiveTool(int) const override { return -1; }
    bool IsLockEnabled(int) const override { return false; }
    bool IsDrawingToolOn(int) const override { return false; }
};

// Claims the focus, so that keyboard handling is not held back for lack of it; it has no toolbars
// and swallows commands.
struct FocusedHost : KeyboardHost {
    bool HasFocus() const override { return true; }
    contracts::ToolBarManager* ToolBars() const override { return nullptr; }
    void ExecuteCommand(int) override {}
};

// Members are destroyed in reverse order, so handlers, keys and input go before the view, settings
// and series they were built on.
struct Map : ViewFixture {
    std::unique_ptr<TestSeries> series;
    std::unique_ptr<CSeriesSettings> settings;
    SeriesView view;
    RecordingSurface surface;
    NoTools tools;
    NoPointer pointer;
    FocusedHost host;
    std::unique_ptr<GraphicInput> input;
    std::unique_ptr<ViewKeyboard> keys;
    std::unique_ptr<SeriesViewHandlers> handlers;
    std::vector<std::string> told;

    void SetUp() override {
        ViewFixture::SetUp();
        // The selection hooks are global, so they are reset before and after each test; a test's
        // lambdas capture its locals and must not survive it.
        Selection() = SelectionHooks{};
        series = MakeSeries(8, CSeriesNode::SERIES_DICOM, 32, 32);
        settings = std::make_unique<CSeriesSettings>(series.get());
        settings->empty = 0;
        settings->modality = "CT";
        view.SetSurface(&surface);
        view.SetSeriesSettings(settings.get());
        view.SetTileFormat(1, 2);
        // Two tiles side by side in 64x32 give 32x32 each, the size of the images: x = 10 falls in
        // the first tile and x = 40 in the second.
        view.SetClientSize(64, 32);
        view.MarkDirty();
        ASSERT_TRUE(view.PrepareBackBuffer());
        input = std::make_unique<GraphicInput>(view, &tools, &pointer);
        keys = std::make_unique<ViewKeyboard>(view, *input, &host);
        handlers = std::make_unique<SeriesViewHandlers>(view, *input, *keys);
        handlers->message = [this](const std::string& text, int) { told.push_back(text); };
    }
    void TearDown() override {
        Selection() = SelectionHooks{};
        ViewFixture::TearDown();
    }
    ViewCall Call(unsigned message, int wParam = 0) {
        ViewCall c;
        c.message = message;
        c.wParam = wParam;
        c.point = {10, 10};
        return c;
    }
};

}  // namespace

TEST(MessageMapTable, EveryMessageAndCommandRangeFindsItsHandlerAndNothingElseDoes) {
    struct Row {
        unsigned message;
        int id;
        const char* handler;  // null: the platform's default handling
    } rows[] = {
        {kMsgLButtonDown, 0, "OnLButtonDown"},      {kMsgLButtonUp, 0, "OnLButtonUp"},
        {kMsgLButtonDblClk, 0, "OnLButtonDblClk"},  {kMsgMButtonDown, 0, "OnMButtonDown"},
        {kMsgMButtonUp, 0, "OnMButtonUp"},          {kMsgDestroy, 0, "OnDestroy"},
        {kMsgMouseMove, 0, "OnMouseMove"},          {kMsgRButtonDown, 0, "OnRButtonDown"},
        {kMsgRButtonUp, 0, "OnRButtonUp"},          {kMsgVScroll, 0, "OnVScroll"},
        {kMsgKeyUp, 0x11, "OnKeyUp"},               {kMsgEraseBackground, 0, "OnEraseBkgnd"},
        {kMsgSize, 0, "OnSize"},                    {kMsgRButtonDblClk, 0, "OnRButtonDblClk"},
        {kMsgMouseWheel, 0, "OnMouseWheel"},        {kMsgTimer, 101, "OnTimer"},
        {kMsgSetCursor, 0, "OnSetCursor"},          {kMsgParentNotify, 0, "OnParentNotify"},
        {kMsgRedraw, 1, "OnRedraw"},
        {kMsgCommand, 57607, "OnFilePrint"},        {kMsgCommand, 57608, "OnFilePrint"},
        {kMsgCommand, 57609, "OnFilePrintPreview"}, {kMsgCommand, 8999, nullptr},
        {kMsgCommand, 9000, "OnSelectSeries"},      {kMsgCommand, 9997, "OnSelectSeries"},
        {kMsgCommand, 9998, "OnCloseMenu"},         {kMsgCommand, 9999, "OnTooManySeries"},
        {kMsgCommand, 260, nullptr},                {kMsgCommand, 261, "OnRelatedStudy"},
        {kMsgCommand, 311, "OnRelatedStudy"},       {kMsgCommand, 312, nullptr},
        {kMsgCommand, 10004, "OnSaveKeyImages"},    {kMsgCommand, 10005, "OnDeleteKeyImage"},
        {kMsgCommand, 417, "OnGraphicMove"},        {kMsgCommand, 418, "OnGraphicMoveAll"},
        {kMsgCommand, 419, "OnGraphicCopy"},        {kMsgCommand, 420, "OnGraphicCopyToAllImages"},
        {kMsgCommand, 421, "OnGraphicDelete"},      {kMsgCommand, 422, "OnGraphicDeleteAll"},
        {kMsgCommand, 8996, "OnThumbnailPanel"},    {kMsgCommand, 6352, nullptr},
        // Key presses and the extra buttons are the pre-translation's.
        {0x0100, 0x2E, nullptr},                    {0x020B, 0, nullptr},
        {0x020C, 0, nullptr},
    };
    for (const Row& r : rows) {
        // The rows test both ends of the id ranges: 9000 and 9997 select a series while 8999 does
        // not, and 261 and 311 mean a related study while 260 and 312 find nothing.
        const MessageMapEntry* e = FindMessageEntry(r.message, r.id);
        if (!r.handler) {
            EXPECT_EQ(e, nullptr) << std::hex << r.message << " " << std::dec << r.id;
        } else {
            // ASSERT, because the next line reads through the pointer.
            ASSERT_NE(e, nullptr) << std::hex << r.message << " " << std::dec << r.id;
            EXPECT_STREQ(e->handler, r.handler);
        }
    }
}

TEST_F(Map, MessagesReachTheViewAndTheDefaultOnesAreLeftToThePlatform) {
    // A press reaches the mouse handling, a release ends it.
    ViewCall down = Call(kMsgLButtonDown);
    EXPECT_TRUE(DispatchViewMessage(*handlers, down));
    EXPECT_EQ(input->buttonDown[0], 1u);
    ViewCall up = Call(kMsgLButtonUp);
    EXPECT_TRUE(DispatchViewMessage(*handlers, up));
    EXPECT_EQ(input->buttonDown[0], 0u);
    // The scroll bar steps a line and a page.
    ViewCall line = Call(kMsgVScroll, kScrollLineDown);
    DispatchViewMessage(*handlers, line);
    EXPECT_EQ(view.GetFirstImageIndex(), 1);
    ViewCall page = Call(kMsgVScroll, kScrollPageDown);
    DispatchViewMessage(*handlers, page);
    // A line moved by one image, 0 to 1; a page moves by the two tiles on show, 1 to 3.
    EXPECT_EQ(view.GetFirstImageIndex(), 3);
    // The background is never erased: handled, result 1, nothing invalidated.
    const int invalidations = surface.invalidations;
    ViewCall erase = Call(kMsgEraseBackground);
    EXPECT_TRUE(DispatchViewMessage(*handlers, erase));
    EXPECT_EQ(erase.result, 1);
    EXPECT_EQ(surface.invalidations, invalidations);
    // Size marks the view dirty and goes on to the platform.
    view.PrepareBackBuffer();
    // Preparing the buffer has cleared the dirty flag; without that the check after the size
    // message would prove nothing.
    ASSERT_FALSE(view.IsDirty());
    ViewCall size = Call(kMsgSize);
    EXPECT_FALSE(DispatchViewMessage(*handlers, size));
    EXPECT_TRUE(view.IsDirty());
    // The private redraw message: dirty only with a non-zero wParam, always invalidated, result 1.
    view.PrepareBackBuffer();
    ViewCall redraw = Call(kMsgRedraw, 0);
    EXPECT_TRUE(DispatchViewMessage(*handlers, redraw));
    EXPECT_FALSE(view.IsDirty());
    EXPECT_EQ(redraw.result, 1);
    // A fresh call, since the first one already carries a result of 1.
    redraw = Call(kMsgRedraw, 1);
    DispatchViewMessage(*handlers, redraw);
    EXPECT_TRUE(view.IsDirty());
    // A right double click, destroy and parent notices: the platform's own handling only.
    for (unsigned m : {kMsgRButtonDblClk, kMsgDestroy, kMsgParentNotify, kMsgSetCursor}) {
        ViewCall c = Call(m);
        EXPECT_FALSE(DispatchViewMessage(*handlers, c)) << std::hex << m;
    }
    // The right double click must not have left a button marked as pressed.
    EXPECT_EQ(input->buttonDown[1], 0u);
}

TEST_F(Map, ALeftDoubleClickZoomsTheTileOrTogglesTheExplodedSelection) {
    ViewCall c = Call(kMsgLButtonDblClk);
    c.point = {40, 10};  // the second tile
    EXPECT_TRUE(DispatchViewMessage(*handlers, c));
    // The click lands in the second tile, so the single tile that remains shows image 1.
    EXPECT_EQ(view.GetTileCount(), 1);
    EXPECT_EQ(view.GetCurrentImageIndex(), 1);
    // Several series selected, or the selection exploded: the window toggles its exploded
    // selection, the tile zoom stays as it is and the platform's handling follows.
    int toggled = 0;
    bool explodes = true;
    handlers->selectionExplodes = [&] { return explodes; };
    handlers->toggleExplodedSelection = [&] { ++toggled; };
    // False although the toggle ran: the platform's handling is still wanted, unlike after the
    // tile zoom above, which returned true.
    EXPECT_FALSE(DispatchViewMessage(*handlers, c));
    EXPECT_EQ(toggled, 1);
    EXPECT_EQ(view.GetTileCount(), 1);
    // One series and no explode: the tile zoom again, back to the grid.
    explodes = false;
    // The view is still zoomed to one tile, so this second tile zoom restores the two.
    DispatchViewMessage(*handlers, c);
    EXPECT_EQ(toggled, 1);
    EXPECT_EQ(view.GetTileCount(), 2);
    // Nobody to toggle: said so, no zoom.
    explodes = true;
    handlers->toggleExplodedSelection = nullptr;
    DispatchViewMessage(*handlers, c);
    EXPECT_EQ(told, std::vector<std::string>{"Exploding the selected series is not available."});
    EXPECT_EQ(view.GetTileCount(), 2);
}

TEST_F(Map, CommandsOfPartsNotHereSayTheyAreNotAvailableAndOthersReachTheirHooks) {
    TestWindow window;
    window.views = {&view};
    view.SetSeriesWindow(&window);
    // No hook is set yet, so each command is handled, returning true, and leaves one message in
    // told, in the order of the ids.
    for (int id : {57607, 57609, 10004, 10005, 8996, 261}) {
        ViewCall c = Call(kMsgCommand, id);
        EXPECT_TRUE(DispatchViewMessage(*handlers, c)) << id;
    }
    EXPECT_EQ(told, (std::vector<std::string>{"Printing is not available.", "Print preview is not available.",
                                              "Saving key images is not available.",
                                              "Deleting a key image is not available.",
                                              "The thumbnail panel is not available.",
                                              "Retrieving a related study is not available."}));
    std::vector<std::pair<bool, bool>> prints;
    handlers->print = [&](bool preview, bool direct) { prints.emplace_back(preview, direct); };
    for (int id : {57607, 57608, 57609}) {
        ViewCall c = Call(kMsgCommand, id);
        DispatchViewMessage(*handlers, c);
    }
    // The pairs are preview and direct: 57607 sets neither, 57608 prints directly and 57609 asks
    // for the preview.
    EXPECT_EQ(prints, (std::vector<std::pair<bool, bool>>{{false, false}, {false, true}, {true, false}}));
    // A related study only from an open view menu.
    bool menuOpen = false;
    std::vector<int> requested;
    // Reports whether the menu was open and closes it in the same step. The first call finds it
    // closed and requests nothing; the second finds it open and passes on id 300.
    handlers->closeViewMenu = [&] { return std::exchange(menuOpen, false); };
    handlers->requestRelatedStudy = [&](int id) { requested.push_back(id); };
    ViewCall related = Call(kMsgCommand, 300);
    DispatchViewMessage(*handlers, related);
    menuOpen = true;
    DispatchViewMessage(*handlers, related);
    EXPECT_EQ(requested, std::vector<int>{300});
    EXPECT_FALSE(menuOpen);
    // A series entry of the context menu reaches the series selection.
    int asked = -1;
    // The comma expression notes the index and then returns no series; the index is all that
    // matters here.
    Selection().menuSeries = [&](int index) -> std::optional<MenuSeries> { return asked = index, std::nullopt; };
    ViewCall pick = Call(kMsgCommand, 9123);
    DispatchViewMessage(*handlers, pick);
    // The first id of the range is taken off: 9123 - 9000 = 123.
    EXPECT_EQ(asked, 123);
    // Emptied so that the count below covers the too-many message alone.
    told.clear();
    ViewCall tooMany = Call(kMsgCommand, 9999);
    DispatchViewMessage(*handlers, tooMany);
    EXPECT_EQ(told.size(), 1u);
}
