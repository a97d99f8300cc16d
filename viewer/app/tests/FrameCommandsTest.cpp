// The frame's command table over a real series window model: which views a command reaches and
// in what order, what a blank or missing window does, the commands a view's own map takes, the
// states menus and buttons show, and the menus as the user sees them.
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "FrameCommands.h"
#include "TwoVoiCurves.h"
#include "ViewFixture.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/tools/Graphic.h"
#include "korvia/graycurves/GrayscalePipeline.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using korvia::viewer::app::CommandState;
using korvia::viewer::app::FrameCommands;
using korvia::viewer::app::FrameCommandHooks;
using korvia::viewer::app::Menu;
using korvia::viewer::app::MenuItem;

namespace {

struct CommandsFixture : test::ViewFixture {
    window::SeriesWindowHost host;
    std::unique_ptr<window::SeriesWindow> win;
    bool active = true;
    std::vector<std::pair<int, int>> viewCalls;  // (view index, command) the panes were handed
    std::vector<SeriesView*> infoShown;
    std::unique_ptr<FrameCommands> commands;

    void SetUp() override {
        ViewFixture::SetUp();
        study->SetVisible(true);
        win = std::make_unique<window::SeriesWindow>(&tree, nullptr, &host, 5);
        win->SetClientSize(800, 600);
        FrameCommandHooks h;
        h.activeWindow = [this] { return active ? win.get() : nullptr; };
        h.windows = [this] { return std::vector<window::SeriesWindow*>{win.get()}; };
        h.viewCommand = [this](window::SeriesWindow&, int view, std::uint16_t command) {
            viewCalls.emplace_back(view, command);
            return true;
        };
        h.showStudyInfo = [this](SeriesView& v) { infoShown.push_back(&v); };
        commands = std::make_unique<FrameCommands>(std::move(h));
    }
    void TearDown() override {
        win.reset();
        tools::Tools().crossingAngles = false;  // the process's drawing setting
        ViewFixture::TearDown();
    }
    // Three panes showing a series of two images each; the window is no longer blank.
    void Fill() {
        win->SetSeriesFormat(1, 3);
        for (int i = 0; i < 3; ++i) win->ShowSeriesInFirstEmptyPane(AddCtSeries("1.2.3." + std::to_string(10 + i), 2));
        win->LeaveBlank();
        for (int i = 0; i < 3; ++i) win->GetViewAt(0, i)->SetClientSize(100, 100);
    }
    SeriesView& V(int i) { return *win->GetViewAt(0, i); }
    void Select(std::initializer_list<int> panes) {
        for (int i = 0; i < 3; ++i) V(i).SetSelected(std::find(panes.begin(), panes.end(), i) != panes.end());
    }
};

TEST_F(CommandsFixture, AViewCommandReachesEverySelectedViewAndNoOther) {
    Fill();
    Select({0, 2});
    EXPECT_TRUE(commands->Execute(6306));  // flip horizontal
    EXPECT_EQ(V(0).GetFlipHorizontal(), -1);
    EXPECT_EQ(V(1).GetFlipHorizontal(), 1);
    EXPECT_EQ(V(2).GetFlipHorizontal(), -1);
    EXPECT_TRUE(commands->Execute(6332));  // invert
    EXPECT_TRUE(V(0).IsInverted());
    EXPECT_FALSE(V(1).IsInverted());
    EXPECT_TRUE(V(2).IsInverted());
    EXPECT_TRUE(commands->Execute(6330));  // reset: the flips go, the inversion stays
    EXPECT_EQ(V(0).GetFlipHorizontal(), 1);
    EXPECT_TRUE(V(0).IsInverted());

    // Study information opens for each selected view, in index order.
    EXPECT_TRUE(commands->Execute(6336));
    EXPECT_EQ(infoShown, (std::vector<SeriesView*>{&V(0), &V(2)}));
}

// Rotate Right turns the picture a quarter clockwise and Rotate Left back, after flips too: where
// the image's top-left pixel lands on the screen and the letters at the edges both say so.
TEST_F(CommandsFixture, RotationsTurnThePictureTheirWayWhateverFlipsCameBefore) {
    Fill();
    Select({0});
    const std::uint16_t right = 6313, left = 6316, flipH = 6306, flipV = 6305, reset = 6330;
    enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };
    const struct Case {
        std::vector<std::uint16_t> commands;
        Corner corner;                       // where the image's top-left pixel is shown
        std::array<std::string, 4> letters;  // left, top, right, bottom
    } cases[] = {
        {{right}, TopRight, {"P", "R", "A", "L"}},
        {{right, right}, BottomRight, {"L", "P", "R", "A"}},
        {{left}, BottomLeft, {"A", "L", "P", "R"}},
        {{right, left}, TopLeft, {"R", "A", "L", "P"}},
        {{flipH, right}, BottomRight, {"P", "L", "A", "R"}},
        {{flipH, left}, TopLeft, {"A", "R", "P", "L"}},
        {{flipV, right}, TopLeft, {"A", "R", "P", "L"}},
        {{right, flipH}, TopLeft, {"A", "R", "P", "L"}},
        {{right, flipV}, BottomRight, {"P", "L", "A", "R"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "commands " << ::testing::PrintToString(c.commands));
        ASSERT_TRUE(commands->Execute(reset));
        for (std::uint16_t command : c.commands) ASSERT_TRUE(commands->Execute(command));
        SeriesView& v = V(0);
        CImage* image = v.GetImage(0);
        ASSERT_NE(image, nullptr);
        CTransform t;
        t.Set(0, 0, 16, 16, 0, 0, 100, 100, 1.0f, 0, 0, v.GetFlipHorizontal(), v.GetFlipVertical(), v.GetTranspose(),
              image, 1);
        const POINT p = t.ImageToScreen(0, 0);
        const Corner shown = p.y < 50 ? (p.x < 50 ? TopLeft : TopRight) : (p.x < 50 ? BottomLeft : BottomRight);
        EXPECT_EQ(shown, c.corner) << p.x << "," << p.y;
        std::array<std::string, 4> letters;
        image->GetOrientationLabel(v.GetFlipHorizontal(), v.GetFlipVertical(), v.GetTranspose(), letters);
        EXPECT_EQ(letters, c.letters);
    }
}

TEST_F(CommandsFixture, ABlankOrMissingWindowTakesTheCommandButChangesNothing) {
    Fill();
    Select({0});
    win->SetBlank(true);
    EXPECT_TRUE(commands->Execute(6306));
    EXPECT_EQ(V(0).GetFlipHorizontal(), 1);
    EXPECT_FALSE(commands->State(6306).enabled);
    win->SetBlank(false);
    active = false;
    EXPECT_TRUE(commands->Execute(6306));
    EXPECT_EQ(V(0).GetFlipHorizontal(), 1);
    EXPECT_FALSE(commands->State(6306).enabled);
    active = true;
    EXPECT_TRUE(commands->State(6306).enabled);
}

TEST_F(CommandsFixture, ACommandWithoutAFrameEntryGoesToTheFirstSelectedView) {
    Fill();
    Select({1, 2});
    // printing is the view's own command: the window's first selected view takes it
    EXPECT_TRUE(commands->Execute(57607));
    EXPECT_EQ(viewCalls, (std::vector<std::pair<int, int>>{{1, 57607}}));
    // a frame entry never reaches the views' map
    viewCalls.clear();
    EXPECT_TRUE(commands->Execute(6305));
    EXPECT_TRUE(viewCalls.empty());
    // nobody handles it: refused, not swallowed
    EXPECT_FALSE(commands->Execute(57601));
    EXPECT_FALSE(commands->Execute(6335));
    EXPECT_TRUE(viewCalls.empty());
}

TEST_F(CommandsFixture, ScrollPresetAndStepCommandsMoveTheViews) {
    Fill();
    Select({0});
    V(0).SetTileFormat(1, 1);
    EXPECT_TRUE(commands->Execute(6354));  // last image
    EXPECT_EQ(V(0).GetCurrentImageIndex(), 1);
    EXPECT_TRUE(commands->Execute(6353));  // first image
    EXPECT_EQ(V(0).GetCurrentImageIndex(), 0);
    const float width = V(0).GetWindowWidth();
    EXPECT_TRUE(commands->Execute(6347));  // window width one step up
    EXPECT_GT(V(0).GetWindowWidth(), width);
    EXPECT_TRUE(commands->Execute(6128));  // zoom 2
    EXPECT_FLOAT_EQ(V(0).GetZoom(), 2.0f);
    EXPECT_EQ(V(0).GetZoomMode(), 0);
    EXPECT_TRUE(commands->Execute(8773));  // automatic window/level on F2
    EXPECT_TRUE(commands->State(8773).enabled);
}

TEST_F(CommandsFixture, AnImageOrderIsTheSelectedViewsAndShownChosenForOneView) {
    Fill();
    Select({1});
    EXPECT_TRUE(commands->Execute(8120));  // content time
    EXPECT_EQ(V(1).GetSeriesSettings()->imageOrderCommand, 8120);
    EXPECT_EQ(V(0).GetSeriesSettings()->imageOrderCommand, 8116);
    EXPECT_TRUE(commands->State(8120).checked);
    EXPECT_FALSE(commands->State(8116).checked);
    Select({0, 1});
    EXPECT_TRUE(commands->State(8120).enabled);
    EXPECT_FALSE(commands->State(8120).checked);
}

TEST_F(CommandsFixture, StatesFollowTheWindowAndTheCommandsWithoutAHandlerStayDisabled) {
    EXPECT_FALSE(commands->State(6306).enabled) << "no series shown yet";
    Fill();
    Select({0});
    // the toolbar item says enabled and checked; a command nobody handles stays disabled
    for (std::uint16_t unbuilt : {std::uint16_t{57601}, std::uint16_t{6335}, std::uint16_t{6312}, std::uint16_t{8103},
                                  std::uint16_t{8400}, std::uint16_t{6395}}) {
        EXPECT_FALSE(commands->HasHandler(unbuilt)) << unbuilt;
        EXPECT_EQ(commands->State(unbuilt, 3), CommandState{}) << unbuilt;
    }
    EXPECT_EQ(commands->State(6306, 1), (CommandState{true, false}));
    EXPECT_EQ(commands->State(6329, 3), (CommandState{true, true})) << "a checked tool of a non-blank window";
    EXPECT_EQ(commands->State(6444, 1), (CommandState{true, false})) << "the MPR line on a plain view";
    // invert shows the first selected view's inversion
    commands->Execute(6332);
    EXPECT_TRUE(commands->State(6332).checked);
    // the reports need the site's HIS/RIS library
    EXPECT_FALSE(commands->State(6408).enabled);
    // next and previous page: a single view with images beyond its tiles
    V(0).SetTileFormat(1, 1);
    EXPECT_TRUE(commands->State(6318).enabled);
    EXPECT_FALSE(commands->State(6319).enabled);
    Select({0, 1});
    EXPECT_FALSE(commands->State(6318).enabled);
    // logged out: nothing of the tool range
    commands->Hooks().loggedIn = [] { return false; };
    EXPECT_FALSE(commands->State(6306, 1).enabled);
}

TEST_F(CommandsFixture, EveryCommandWithAHandlerIsTakenWithAWindowOpen) {
    Fill();
    Select({0});
    for (int c = 1; c < 65536; ++c) {
        const auto command = static_cast<std::uint16_t>(c);
        if (!commands->HasHandler(command)) continue;
        // the study steps need the study manager; without it the command is still taken
        EXPECT_TRUE(commands->Execute(command)) << command;
    }
}

TEST_F(CommandsFixture, TheWindowFunctionTakesOnlyItsThreeModes) {
    Fill();
    EXPECT_TRUE(commands->Execute(8101));
    EXPECT_EQ(commands->WindowFunction(), 1);
    EXPECT_TRUE(commands->State(8101).checked);
    EXPECT_FALSE(commands->SetWindowFunction(3));
    EXPECT_EQ(commands->WindowFunction(), 1);
    EXPECT_FALSE(commands->HasHandler(8105));
}

TEST(FrameMenus, PopupsOfOneNameAreOneAndACommandOpensItsPopup) {
    auto entry = [](const char* text, std::uint16_t id) { return MenuItem{text, id, false, true, nullptr}; };
    auto popup = [](const char* text, std::vector<MenuItem> items) {
        auto m = std::make_shared<Menu>();
        m->items = std::move(items);
        return MenuItem{text, 0, false, true, m};
    };
    Menu menu;
    menu.items.push_back(popup("&View", {entry("&Find Studies", 6301)}));
    menu.items.push_back(popup("&Tools", {entry("Select\tLBtn", 6329), popup("Select ", {entry("Series Mode 1", 8116)}),
                                           entry("Pan", 6307)}));
    menu.items.push_back(popup("&View ", {entry("Flip Horizontal", 6306)}));
    const Menu shown = app::MenuForDisplay(menu);
    ASSERT_EQ(shown.items.size(), 2u);
    const Menu& view = *shown.items[0].popup;
    ASSERT_EQ(view.items.size(), 3u);
    EXPECT_EQ(view.items[0].command, 6301);
    EXPECT_TRUE(view.items[1].separator);
    EXPECT_EQ(view.items[2].command, 6306);
    const Menu& tools = *shown.items[1].popup;
    ASSERT_EQ(tools.items.size(), 2u) << "Select once, then Pan";
    ASSERT_TRUE(tools.items[0].popup);
    EXPECT_EQ(tools.items[0].popup->items[0].command, 6329);
    EXPECT_TRUE(tools.items[0].popup->items[1].separator);
    EXPECT_EQ(tools.items[0].popup->items[2].command, 8116);
    EXPECT_EQ(tools.items[1].command, 6307);
    // the model itself is left as the toolbar code made it
    EXPECT_EQ(menu.items.size(), 3u);
    EXPECT_EQ(menu.items[1].popup->items.size(), 3u);
}

}  // namespace

namespace {

// A window whose graphics deletion is refused for one view, as a user answering No would.
struct RefusingHost : window::SeriesWindowHost {
    SeriesView* refused = nullptr;
    std::vector<SeriesView*> asked;
    std::vector<bool> sharedAnswer;
    bool DeleteAllGraphics(SeriesView& view, bool& noPrompt) override {
        asked.push_back(&view);
        sharedAnswer.push_back(noPrompt);
        noPrompt = true;  // "yes to all"
        return &view != refused;
    }
};

}  // namespace

TEST_F(CommandsFixture, DeleteAllGraphicsAsksTheSelectedViewsWithOneAnswerUntilOneRefuses) {
    RefusingHost refusingHost;
    RefusingHost* refusing = &refusingHost;
    win = std::make_unique<window::SeriesWindow>(&tree, nullptr, refusing, 5);
    win->SetClientSize(800, 600);
    Fill();
    Select({0, 1, 2});
    refusing->refused = &V(1);
    EXPECT_TRUE(commands->State(6334).enabled);
    EXPECT_TRUE(commands->Execute(6334));
    EXPECT_EQ(refusing->asked, (std::vector<SeriesView*>{&V(0), &V(1)})) << "the refusal ends the command";
    EXPECT_EQ(refusing->sharedAnswer, (std::vector<bool>{false, true}));
    win->SetBlank(true);
    EXPECT_FALSE(commands->State(6334).enabled);
    win.reset();  // before its host
}

TEST_F(CommandsFixture, TheCrossingAnglesFlagTogglesWithoutAWindowAndShowsOnlyWithAFlatView) {
    active = false;
    EXPECT_TRUE(commands->Execute(6419));
    EXPECT_TRUE(tools::Tools().crossingAngles);
    EXPECT_EQ(commands->State(6419), CommandState{}) << "nothing to draw in: off";
    EXPECT_FALSE(tools::Tools().crossingAngles);
    active = true;
    Fill();
    Select({0});
    EXPECT_EQ(commands->State(6419), (CommandState{true, false}));
    EXPECT_TRUE(commands->Execute(6419));
    EXPECT_EQ(commands->State(6419), (CommandState{true, true}));
    Select({});
    EXPECT_EQ(commands->State(6419), CommandState{}) << "no view selected";
}

TEST_F(CommandsFixture, ACurveOfTheFirstSelectedViewsImageIsChosenByItsPlaceInTheList) {
    korvia::test::WriteTwoVoiCurves(root.path());
    if (HasFatalFailure()) return;
    Fill();
    Select({1, 2});
    CImage* image = V(1).GetTileImage(V(1).GetCurrentTileRow(), V(1).GetCurrentTileColumn());
    ASSERT_TRUE(image);
    const std::vector<std::string> names = commands->CurveNames();
    ASSERT_GE(names.size(), 2u);
    image->windowWidth = 400;  // the window the image has now
    image->windowCentre = 40;
    const float width = image->windowWidth;
    const std::uint16_t second = static_cast<std::uint16_t>(8122 + 1);
    EXPECT_TRUE(commands->State(second).enabled);
    EXPECT_FALSE(commands->State(static_cast<std::uint16_t>(8122 + names.size())).enabled) << "beyond the list";
    EXPECT_TRUE(commands->Execute(second));
    ASSERT_TRUE(image->GetGrayscalePipeline());
    EXPECT_EQ(image->GetGrayscalePipeline()->GetName(LUT_VOI), names[1]);
    EXPECT_FLOAT_EQ(image->windowWidth, width) << "the image keeps its window";
    EXPECT_FLOAT_EQ(V(1).GetWindowWidth(), width) << "the view takes it over";
    EXPECT_FLOAT_EQ(V(1).GetWindowCenter(), 40);
    // a number beyond the list changes nothing; the second selected view is not touched
    EXPECT_TRUE(commands->Execute(static_cast<std::uint16_t>(8122 + names.size())));
    EXPECT_EQ(image->GetGrayscalePipeline()->GetName(LUT_VOI), names[1]);
    CImage* other = V(2).GetTileImage(V(2).GetCurrentTileRow(), V(2).GetCurrentTileColumn());
    EXPECT_TRUE(!other->GetGrayscalePipeline() || other->GetGrayscalePipeline()->GetName(LUT_VOI) != names[1]);
    CImage::ResetGreyscaleConfiguration();
}
