/*
 * Checks what a SeriesView does when its display is adjusted: window and level, presets, zoom and
 * pan, overlay level, reports, fusion and cine playback. Most tests build a Shown, which joins a
 * series, its settings, a view and a recording surface and prepares the back buffer once, then
 * call the view and read the result from the view, the settings or the surface's paint count.
 * Program-wide choices go into ViewEnv(), and a test must set them before the call that depends on
 * them.
 */
#include <cmath>

#include "ViewFixture.h"
#include "korvia/viewer/ui/Xml.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;

namespace {

// Members are built in declaration order, so series exists before settings takes its pointer. The
// view is given the addresses of settings and surface in the same object, so a Shown has to stay
// where it was built. Preparing the buffer in the constructor lets tests count from a view that is
// already rendered.
struct Shown {
    std::unique_ptr<TestSeries> series;
    CSeriesSettings settings;
    SeriesView view;
    RecordingSurface surface;
    explicit Shown(std::unique_ptr<TestSeries> s, int rows = 1, int columns = 1)
        : series(std::move(s)), settings(series.get()) {
        settings.empty = 0;
        settings.modality = "CT";
        view.SetSurface(&surface);
        view.SetSeriesSettings(&settings);
        view.SetTileFormat(rows, columns);
        view.SetClientSize(128, 128);
        view.MarkDirty();
        view.PrepareBackBuffer();
    }
};

}  // namespace

// The step is the square root of the range's size times 50 / 1000. The range is intercept + slope
// * 65535, halved for signed pixels: (65535 - 1024) / 2 gives 32255 and a step of 8.98. A slope of
// 0 counts as 1, and -200000 + 65535 is used as 134465. Passing true gives a fixed step of 1.
TEST_F(ViewFixture, WindowLevelStepFollowsTheValueRange) {
    CImage* image = MakeImage("9.1");
    struct {
        float intercept, slope;
        int signedPixels;
        float step;
    } cases[] = {
        {-1024, 1, 1, std::sqrt(32255.0f) * 50 / 1000},  // CT: about 8.98
        {0, 1, 0, std::sqrt(65535.0f) * 50 / 1000},      // MR: about 12.8
        {100, 0, 0, std::sqrt(65635.0f) * 50 / 1000},    // no slope: intercept + 65535
        // A range below zero follows its size instead of wrapping to a huge number.
        {-200000, 1, 0, std::sqrt(134465.0f) * 50 / 1000},
    };
    SeriesView view;
    for (auto c : cases) {
        image->rescaleIntercept = c.intercept;
        image->rescaleSlope = c.slope;
        image->pixelRepresentation = c.signedPixels;
        EXPECT_NEAR(view.WindowLevelStep(*image, false), c.step, 1e-3) << c.intercept;
        EXPECT_EQ(view.WindowLevelStep(*image, true), 1.0f);
    }
    EXPECT_NEAR(cases[0].step, 8.98, 0.01);
    EXPECT_NEAR(cases[1].step, 12.8, 0.01);
    // The image was never added to a series, so the test has to delete it.
    delete image;
}

TEST_F(ViewFixture, WindowLevelDragChangesTheSeriesAndRepaintsOnlyTheCurrentTile) {
    Shown s(MakeSeries(4), 2, 2);
    s.view.SetWindowWidth(400);
    s.view.SetWindowCenter(40);
    // Two changes give two paints and no further render: during a drag the current tile alone is
    // redrawn. The end of the drag marks the view dirty, which leaves the full redraw to the next
    // buffer preparation.
    const int renders = s.view.RenderCount();
    s.view.ChangeWindowLevel(1, -1, true);
    EXPECT_FLOAT_EQ(s.view.GetWindowWidth(), 401);
    EXPECT_FLOAT_EQ(s.view.GetWindowCenter(), 39);
    EXPECT_EQ(s.view.GetWindowLevelLabel(), "No Preset");
    EXPECT_FALSE(s.view.GetDefaultWindowLevelFlag());
    s.view.ChangeWindowLevel(2, 0, false);
    EXPECT_NEAR(s.view.GetWindowWidth(), 401 + 2 * 8.98, 0.01);
    EXPECT_EQ(s.view.RenderCount(), renders);
    EXPECT_EQ(s.surface.paints, 2);
    EXPECT_FALSE(s.view.IsDirty());
    s.view.EndWindowLevelDrag();
    EXPECT_TRUE(s.view.IsDirty());
    EXPECT_EQ(s.view.GetSeriesOption(), 0);
}

// A label that begins with "Data:" sends the steps to the data window, 100 + 3 and 50 + 1, and
// survives them, where an ordinary change sets the label to "No Preset".
TEST_F(ViewFixture, ADataPresetStepMovesTheTilesDataWindowAndKeepsTheLabel) {
    Shown s(MakeSeries(2));
    s.view.SetWindowLevelLabel("Data:LUT1", false);
    s.view.SetDataWindowWidth(100, false);
    s.view.SetDataWindowCenter(50, false);
    s.view.ChangeWindowLevel(3, 1, true);
    EXPECT_FLOAT_EQ(s.view.GetDataWindowWidth(), 103);
    EXPECT_FLOAT_EQ(s.view.GetDataWindowCenter(), 51);
    EXPECT_EQ(s.view.GetWindowLevelLabel(), "Data:LUT1");
}

TEST_F(ViewFixture, AccessorsKeepTheirValueRules) {
    Shown s(MakeSeries(2));
    // A width of 1.9 ends as 1 and marks the window as default; 2.0 is kept and clears the mark.
    // Negative widths end as 1 too.
    s.view.SetWindowWidth(1.9f);
    EXPECT_FLOAT_EQ(s.settings.windowWidth, 1.0f);
    EXPECT_EQ(s.settings.defaultWindowLevel, 1);
    s.view.SetWindowWidth(2.0f);
    EXPECT_FLOAT_EQ(s.settings.windowWidth, 2.0f);
    EXPECT_EQ(s.settings.defaultWindowLevel, 0);
    s.view.SetWindowWidth(-5);
    EXPECT_FLOAT_EQ(s.settings.windowWidth, 1.0f);
    // A curve shift keeps at least 0.01 of distance from zero on its own side; negative zero
    // counts as positive. Larger shifts pass unchanged.
    struct {
        float in, out;
    } shifts[] = {{0.004f, 0.01f}, {-0.0f, 0.01f}, {-0.005f, -0.01f}, {0.5f, 0.5f}, {-0.2f, -0.2f}};
    for (auto c : shifts) {
        s.view.SetCurveShift(c.in);
        EXPECT_FLOAT_EQ(s.view.GetCurveShift(), c.out) << c.in;
    }
    // Without settings the getters answer with fixed defaults. SetSeriesSettings returns false
    // when nothing changes: null on an empty view, or the settings already set.
    SeriesView none;
    EXPECT_EQ(none.GetZoom(), 1.0f);
    EXPECT_EQ(none.GetAlpha(), 4.0f);
    EXPECT_EQ(none.GetOverlayLevel(), 1);
    EXPECT_FALSE(none.SetSeriesSettings(nullptr));
    EXPECT_FALSE(s.view.SetSeriesSettings(&s.settings));
}

// For a key image series the zoom goes into the current tile's attributes, so the series' own
// value of 3 must survive the change to 2.
TEST_F(ViewFixture, KeyImageSeriesKeepTheirTransformPerTile) {
    Shown s(MakeSeries(3, CSeriesNode::SERIES_KEY_IMAGES), 1, 2);
    s.settings.zoom = 3.0f;
    s.view.SetZoom(2.0f);
    EXPECT_FLOAT_EQ(s.view.GetZoom(), 2.0f);
    EXPECT_FLOAT_EQ(s.settings.zoom, 3.0f);
    EXPECT_FLOAT_EQ(s.view.CurrentTileAttributes()->zoom, 2.0f);
}

TEST_F(ViewFixture, PresetLabelsParseAndFormat) {
    struct {
        const char* label;
        bool ok;
        const char* name;
        bool data;
    } cases[] = {{"Data:LUT", true, "LUT", true}, {"WL:Lung", true, "Lung", false}, {"Plain", false, "", false}};
    for (auto c : cases) {
        std::string name = "x";
        bool data = false;
        EXPECT_EQ(SeriesView::ParsePresetLabel(c.label, name, data), c.ok);
        if (c.ok) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(data, c.data);
        }
    }
    // Both outputs start with values of their own, to show that a label that cannot be parsed
    // leaves the name alone. Formatting an empty name gives an empty label, without a prefix.
    std::string untouched = "keep";
    bool flag = true;
    EXPECT_FALSE(SeriesView::ParsePresetLabel("", untouched, flag));
    EXPECT_EQ(untouched, "keep");
    EXPECT_EQ(SeriesView::FormatPresetLabel("Lung", false), "WL:Lung");
    EXPECT_EQ(SeriesView::FormatPresetLabel("", true), "");
}

TEST_F(ViewFixture, ZoomAndPanSteps) {
    Shown s(MakeSeries(2));
    s.view.ZoomBy(-2);
    EXPECT_NEAR(s.view.GetZoom(), 1.1f, 1e-5);
    s.view.SetVolumeMode(true);
    // Negative steps enlarge. One hundred of them run far past the limit of a volume view, which
    // holds the zoom at 3.0.
    for (int i = 0; i < 100; ++i) s.view.ZoomBy(-5);
    EXPECT_FLOAT_EQ(s.view.GetZoom(), 3.0f);
    s.view.SetVolumeMode(false);
    const int paints = s.surface.paints;
    s.view.PanBy(0, 0);
    EXPECT_EQ(s.surface.paints, paints);
    s.view.PanBy(5, -3);
    EXPECT_EQ(s.view.GetPanX(), 5);
    EXPECT_EQ(s.view.GetPanY(), -3);
    EXPECT_EQ(s.surface.paints, paints + 1);
}

TEST_F(ViewFixture, OverlayLevelCyclesThroughExtendedOnlyWhenLayoutsExist) {
    Shown s(MakeSeries(1));
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        // The level is noted before each step, so four notes cover three steps and the return to
        // the starting level.
        seen.push_back(s.view.GetOverlayLevel());
        s.view.CycleOverlayLevel();
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));  // no overlay manager: extended is offered
}

// ---- presets

namespace {
const char* kPresets = R"(<PROFILE><WINDOWLEVELPRESET>
  <WLPRESETITEM Modality="CT" FnKey="3" Window="400" Level="40" Preset="Abdomen"/>
  <WLPRESETITEM Modality="CT" FnKey="5" Window="1500" Level="-600" Preset="Lung"/>
  <WLPRESETITEM Modality="MR" FnKey="4" Window="100" Level="50" Preset="Brain"/>
  <WLPRESETITEM Modality="CT' or '1'='1" FnKey="6" Window="9" Level="9" Preset="Injected"/>
</WINDOWLEVELPRESET></PROFILE>)";
}

// The CT items occupy keys 3 and 5, and the item on key 4 belongs to MR, so it stays free for a CT
// image. The three window pairs therefore land on 4, 6 and 7 in order, and a key without a pair
// reads -1.
TEST_F(ViewFixture, FreeFunctionKeysGoToTheImagesOwnWindowPairs) {
    ViewEnv().presetXml = kPresets;
    Shown s(MakeSeries(1));
    CImage* image = s.series->GetImage(0);
    korvia::dsx::FakeDSXHeader* h = static_cast<korvia::dsx::FakeDSXHeader*>(image->GetHeader());
    h->SetText(T(0x0028, 0x1050), "40\\300\\35");
    h->SetText(T(0x0028, 0x1051), "400\\1500\\80");
    // A second image is made on the same header because the first had loaded its attributes before
    // the window texts were set.
    CImage fresh(image->sopInstanceUID, h, 0, &factory);
    fresh.LoadAttributes();
    ASSERT_EQ(fresh.GetVOILUTCount(), 3);
    s.view.BuildFunctionKeyPresets(&fresh);
    EXPECT_EQ(fresh.GetWLPreset(4), 0);
    EXPECT_EQ(fresh.GetWLPreset(6), 1);
    EXPECT_EQ(fresh.GetWLPreset(7), 2);
    EXPECT_EQ(fresh.GetWLPreset(3), -1);
    EXPECT_EQ(fresh.GetWLPreset(5), -1);
}

TEST_F(ViewFixture, AFixedPresetSetsItsValuesAndLabel) {
    ViewEnv().presetXml = kPresets;
    Shown s(MakeSeries(2));
    // The command id is 8771 plus the function key, so key 5 gives 8776, which is also stored as
    // the series option.
    s.view.ApplyWindowLevelPreset(8771 + 5, false);
    EXPECT_FLOAT_EQ(s.view.GetWindowWidth(), 1500);
    EXPECT_FLOAT_EQ(s.view.GetWindowCenter(), -600);
    EXPECT_EQ(s.view.GetWindowLevelLabel(), "Lung");
    EXPECT_EQ(s.view.GetSeriesOption(), 8776);
    // A modality text from a header cannot widen the look-up to other modalities' items.
    s.settings.modality = "X' or '1'='1";
    s.view.ApplyWindowLevelPreset(8771 + 3, false);
    EXPECT_EQ(s.view.GetWindowLevelLabel(), "NO Preset");
    s.view.SetWindowCenter(-600);
    s.view.ApplyWindowLevelPreset(0, false);
    EXPECT_EQ(s.view.GetSeriesOption(), 0);
    EXPECT_FLOAT_EQ(s.view.GetWindowCenter(), -600);
}

// Setting a width of 300 clears the default flag, so finding it true again proves that the image
// default was restored. The option still records the key: 8771 + 9 is 8780.
TEST_F(ViewFixture, AnUnassignedKeyWithoutVOIEntriesGivesTheImageDefault) {
    ViewEnv().presetXml = kPresets;
    Shown s(MakeSeries(1));
    s.view.SetWindowWidth(300);
    s.view.ApplyWindowLevelPreset(8771 + 9, false);
    EXPECT_EQ(s.view.GetWindowLevelLabel(), "NO Preset");
    EXPECT_TRUE(s.view.GetDefaultWindowLevelFlag());
    EXPECT_EQ(s.view.GetSeriesOption(), 8780);
}

// ---- study commands, fusion, cine

namespace {

// Both calls end in the same list, and result lets a test choose the answer the view gets.
struct RecordingLibrary : StudyInterface {
    std::vector<StudyReportRecord> viewed;
    int result = 0;
    int ViewReport(const StudyReportRecord& r) override {
        viewed.push_back(r);
        return result;
    }
    int CreateReport(const StudyReportRecord& r) override { return ViewReport(r); }
};

// Uses ties a fused view to its base series; it is how a change of the base finds the views that
// need rendering again.
struct Fusion : FusionRenderer {
    const CSeriesNode* base;
    explicit Fusion(const CSeriesNode* b) : base(b) {}
    bool Initialize(CSeriesNode*) override { return true; }
    void Refresh() override {}
    bool Render(int) override { return true; }
    bool Uses(const CSeriesNode* s) const override { return s == base; }
};

}  // namespace

TEST_F(ViewFixture, AReportGoesToTheLibraryOnlyForAnImageAndAMissingLibraryIsSaid) {
    RecordingLibrary library;
    std::vector<std::string> messages;
    ViewEnv().studyInterface = &library;
    ViewEnv().userName = "doctor";
    ViewEnv().message = [&](const std::string& text, int) { messages.push_back(text); };
    Shown empty(MakeSeries(0));
    empty.view.ViewReport();
    EXPECT_TRUE(library.viewed.empty());
    Shown s(MakeSeries(2));
    // The answer -1 comes from a call that did reach the library, so one record and one message
    // are expected. The earlier view without images must have added neither.
    library.result = -1;
    s.view.ViewReport();
    ASSERT_EQ(library.viewed.size(), 1u);
    EXPECT_EQ(library.viewed[0].studyUID, "1.2");
    EXPECT_EQ(library.viewed[0].userName, "doctor");
    EXPECT_TRUE(library.viewed[0].password.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Unable to connect to DLL.", 0), 0u);
    // where the library is chosen in this program
    EXPECT_NE(messages[0].find("View/Options/HIS/RIS"), std::string::npos) << messages[0];
}

TEST_F(ViewFixture, FusedViewsOfASeriesAreRenderedAgainButNotFromAVolumeView) {
    Shown base(MakeSeries(2));
    auto fusionSeries = MakeSeries(2, CSeriesNode::SERIES_FUSION);
    ViewEnv().makeFusionRenderer = [&] { return std::make_unique<Fusion>(base.series.get()); };
    Shown fused(std::move(fusionSeries));
    fused.view.SetUpFusion();
    ASSERT_NE(fused.view.GetFusionHelper(), nullptr);
    TestWindow window;
    window.views = {&base.view, &fused.view};
    // The base view finds the fused one through the window they share. In volume mode the update
    // leaves the fused view alone; after that mode ends, inverting the base marks it dirty.
    base.view.SetSeriesWindow(&window);
    base.view.SetVolumeMode(true);
    base.view.UpdateFusionViews();
    EXPECT_FALSE(fused.view.IsDirty());
    base.view.SetVolumeMode(false);
    base.view.ToggleInvert();
    EXPECT_TRUE(fused.view.IsDirty());
    EXPECT_TRUE(fused.view.RenderFusionImage(0));
    EXPECT_FALSE(base.view.RenderFusionImage(0));
}

TEST_F(ViewFixture, CinePlaybackWrapsTurnsOrStopsAtTheEnd) {
    ViewEnv().cineRunning = true;
    // With 5 images the last index is 4. Mode 0 wraps, so 4 + 1 gives 0; mode 1 turns, so 4 gives
    // 3 and the step becomes -1; mode 2 stays on 4 and keeps its step.
    struct {
        int mode, from, step, next, stepAfter;
    } cases[] = {{0, 4, 1, 0, 1},   {1, 4, 1, 3, -1}, {2, 4, 1, 4, 1},
                 {0, 0, -1, 4, -1}, {1, 0, -1, 1, 1}, {0, 2, 1, 3, 1}};
    for (auto c : cases) {
        Shown s(MakeSeries(5));
        ViewEnv().cineLoopMode = c.mode;
        s.view.SetCurrentImageIndex(c.from);
        s.view.SetCineStep(c.step);
        s.view.CineStep();
        EXPECT_EQ(s.view.GetCurrentImageIndex(), c.next) << c.mode << " from " << c.from;
        EXPECT_EQ(s.view.GetCineStep(), c.stepAfter);
    }
    ViewEnv().cineRunning = false;
    Shown stopped(MakeSeries(5));
    stopped.view.CineStep();
    EXPECT_EQ(stopped.view.GetCurrentImageIndex(), 0);
}

// The program hands the views its profile document and sensitivity as they are now: an edit
// or another user's profile, and a new sensitivity, take effect at the next key or drag step.
TEST_F(ViewFixture, PresetsAndSensitivityAreReadFromTheProgramAtEachStep) {
    ViewEnv().presetXml = kPresets;  // what the hook, when set, takes the place of
    korvia::viewer::ui::XmlDocument profile = korvia::viewer::ui::ParseXml(
        R"(<PROFILE><WINDOWLEVELPRESET><WLPRESETITEM Modality="CT" FnKey="5" Window="350" Level="50" Preset="Mediastinum"/></WINDOWLEVELPRESET></PROFILE>)");
    // The hook captures the variable by reference, so assigning another document to profile is
    // enough for the next key to see it.
    ViewEnv().presetDocument = [&] { return profile; };
    Shown s(MakeSeries(1));
    s.view.ApplyWindowLevelPreset(8771 + 5, false);
    EXPECT_FLOAT_EQ(s.view.GetWindowWidth(), 350);
    EXPECT_EQ(s.view.GetWindowLevelLabel(), "Mediastinum");
    profile = korvia::viewer::ui::ParseXml(
        R"(<PROFILE><WINDOWLEVELPRESET><WLPRESETITEM Modality="CT" FnKey="5" Window="1500" Level="-600" Preset="Lung"/></WINDOWLEVELPRESET></PROFILE>)");
    s.view.ApplyWindowLevelPreset(8771 + 5, false);
    EXPECT_FLOAT_EQ(s.view.GetWindowWidth(), 1500) << "the profile as edited since";

    int sensitivity = 50;
    // The stored 7 must have no effect while the hook is set. The step grows in proportion to the
    // sensitivity: 250 / 50 is 5 times, and 5000 held to 1000 is 20 times.
    ViewEnv().wlSensitivity = 7;
    ViewEnv().currentWlSensitivity = [&] { return sensitivity; };
    CImage* image = s.series->GetImage(0);
    const float at50 = s.view.WindowLevelStep(*image, false);
    sensitivity = 250;
    EXPECT_NEAR(s.view.WindowLevelStep(*image, false), at50 * 5, 1e-3) << "the dialog's new value, at once";
    sensitivity = 5000;
    EXPECT_NEAR(s.view.WindowLevelStep(*image, false), at50 * 20, 1e-3) << "kept to 1000";
}
