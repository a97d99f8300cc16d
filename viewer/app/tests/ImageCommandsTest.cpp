// The frame's image commands over a real series window model: Delete takes the selected graphics
// first and the series after, and stops at an MPR line that stays; the custom window/level and
// zoom dialogs write into the selected views only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QSpinBox>

#include <fstream>

#include "CustomDialogs.h"
#include "LayoutPage.h"
#include "GridSpin.h"
#include "PageLayoutDialog.h"
#include "SubtractionDialog.h"
#include "WireSplitSeries.h"
#include "WireSubtraction.h"
#include "WireVideoExport.h"
#include "korvia/test/Tools.h"
#include "ViewFixture.h"
#include "WireFiles.h"
#include "WireImageCommands.h"
#include "korvia/viewer/kit/qt/NumEdit.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/LineTool.h"
#include "korvia/viewer/tools/MprLine.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/window/SeriesWindow.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;

namespace {

struct ImageCommands : test::ViewFixture {
    window::SeriesWindowHost host;
    std::unique_ptr<window::SeriesWindow> win;
    std::vector<std::unique_ptr<GraphicInput>> inputs;
    // Owned here because the test that creates it does not add it to the study.
    std::unique_ptr<CSeriesNode> orphan;  // an MPR line's series, not among the study's

    void SetUp() override {
        // The base fixture goes first: the tree, the study and AddCtSeries used below come from
        // it.
        ViewFixture::SetUp();
        study->SetVisible(true);
        win = std::make_unique<window::SeriesWindow>(&tree, nullptr, &host, 5);
        win->SetClientSize(800, 600);
        // The panes must exist before the series are shown. Each series takes the first empty
        // pane, so series i lands in pane i, and V(i) relies on that.
        win->SetSeriesFormat(1, 3);
        for (int i = 0; i < 3; ++i) {
            win->ShowSeriesInFirstEmptyPane(AddCtSeries("1.2.3." + std::to_string(10 + i), 2));
            V(i).SetClientSize(100, 100);
            inputs.push_back(std::make_unique<GraphicInput>(V(i), nullptr, nullptr));
        }
        win->LeaveBlank();
    }
    void TearDown() override {
        // The inputs were built on the window's views, so they go before the window does.
        inputs.clear();
        win.reset();
        // The MPR environment is shared by the whole process; without this reset one test's answer
        // to the question would still be in place for the next test.
        MprEnv() = MprEnvironment{};
        ViewFixture::TearDown();
    }
    // The view is dereferenced unchecked, so i must be a column of the window's present format.
    SeriesView& V(int i) { return *win->GetViewAt(0, i); }
    // A selection lives in two places, the view's own flag and the window's list of settings, and
    // both are set here so that they agree. The list is in pane order whatever the order of the
    // arguments.
    void Select(std::initializer_list<int> panes) {
        win->Selection().clear();
        for (int i = 0; i < 3; ++i) {
            const bool on = std::find(panes.begin(), panes.end(), i) != panes.end();
            V(i).SetSelected(on);
            if (on) win->Selection().push_back(V(i).GetSeriesSettings());
        }
    }
    // A graphic on the view's current image.
    tools::InteractiveGraphic* Draw(int view, std::unique_ptr<tools::InteractiveGraphic> g, bool selected) {
        // Set before the move below, which leaves g empty. The image's graphics own the graphic
        // from then on, and the returned pointer is borrowed.
        g->selected = selected;
        return tools::GraphicsOf(*V(view).GetImageAttributes(V(view).GetCurrentImageIndex())).Add(std::move(g));
    }
    // Takes the settings and not the view, because a view may have lost its series by the time the
    // count is wanted. An image without graphics counts as 0.
    std::size_t Measurements(CSeriesSettings* settings, int image) {
        const tools::ImageGraphics* g = tools::FindGraphics(settings->GetImageAttributes(image));
        return g ? g->measurements.size() : 0;
    }
};

TEST_F(ImageCommands, DeleteTakesTheSelectedGraphicFirstAndTheSeriesOnTheNextPress) {
    Select({0, 1});
    Draw(0, std::make_unique<tools::CLineTool>(nullptr), true);
    Draw(0, std::make_unique<tools::CLineTool>(nullptr), false);
    // Series, settings and image index are taken before the command, since a view whose series is
    // deleted can no longer give them.
    CSeriesNode* first = V(0).GetSeries();
    CSeriesSettings* firstSettings = V(0).GetSeriesSettings();
    const int firstImage = V(0).GetCurrentImageIndex();
    CSeriesSettings* secondSettings = V(1).GetSeriesSettings();

    // View 0 holds two lines, one of them selected: that line goes, 1 remains and the series
    // stays. View 1 holds no graphic, so the same press takes its series and drops its settings
    // from the window's selection.
    app::DeleteFromSelectedViews(win.get());
    EXPECT_EQ(V(0).GetSeries(), first) << "a view that lost a graphic keeps its series";
    EXPECT_EQ(Measurements(firstSettings, firstImage), 1u) << "only the selected graphic went";
    EXPECT_EQ(V(1).GetSeries(), nullptr) << "nothing selected in view 1: its series left it";
    EXPECT_NE(V(2).GetSeries(), nullptr) << "an unselected view is left alone";
    EXPECT_EQ(std::count(win->Selection().begin(), win->Selection().end(), secondSettings), 0);
    EXPECT_EQ(std::count(win->Selection().begin(), win->Selection().end(), firstSettings), 1);

    // Pressed again with nothing selected in it, view 0 loses its series too.
    app::DeleteFromSelectedViews(win.get());
    EXPECT_EQ(V(0).GetSeries(), nullptr);
    EXPECT_TRUE(win->Selection().empty());
    EXPECT_NE(V(2).GetSeries(), nullptr);
}

TEST_F(ImageCommands, ASelectedMprLineThatStaysStopsDeleteAtItsView) {
    Select({0, 1});
    orphan.reset(study->CreateNewSeries(CSeriesNode::SERIES_DICOM, "9.9"));
    auto line = std::make_unique<tools::CMPRTool>(nullptr);
    // The line keeps a plain pointer, so the series stays owned by the fixture and outlives the
    // graphic.
    line->mprSeries = orphan.get();
    Draw(0, std::move(line), true);
    // the user cancels the question whether to keep the line's series
    MprEnv().ask = [](const std::string&) { return kAnswerCancel; };
    CSeriesNode* first = V(0).GetSeries();
    CSeriesNode* second = V(1).GetSeries();
    app::DeleteFromSelectedViews(win.get());
    EXPECT_EQ(V(0).GetSeries(), first);
    EXPECT_EQ(V(1).GetSeries(), second) << "the views after the stop are not reached";
    EXPECT_EQ(Measurements(V(0).GetSeriesSettings(), V(0).GetCurrentImageIndex()), 1u);
}

TEST_F(ImageCommands, DeleteInABlankOrMissingWindowDoesNothing) {
    Select({0});
    // The selection stays as it was, so the blank state alone is what keeps the series in its
    // view. Below, a null window must be accepted too.
    win->SetBlank(true);
    app::DeleteFromSelectedViews(win.get());
    EXPECT_NE(V(0).GetSeries(), nullptr);
    app::DeleteFromSelectedViews(nullptr);
}

// Mark as Read asks for exactly one selected view whose image the local database holds (the index
// itself is the program test's).
TEST_F(ImageCommands, MarkAsReadIsOfferedForOneSelectedViewOfTheLocalDatabase) {
    source.identifier = dsx_source::kLocalDatabase;
    struct Case {
        std::initializer_list<int> selected;
        bool blank;
        bool expected;
    } cases[] = {{{1}, false, true}, {{0, 1}, false, false}, {{}, false, false}, {{1}, true, false}};
    // One selected view is offered, two or none are not, and one in a blank window is not. Each
    // case sets both the selection and the blank state, so nothing carries over from the case
    // before.
    for (const Case& c : cases) {
        Select(c.selected);
        win->SetBlank(c.blank);
        EXPECT_EQ(app::CanMarkStudyRead(win.get()), c.expected) << c.selected.size() << " selected, blank " << c.blank;
    }
    win->SetBlank(false);
    Select({1});
    // Selection and images are unchanged; the source's identifier alone turns the answer.
    source.identifier = "{F0000000-0000-4000-8000-00000000FA4E}";
    EXPECT_FALSE(app::CanMarkStudyRead(win.get())) << "an image of another source";
    EXPECT_FALSE(app::CanMarkStudyRead(nullptr));
}

// Burn to Disc is offered while some selected view of a shown window is on an image of the local
// database; which images go is the program test's.
TEST_F(ImageCommands, BurnToDiscIsOfferedForASelectedViewOfTheLocalDatabase) {
    source.identifier = dsx_source::kLocalDatabase;
    struct Case {
        std::initializer_list<int> selected;
        bool blank;
        bool expected;
    } cases[] = {{{1}, false, true}, {{0, 2}, false, true}, {{}, false, false}, {{1}, true, false}};
    // Unlike Mark as Read, two selected views are still offered: one image of the local database
    // among them is enough.
    for (const Case& c : cases) {
        Select(c.selected);
        win->SetBlank(c.blank);
        EXPECT_EQ(app::CanBurnToDisc(win.get()), c.expected) << c.selected.size() << " selected, blank " << c.blank;
    }
    win->SetBlank(false);
    Select({1});
    source.identifier = "{E0763D32-B28B-42dd-9817-20EFA762BED9}";
    EXPECT_FALSE(app::CanBurnToDisc(win.get())) << "an image of a remote device";
    EXPECT_FALSE(app::CanBurnToDisc(nullptr));
}

// The dialogs, off screen: the values come from the first selected view and go to each selected one.
struct CustomDialogs : ImageCommands {
    void SetUp() override {
        // Qt needs its application object before the first widget is made, so this comes ahead of
        // the rest of the setup.
        korvia::test::QtApp();
        ImageCommands::SetUp();
    }
    // Returns a callback, not a list: the selection is looked up each time it is called. Views
    // come in pane order, so "the first selected view" is the leftmost one.
    app::SelectedViews Selected() {
        return [this] {
            std::vector<SeriesView*> views;
            for (int i = 0; i < 3; ++i)
                if (V(i).IsSelected()) views.push_back(&V(i));
            return views;
        };
    }
};

TEST_F(CustomDialogs, TheWindowLevelDialogStartsFromTheFirstSelectedViewAndSetsEachSelectedOne) {
    Select({1, 2});
    // Both numbers lose their fraction toward zero: 300.7 shows as 300, where rounding would give
    // 301, and -40.2 shows as -40, where rounding down would give -41.
    V(1).SetWindowWidth(300.7f);
    V(1).SetWindowCenter(-40.2f);
    const float untouched = V(0).GetWindowWidth();
    app::CustomWindowLevelDialog dialog(Selected(), nullptr);
    EXPECT_EQ(dialog.Width()->value(), 300);
    EXPECT_EQ(dialog.Level()->value(), -40);
    // the fields keep to their ranges
    dialog.Width()->setValue(0);
    // A QSpinBox moves a value outside its range to the nearest bound, so a width of 0 becomes 1
    // and a level of -40000 becomes -32768.
    EXPECT_EQ(dialog.Width()->value(), 1);
    dialog.Level()->setValue(-40000);
    EXPECT_EQ(dialog.Level()->value(), -32768);

    // Switched on so that the test can see Apply clear it when the typed window is set.
    V(1).SetDefaultWindowLevelFlag(true);
    dialog.Width()->setValue(80);
    dialog.Level()->setValue(35);
    dialog.Apply();
    for (int i : {1, 2}) {
        EXPECT_EQ(V(i).GetWindowWidth(), 80.0f) << i;
        EXPECT_EQ(V(i).GetWindowCenter(), 35.0f) << i;
        EXPECT_FALSE(V(i).GetDefaultWindowLevelFlag()) << i;
    }
    EXPECT_EQ(V(0).GetWindowWidth(), untouched);
}

TEST_F(CustomDialogs, TheZoomDialogScalesEachSelectedViewAndKeepsTheValue) {
    Select({0, 2});
    V(0).SetZoom(1.5f);
    // Starts in another zoom mode, so that the mode 0 expected below must have been set by Apply.
    V(2).SetZoomMode(1);
    std::vector<double> stored;
    app::CustomZoomDialog dialog(Selected(), [&](double z) { stored.push_back(z); }, nullptr);
    EXPECT_FLOAT_EQ(dialog.Zoom()->GetValue(), 1.5f);
    // The number field differs from the spin boxes here: a value out of range is not moved to the
    // bound, the old 1.5 stays.
    dialog.Zoom()->SetValue(40);
    EXPECT_FLOAT_EQ(dialog.Zoom()->GetValue(), 1.5f) << "a zoom out of range is refused";
    dialog.Zoom()->SetValue(2.25f);
    dialog.Apply();
    for (int i : {0, 2}) {
        EXPECT_EQ(V(i).GetZoomMode(), 0) << i;
        EXPECT_FLOAT_EQ(V(i).GetZoom(), 2.25f) << i;
    }
    EXPECT_NE(V(1).GetZoom(), 2.25f);
    // The test does not fix how often the zoom is handed over, just that the last value is the
    // applied one. 2.25 has an exact binary form, so it survives the way from float to double.
    ASSERT_FALSE(stored.empty());
    EXPECT_DOUBLE_EQ(stored.back(), 2.25);
}

// The page layout: a profile without it opens at 2 x 2 (preset 4) and keeps that; OK stores what
// the spins show; Cancel after a preset stores nothing.
TEST_F(CustomDialogs, ThePageLayoutStoresTheGridOnOkOnly) {
    prefs::CUserProfile profile;
    {
        // Each dialog lives in its own block, so the next one can learn the grid from the profile
        // alone.
        app::PageLayoutDialog dialog(profile, nullptr);
        EXPECT_EQ(dialog.Rows()->value(), 2);
        EXPECT_EQ(dialog.Columns()->value(), 2);
        EXPECT_EQ(dialog.SelectedPreset(), 4);
        // The fallback of -1 tells a stored value from a missing one: reading 2 here means that
        // opening the dialog has already written the default.
        EXPECT_EQ(profile.GetIntPref(app::kPrintLayoutGroup, app::kPrintRows, -1), 2) << "the default is stored as read";
        dialog.Rows()->setValue(3);
        dialog.Columns()->setValue(3);
        // 3 x 3 matches no preset, which shows as 0.
        EXPECT_EQ(dialog.SelectedPreset(), 0);
        dialog.accept();
    }
    EXPECT_EQ(profile.GetIntPref(app::kPrintLayoutGroup, app::kPrintRows, -1), 3);
    EXPECT_EQ(profile.GetIntPref(app::kPrintLayoutGroup, app::kPrintColumns, -1), 3);
    {
        app::PageLayoutDialog dialog(profile, nullptr);
        EXPECT_EQ(dialog.SelectedPreset(), 0);
        // Preset 9 fills the spins with 4 x 8, but the profile must still hold 3 x 3 after the
        // reject.
        dialog.ChoosePreset(9);
        EXPECT_EQ(dialog.Rows()->value(), 4);
        EXPECT_EQ(dialog.Columns()->value(), 8);
        dialog.reject();
    }
    EXPECT_EQ(profile.GetIntPref(app::kPrintLayoutGroup, app::kPrintColumns, -1), 3) << "Cancel stored the preset";
    // the spins keep to 1..4 rows and 1..8 columns
    app::PageLayoutDialog dialog(profile, nullptr);
    dialog.Rows()->setValue(9);
    dialog.Columns()->setValue(0);
    EXPECT_EQ(dialog.Rows()->value(), 4);
    EXPECT_EQ(dialog.Columns()->value(), 1);
}

// The layout page: a profile without its values shows series 1 x 2 and images 1 x 1, neither
// automatic; 0 rows and 9 columns are stored as 1 and 8 after one word; the automatic image
// format disables its spins and is stored; each modality keeps its own values.
TEST_F(CustomDialogs, TheLayoutPageStoresEachModalitysGridCorrected) {
    prefs::CUserProfile profile;
    std::vector<std::string> told;
    // The page gets the profile and its message box as callbacks, so the messages can be counted
    // here without a box on the screen.
    app::LayoutPageWidget page([&]() -> prefs::CUserProfile& { return profile; },
                               [&](const std::string& text) { told.push_back(text); });
    ASSERT_TRUE(page.LoadForModality("CT"));
    // Spins 0 and 1 are the rows and columns of the series grid, 2 and 3 those of the images.
    EXPECT_EQ((std::vector<int>{page.Spin(0)->value(), page.Spin(1)->value(), page.Spin(2)->value(), page.Spin(3)->value()}),
              (std::vector<int>{1, 2, 1, 1}));
    EXPECT_FALSE(page.AutoSeries()->isChecked());
    EXPECT_FALSE(page.AutoImages()->isChecked());
    page.Spin(0)->setValue(0);
    page.Spin(1)->setValue(9);
    page.AutoImages()->setChecked(true);
    EXPECT_FALSE(page.Spin(2)->isEnabled());
    EXPECT_TRUE(page.Spin(0)->isEnabled());
    ASSERT_TRUE(page.SaveForModality());
    // Two values were corrected, 0 rows to 1 and 9 columns to 8, but the user is told once for the
    // grid as a whole.
    EXPECT_EQ(told.size(), 1u) << "one word for the corrected grid";
    EXPECT_EQ(profile.GetModalityIntPref("CT", app::kPrefSeriesRows, -1), 1);
    EXPECT_EQ(profile.GetModalityIntPref("CT", app::kPrefSeriesColumns, -1), 8);
    EXPECT_EQ(profile.GetModalityIntPref("CT", app::kPrefAutoImageFormat, -1), 1);
    EXPECT_EQ(profile.GetModalityIntPref("CT", app::kPrefAutoSeriesGrid, -1), 0);

    // The same page is loaded again, so what CT left in it must be replaced: the columns go from 8
    // back to 2 and the image spins, disabled by CT's automatic format, are enabled.
    ASSERT_TRUE(page.LoadForModality("MR"));
    EXPECT_EQ(page.Spin(1)->value(), 2) << "MR has its own values";
    EXPECT_TRUE(page.Spin(2)->isEnabled());
    ASSERT_TRUE(page.SaveForModality());
    // Still the one message from CT: MR's values are within range and are saved without a word.
    EXPECT_EQ(told.size(), 1u);
    ASSERT_TRUE(page.LoadForModality("CT"));
    EXPECT_EQ(page.Spin(1)->value(), 8);
    EXPECT_TRUE(page.AutoImages()->isChecked());
}

}  // namespace

// The subtraction control over an XA run in pane 1 (four frames) beside CT panes.
struct Subtraction : CustomDialogs {
    // Read through the control's callback, so a test can blank the window after the control is
    // made.
    bool blank = false;
    CSeriesNode* run = nullptr;
    void SetUp() override {
        CustomDialogs::SetUp();
        run = study->CreateNewSeries(CSeriesNode::SERIES_DICOM, "1.2.3.40");
        run->SetModality("XA");
        for (int n = 0; n < 4; ++n) {
            const std::string sop = "1.2.3.40." + std::to_string(n);
            CImage* image = MakeImage(sop, 16, 16, 0, 0, "XA");
            // The run is four separate images, one for each frame, and each says that its object
            // has 4 frames.
            image->numberOfFrames = 4;
            run->AddImage(sop, image);
        }
        ASSERT_TRUE(study->AddSeries(run));
        // The view leaves its CT settings before it is initialized with a new copy of the run's
        // settings.
        V(1).DetachSettings();
        V(1).Initialize(run->AddCopySeriesSettings(run->GetCurrentSeriesSettings(), false));
        ASSERT_EQ(V(1).GetSeries(), run);
        // This switch is shared by the whole process, so it is put back both before and after each
        // test.
        korvia::viewer::Display().subtractionOn = false;
    }
    void TearDown() override {
        korvia::viewer::Display().subtractionOn = false;
        CustomDialogs::TearDown();
    }
    // The control holds callbacks into this fixture and must not outlive it.
    app::SubtractionControl Control() { return app::SubtractionControl(Selected(), [this] { return blank; }); }
    CSeriesSettings& S(int i) { return *V(i).GetSeriesSettings(); }
};

TEST_F(Subtraction, ItIsOfferedForAFrameOfAnXARunWithoutVolumeOnly) {
    V(1).FillTiles();
    EXPECT_TRUE(app::OffersSubtraction(V(1)));
    V(0).FillTiles();
    EXPECT_FALSE(app::OffersSubtraction(V(0))) << "CT";
    // The image in the current tile is changed in place: with 1 frame instead of 4 the same view
    // is no longer offered the subtraction.
    V(1).GetTileImage(V(1).GetCurrentTileRow(), V(1).GetCurrentTileColumn())->numberOfFrames = 1;
    EXPECT_FALSE(app::OffersSubtraction(V(1))) << "a single picture";
}

TEST_F(Subtraction, RefreshShowsTheRunAndKeepsTheFramesWithinWhatFollowsTheCurrentImage) {
    Select({1});
    // The frames value of 3 is more than the current image allows, so that Refresh has something
    // to cut. The landmark, reverse flag and shift should come through unchanged.
    S(1).subtraction1 = 2, S(1).subtraction2 = 40, S(1).subtraction3 = 3, S(1).subtractionFlag = 0;
    S(1).shiftX = -3;
    V(1).SetCurrentImageIndex(2);
    app::SubtractionControl control = Control();
    control.Refresh();
    const auto& s = control.Get();
    EXPECT_TRUE(s.barsEnabled);
    EXPECT_EQ(s.imageCount, 4);
    // Image numbers count from 0, so four images give a highest mask of 3.
    EXPECT_EQ(s.mask.maximum, 3);
    EXPECT_EQ(s.mask.position, 2);
    EXPECT_EQ(s.landmark.position, 40);
    EXPECT_EQ(s.reverse, 0);
    EXPECT_EQ(s.shiftX, -3);
    // two images from the current one on: at most one more frame, cut in the settings too
    EXPECT_EQ(s.rangeSize, 2);
    // With 4 images and the current index at 2, 4 - 2 = 2 images are left, and 2 - 1 = 1 may be
    // added. The 3 asked for is therefore cut to 1, both in the control and in the view's
    // settings.
    EXPECT_EQ(s.frames.maximum, 1);
    EXPECT_EQ(s.frames.position, 1);
    EXPECT_EQ(S(1).subtraction3, 1);
    EXPECT_EQ(S(1).view.maskImageIndex, 2) << "what the drawing reads follows the view's values";
    EXPECT_EQ(S(1).view.maskView->GetImage(2), run->GetImage(2));

    // The blank state is picked up at the next Refresh. The bars are then disabled and MoveMask(1)
    // leaves the mask at 2.
    blank = true;
    control.Refresh();
    EXPECT_FALSE(control.Get().barsEnabled);
    control.MoveMask(1);
    EXPECT_EQ(S(1).subtraction1, 2) << "a blank window takes nothing";
}

TEST_F(Subtraction, TheControlsWriteIntoTheSelectedViewsAndWhatTheyDraw) {
    Select({0, 1});
    app::SubtractionControl control = Control();
    control.Refresh();
    control.SwitchOn();
    EXPECT_TRUE(korvia::viewer::Display().subtractionOn);

    control.MoveMask(3);
    control.MoveFrames(2);
    // Cleared first so that the landmark's effect on the flag can be seen.
    V(1).SetDefaultWindowLevelFlag(false);
    control.MoveLandmark(60);
    control.SetReverse(0);
    for (int i : {0, 1}) {
        EXPECT_EQ(S(i).subtraction1, 3) << i;
        EXPECT_EQ(S(i).subtraction2, 60) << i;
        EXPECT_EQ(S(i).subtraction3, 2) << i;
        EXPECT_EQ(S(i).subtractionFlag, 0) << i;
    }
    EXPECT_TRUE(V(1).GetDefaultWindowLevelFlag()) << "the landmark asks for the automatic window";
    // The settings keep two sets of values: the ones the controls write, and these, which the
    // drawing reads. Each control has to bring the second set up to date as well, so mask 3 must
    // lead to the run's fourth image.
    const ViewDrawValues& draw = S(1).view;
    ASSERT_NE(draw.maskView, nullptr);
    EXPECT_EQ(draw.maskView->GetImage(draw.maskImageIndex), run->GetImage(3));
    EXPECT_EQ(draw.liveView->GetCurrentImageIndex(), V(1).GetCurrentImageIndex());
    EXPECT_EQ(draw.landmarkPercent, 60);
    EXPECT_EQ(draw.extraFrames, 2);
    EXPECT_EQ(draw.reverse, 0);
    EXPECT_EQ(S(2).subtraction1, 0) << "an unselected view keeps its values";
    EXPECT_EQ(S(2).view.maskView, nullptr);

    // the shift stops at 20 pixels either way; the centre button takes it back
    for (int i = 0; i < 25; ++i) control.Shift(0, 1);
    // Of the 25 single steps in each direction the last 5 have no effect: x ends at -20 and y at
    // 20, each axis limited on its own.
    for (int i = 0; i < 25; ++i) control.Shift(-1, 0);
    EXPECT_EQ(control.Get().shiftY, 20);
    EXPECT_EQ(S(1).shiftY, 20.0f);
    EXPECT_EQ(S(1).shiftX, -20.0f);
    control.Centre();
    EXPECT_EQ(S(1).shiftX, 0.0f);
    EXPECT_EQ(S(1).shiftY, 0.0f);

    control.SwitchOff();
    EXPECT_FALSE(korvia::viewer::Display().subtractionOn);
}

TEST_F(Subtraction, TheDialogSwitchesSubtractionWithItsVisibility) {
    Select({1});
    app::SubtractionDialog dialog(Selected(), [this] { return blank; }, nullptr);
    dialog.show();
    EXPECT_TRUE(korvia::viewer::Display().subtractionOn);
    EXPECT_EQ(dialog.MaskBar()->maximum(), 3);
    // Moving the bar is enough to write the mask into the selected view. The label counts from 1,
    // so mask 2 reads "3".
    dialog.MaskBar()->setValue(2);
    EXPECT_EQ(S(1).subtraction1, 2);
    EXPECT_EQ(dialog.findChild<QLabel*>("maskNumber")->text(), "3");
    // Hiding the dialog must end the subtraction without a separate call to switch it off.
    dialog.hide();
    EXPECT_FALSE(korvia::viewer::Display().subtractionOn);
}

// The video's frames: the marked images of the states a view shows, in tree order; an MPR
// image only when it can be prepared.
TEST_F(ImageCommands, TheVideoTakesTheMarkedImagesOfTheShownStatesInTreeOrder) {
    // The marks are set in the order 2/0, 0/1, 2/1 (view/image), while the frames must come out as
    // 0/1, 2/0, 2/1: the order is the tree's, not that of the marking.
    auto mark = [&](int view, int image) { V(view).GetImageAttributes(image)->marked = 1; };
    mark(2, 0);
    mark(0, 1);
    mark(2, 1);
    // a state of the first series that no view shows
    CSeriesNode* first = V(0).GetSeries();
    CSeriesSettings* hidden = first->AddCopySeriesSettings(V(0).GetSeriesSettings(), true);
    hidden->GetImageAttributes(0)->marked = 1;
    // This flag is what keeps the marked copy out; with it counted there would be four frames, not
    // three.
    hidden->shownNowhere = 1;
    std::vector<app::VideoFrame> frames = app::CollectVideoFrames(tree, nullptr);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].image, first->GetImage(1));
    EXPECT_EQ(frames[0].settings, V(0).GetSeriesSettings());
    EXPECT_EQ(frames[1].image, V(2).GetSeries()->GetImage(0));
    EXPECT_EQ(frames[2].imageIndex, 1);
    EXPECT_EQ(frames[2].attributes, V(2).GetImageAttributes(1));
    // each frame's overlay numbers: its series among the study's, its image among the series'
    EXPECT_EQ(frames[2].seriesCount, study->GetSeriesCount());
    EXPECT_EQ(frames[2].imageCount, V(2).GetSeries()->GetImageCount());
    EXPECT_GT(frames[2].imageCount, 0);
    EXPECT_NE(frames[0].seriesIndex, frames[1].seriesIndex);

    auto* mpr = study->CreateNewSeries(CSeriesNode::SERIES_MPR, "1.2.3.77");
    mpr->AddImage("1.2.3.77.0", MakeImage("1.2.3.77.0"));
    ASSERT_TRUE(study->AddSeries(mpr));
    // The three panes are taken, so a fourth is added for the MPR series to be shown in.
    win->SetSeriesFormat(1, 4);
    win->ShowSeriesInFirstEmptyPane(mpr);
    mpr->GetCurrentSeriesSettings();
    // Marked in each of the series' states, since the test does not single out the one the view
    // shows. That is why the count below is checked as more than 3 and not as an exact number.
    for (int k = 0; k < mpr->GetSeriesSettingsCount(); ++k) mpr->GetSeriesSettings(k)->GetImageAttributes(0)->marked = 1;
    // The callback decides whether an MPR image can be prepared. Saying yes adds to the three
    // frames, saying no leaves them at 3 without failing the whole collection.
    const std::size_t withMpr = app::CollectVideoFrames(tree, [](int type, CImage&) { return type == CSeriesNode::SERIES_MPR; }).size();
    EXPECT_GT(withMpr, 3u);
    EXPECT_EQ(app::CollectVideoFrames(tree, [](int, CImage&) { return false; }).size(), 3u) << "an MPR image that cannot be prepared";
}

// The run's own rate: Recommended Display Frame Rate, else Cine Rate, read from its stored file
// for frames of one object only.
TEST_F(ImageCommands, AFrameRateIsReadFromTheStoredFileOfOneRun) {
    if (!std::filesystem::exists("/usr/bin/dump2dcm")) GTEST_SKIP() << "dcmtk is missing";
    auto write = [&](const std::string& name, const std::string& rates) {
        const auto dump = root.path() / (name + ".txt"), file = root.path() / (name + ".dcm");
        // The temporary stream is closed at the end of this statement, so the dump is complete on
        // disk before the tool reads it.
        std::ofstream(dump) << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.12.1]\n(0008,0018) UI [1.2.3.9]\n"
                            << "(0008,0060) CS [XA]\n" << rates << "(0028,0008) IS [2]\n";
        EXPECT_EQ(korvia::test::RunTool("/usr/bin/dump2dcm --quiet " + dump.string() + " " + file.string()), 0);
        return file.string();
    };
    CImage* a = V(0).GetImage(0);
    CImage* b = V(0).GetImage(1);
    // Both images get one SOP instance UID, which is what makes them frames of the same object.
    const std::string sop = a->sopInstanceUID;
    b->sopInstanceUID = sop;  // two frames of one object
    const std::vector<app::VideoFrame> run{{a}, {b}};
    struct Case {
        const char* name;
        std::string rates;
        double rate;
    } cases[] = {
        {"cine", "(0018,0040) IS [15]\n", 15},
        {"both", "(0008,2144) IS [24]\n(0018,0040) IS [15]\n", 24},
        {"none", "", -1},
    };
    // (0008,2144) is the Recommended Display Frame Rate and (0018,0040) the Cine Rate. With 24 and
    // 15 both present 24 wins, with the cine rate alone it is 15, and with neither the result is
    // -1.
    for (const Case& c : cases) {
        const std::string file = write(c.name, c.rates);
        EXPECT_EQ(app::StoredFrameRate(run, [&](CImage&) { return file; }), c.rate) << c.name;
    }
    const std::string cine = write("cine", "(0018,0040) IS [15]\n");
    int asked = 0;
    // Counts how often a file is asked for. A single frame and frames of two objects must be
    // turned down before that, so the count stays 0 although the file has a rate.
    auto counted = [&](CImage&) { return ++asked, cine; };
    EXPECT_EQ(app::StoredFrameRate({{a}}, counted), -1) << "one frame";
    b->sopInstanceUID = "1.2.3.other";
    EXPECT_EQ(app::StoredFrameRate(run, counted), -1) << "frames of two objects";
    EXPECT_EQ(asked, 0) << "no file is read for them";
    // The shared UID is put back so that the last two results of -1 come from the file, one that
    // does not exist and one with an empty path, and not from the check on the objects.
    b->sopInstanceUID = sop;
    EXPECT_EQ(app::StoredFrameRate(run, [&](CImage&) { return (root.path() / "missing.dcm").string(); }), -1);
    EXPECT_EQ(app::StoredFrameRate(run, [](CImage&) { return std::string(); }), -1) << "no stored file";
}

// Split Multi-Series: a series of two passes over the same positions becomes two phase series,
// the view showing the first; the others are told why they stay.
TEST_F(ImageCommands, SplitMultiSeriesSeparatesThePassesOfASeriesAndTellsWhyOthersStay) {
    CSeriesNode* passes = study->CreateNewSeries(CSeriesNode::SERIES_DICOM, "1.2.3.50");
    passes->SetModality("CT");
    for (int n = 0; n < 4; ++n) {
        const std::string sop = "1.2.3.50." + std::to_string(n);
        // The positions run 0, 5, 0, 5 for instance numbers 1 to 4, so images 0 and 1 are the
        // first pass and images 2 and 3 the second. The split must give two phases of two images
        // each.
        passes->AddImage(sop, MakeImage(sop, 16, 16, 0, (n % 2) * 5.0, "CT", "1.9.9", std::to_string(n + 1)));
    }
    ASSERT_TRUE(study->AddSeries(passes));
    V(0).DetachSettings();
    V(0).Initialize(passes->AddCopySeriesSettings(passes->GetCurrentSeriesSettings(), false));
    std::vector<std::string> told;
    auto tell = [&](const std::string& text) { told.push_back(text); };

    // the slice on the screen has its plane's name from painting; the others have none yet
    passes->GetImage(0)->planeName = "Ax";
    Select({0});
    EXPECT_TRUE(app::SplitSelectedSeries(win.get(), tell));
    // The streamed text is evaluated just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(told.empty()) << told.front();
    CSeriesNode* shown = V(0).GetSeries();
    ASSERT_NE(shown, passes);
    EXPECT_EQ(shown->GetSeriesType(), CSeriesNode::SERIES_MULTIPHASE);
    EXPECT_EQ(shown->GetImageCount(), 2);
    // The original series stays in existence and records its two phases; the second split below is
    // refused because of it.
    EXPECT_EQ(passes->GetPhaseCounter(), 2);

    // the original again, a series of one pass, a US series and a phase series
    V(1).DetachSettings();
    // View 1 now shows the original, while view 0 still shows its first phase, so the three views
    // have three different reasons to be refused.
    V(1).Initialize(passes->AddCopySeriesSettings(passes->GetCurrentSeriesSettings(), false));
    V(2).GetSeries()->SetModality("US");
    Select({0, 1, 2});
    EXPECT_FALSE(app::SplitSelectedSeries(win.get(), tell));
    // One message for each refused view, in pane order, so the index into told is the pane number.
    // No view was split, hence the result false.
    ASSERT_EQ(told.size(), 3u);
    EXPECT_NE(told[0].find("no parts"), std::string::npos) << told[0];  // the phase series
    EXPECT_NE(told[1].find("split already"), std::string::npos) << told[1];
    EXPECT_NE(told[2].find("US"), std::string::npos) << told[2];
    EXPECT_NE(told[2].find(V(2).GetSeries()->GetDisplayName()), std::string::npos) << told[2];

    told.clear();
    // With the modality back to CT the US reason is gone, and the same series is now refused
    // because its two images make one pass.
    V(2).GetSeries()->SetModality("CT");
    Select({2});
    EXPECT_FALSE(app::SplitSelectedSeries(win.get(), tell)) << "one pass: nothing to split";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("no parts"), std::string::npos) << told[0];
    EXPECT_FALSE(app::SplitSelectedSeries(nullptr, tell));
}
