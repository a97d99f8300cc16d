/*
 * Checks the life of MPR series made from a line drawn on an image or from a volume, and the 3-D
 * cursor that ties views together. The fixture puts a source series in a study with three views
 * and replaces the image engine, volume display, prompts and clock with fakes through the global
 * MprEnv. Tests draw lines with simulated mouse drags, then check the study, the line store, the
 * views and the fakes' counters. Background work that is stopped for an operation is expected to
 * be restarted, also when the operation fails.
 */
#include <map>

#include "ViewFixture.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/MprVolume.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;
using namespace korvia::viewer::tools;

namespace {

struct LeftTool : MouseTools {
    // The chosen tool counts as on, for the left button alone; tests change it to draw another
    // kind of graphic.
    int tool = ids::kMprLine;
    int GetActiveTool(int type) const override { return type == kToolLeft ? tool : -1; }
    bool IsLockEnabled(int) const override { return false; }
    bool IsDrawingToolOn(int t) const override { return t == tool; }
};

// Takes the place of the calculation of MPR images. By default a line applies to source images 0
// and 2 but not 1, so tests can tell the images that get the line from those that do not.
struct FakeEngine : MprEngine {
    bool succeed = true;
    std::vector<int> images{0, 2};
    std::function<void(MPRSeries&)> fill;
    int generated = 0, computed = 0, derived = 0, dialogs = 0, storageResult = kAnswerNo;
    std::vector<int> slices;
    bool Generate(CMPRTool& line, MPRSeries& series) override {
        ++generated;
        // A failure leaves just an error text on the line; the caller has to take back the series
        // it had made.
        if (!succeed) {
            line.errorText = "no volume";
            return false;
        }
        line.images = images;
        line.imageCount = 3;
        line.sliceCount = 3;
        // The images come from the hook, because making them needs the fixture.
        if (fill) fill(series);
        return true;
    }
    bool ComputeImage(CMPRTool&, CImage&) override { return ++computed, true; }
    void CreateDerivedSeries(CMPRTool&) override { ++derived; }
    // Counts the dialog, then gives the prepared answer: the comma operator makes the second value
    // the result.
    int ShowStorageDialog(CMPRTool*, CSeriesNode*) override { return ++dialogs, storageResult; }
    void MoveToSlice(CMPRTool&, int slice) override { slices.push_back(slice); }
};

struct FakeVolume : VolumeDisplay {
    // Kept outside the volume so that tests can still read it after the view has deleted the
    // volume; the destructor itself writes to it, so it has to live longer.
    struct Record {
        int loads = 0, renderMode = -1, displayMode = 0, computed = 0, renderedAll = 0, drawnBits = 0;
        CSeriesNode* mpr = nullptr;
        bool destroyed = false;
    };
    Record* record;
    bool loadResult = true;
    CSeriesNode* source = nullptr;
    std::function<CImage*(const std::string&)> copy;
    explicit FakeVolume(Record* r) : record(r) {}
    ~FakeVolume() override { record->destroyed = true; }
    bool Load(CSeriesNode* series, int mode) override {
        ++record->loads, record->renderMode = mode;
        // Set even when loadResult is false, so HasVolume alone does not tell that a load
        // succeeded.
        source = series;
        return loadResult;
    }
    bool UsesPluginRenderer() const override { return false; }
    bool HasVolume() const override { return source != nullptr; }
    CSeriesNode* GetSourceSeries() const override { return source; }
    // Follows the record, so a test can switch the MPR on by setting record->mpr without calling
    // StartMPR.
    bool IsMPROn() const override { return record->mpr != nullptr; }
    CSeriesNode* GetMPRSeries() const override { return record->mpr; }
    void SetDisplayMode(int mode) override { record->displayMode = mode; }
    void StartMPR(CImage*, CSeriesNode* series) override { record->mpr = series; }
    void StopMPR() override { record->mpr = nullptr; }
    int GetCurrentImageIndex() const override { return 0; }
    CImage* CopyCurrentImage(const std::string& uid) override { return copy ? copy(uid) : nullptr; }
    bool RenderAllMPRImages(CSeriesNode*) override { return ++record->renderedAll, true; }
    bool ComputeImage(CImage&) override { return ++record->computed, true; }
    void Draw(BackBuffer& buffer, const RECT&) override { record->drawnBits = buffer.bitsPerPixel; }
};

// The table text with its first "%s" and "%d" filled, as the view fills it.
std::string Filled(unsigned id, const std::string& text, const std::string& number = "") {
    std::string t = MprText(id);
    if (auto at = t.find("%s"); at != std::string::npos) t.replace(at, 2, text);
    if (auto at = t.find("%d"); at != std::string::npos) t.replace(at, 2, number);
    return t;
}

struct Mpr : ViewFixture {
    CSeriesNode* source = nullptr;
    TestWindow window;
    std::vector<std::unique_ptr<SeriesView>> views;
    std::vector<RecordingSurface> surfaces{3};
    LeftTool tools;
    NoPointer pointer;
    std::unique_ptr<GraphicInput> input;  // of view 0
    FakeEngine engine;
    FakeVolume::Record volumeRecord;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::vector<int> answers;
    int stops = 0, restarts = 0;
    // The fixture does not reset the line store, so tests compare with the size it had at the
    // start rather than with 0.
    std::size_t storeBefore = 0;

    void SetUp() override {
        ViewFixture::SetUp();
        MprEnv() = MprEnvironment{};
        source = MakeSeries(4, CSeriesNode::SERIES_DICOM, 64, 64).release();
        ASSERT_TRUE(study->AddSeries(source));
        for (int i = 0; i < 3; ++i) {
            views.push_back(std::make_unique<SeriesView>());
            views.back()->SetSeriesWindow(&window);
            views.back()->SetSurface(&surfaces[static_cast<std::size_t>(i)]);
            window.views.push_back(views.back().get());
        }
        Show(*views[0], source, "a");
        input = std::make_unique<GraphicInput>(*views[0], &tools, &pointer);
        MprEnv().engine = &engine;
        MprEnv().message = [this](const std::string& text, int) { messages.push_back(text); };
        MprEnv().ask = [this](const std::string& text) {
            questions.push_back(text);
            // With no answer queued the prompt counts as No, so an unplanned prompt removes
            // without storing.
            if (answers.empty()) return kAnswerNo;
            const int a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        MprEnv().stopBackground = [this] { ++stops; };
        MprEnv().restartBackground = [this] { ++restarts; };
        MprEnv().now = [] {
            // A fixed clock for the creation date and time. tm_year counts from 1900 and tm_mon
            // from 0, so 126 means 2026 and 1 means month 02.
            std::tm t{};
            t.tm_year = 126, t.tm_mon = 1, t.tm_mday = 3, t.tm_hour = 4, t.tm_min = 5, t.tm_sec = 6;
            return t;
        };
        MprEnv().makeVolume = [this] { return std::make_unique<FakeVolume>(&volumeRecord); };
        engine.fill = [this](MPRSeries& series) {
            for (int i = 0; i < 3; ++i) {
                const std::string sop = series.GetNodeUID() + ".img" + std::to_string(i);
                series.AddImage(sop, MakeImage(sop, 32, 32));
            }
        };
        storeBefore = MprLines().Size();
    }
    void TearDown() override {
        // The hooks capture this fixture, so they have to go before it does.
        MprEnv() = MprEnvironment{};
        ViewFixture::TearDown();
    }
    // The series in the view through settings the series owns.
    CSeriesSettings* Show(SeriesView& view, CSeriesNode* series, const std::string& uid) {
        auto* settings = new CSeriesSettings(series);
        settings->SetUID(uid);
        settings->empty = 0;
        settings->modality = "CT";
        series->AddSeriesSettings(settings);
        view.SetSeriesSettings(settings);
        view.SetTileFormat(1, 1);
        view.SetClientSize(64, 64);
        view.MarkDirty();
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_TRUE(view.PrepareBackBuffer());
        return settings;
    }
    POINT Screen(SeriesView& view, int x, int y) { return view.GetCurrentImage()->ImageToScreen(x, y); }
    void Drag(GraphicInput& in, SeriesView& view, POINT from, POINT to) {
        // Both ends are converted before the press, so nothing the press does to the view can
        // shift the end point.
        const POINT a = Screen(view, from.x, from.y), b = Screen(view, to.x, to.y);
        in.OnButtonDown(kToolLeft, MK_LBUTTON, a.x, a.y);
        in.OnMouseMove(MK_LBUTTON, b.x, b.y);
        in.OnButtonUp(kToolLeft, 0, b.x, b.y);
    }
    ImageGraphics* GraphicsAt(int image) { return FindGraphics(views[0]->GetImageAttributes(image)); }
    int LinesAt(int image) {
        ImageGraphics* g = GraphicsAt(image);
        if (!g) return 0;
        int n = 0;
        for (auto& m : g->measurements) n += m->GetKind() == kKindMPRLine;
        return n;
    }
    // Returns the last MPR line on image 0. When a drag makes no new line this is an older one, or
    // null if there is none, so callers compare the pointer to notice a failure.
    CMPRTool* DrawMPRLine(int y = 10) {
        Drag(*input, *views[0], {10, y}, {40, y});
        ImageGraphics* g = GraphicsAt(0);
        if (!g) return nullptr;
        CMPRTool* last = nullptr;
        for (auto& m : g->measurements)
            if (m->GetKind() == kKindMPRLine) last = static_cast<CMPRTool*>(m.get());
        return last;
    }
    void AddDistanceLine(int y) {
        tools.tool = ids::kDistanceTool;
        Drag(*input, *views[0], {5, y}, {30, y});
        // The MPR tool is put back, since the tests expect the next drag to draw an MPR line.
        tools.tool = ids::kMprLine;
    }
};

}  // namespace

TEST_F(Mpr, LineMakesItsSeriesWithTheNextFreeUIDAndItsNumber) {
    // A click makes nothing.
    Drag(*input, *views[0], {10, 10}, {10, 10});
    EXPECT_EQ(engine.generated, 0);
    EXPECT_EQ(MprLines().Size(), storeBefore);

    // u.0 is taken: the first MPR series takes u.1.
    ASSERT_TRUE(study->AddSeries(study->CreateNewSeries(CSeriesNode::SERIES_MPR, "1.2.3.0")));
    CMPRTool* first = DrawMPRLine(10);
    ASSERT_TRUE(first);
    auto* series = dynamic_cast<MPRSeries*>(first->mprSeries);
    ASSERT_TRUE(series);
    EXPECT_EQ(series->GetNodeUID(), "1.2.3.1");
    EXPECT_EQ(series->GetParent(), study);
    EXPECT_EQ(series->sourceSeries, source);
    EXPECT_EQ(series->frameText, Filled(5109, "", "1"));
    EXPECT_EQ(series->creationDate, "20260203");
    EXPECT_EQ(series->creationTime, "040506");
    EXPECT_TRUE(first->generated);
    EXPECT_EQ(first->number, 1);
    // The background work is stopped once for the generation and started again once.
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(restarts, 1);
    // On the images it applies to, one object shared by all.
    EXPECT_EQ(LinesAt(0), 1);
    EXPECT_EQ(LinesAt(1), 0);
    EXPECT_EQ(LinesAt(2), 1);
    EXPECT_EQ(GraphicsAt(2)->measurements.back().get(), first);
    EXPECT_EQ(input->activeGraphic, nullptr);

    CMPRTool* second = DrawMPRLine(30);
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    EXPECT_EQ(second->number, 2);
    EXPECT_EQ(dynamic_cast<MPRSeries*>(second->mprSeries)->frameText, Filled(5109, "", "2"));
    // The suffix .0 was taken by hand and .1 by the first line, so .2 is the next free one.
    EXPECT_EQ(second->mprSeries->GetNodeUID(), "1.2.3.2");
    EXPECT_EQ(MprLines().Size(), storeBefore + 2);
}

TEST_F(Mpr, LineOnAnMPRSeriesOrAFailedGenerationLeavesNothing) {
    CMPRTool* line = DrawMPRLine();
    ASSERT_TRUE(line);
    CSeriesNode* mpr = line->mprSeries;
    const int seriesCount = study->GetSeriesCount();
    const std::size_t lines = MprLines().Size();

    // A line drawn on an image of the MPR series.
    Show(*views[1], mpr, "m");
    EXPECT_EQ(FindMPRTool(*views[1]), line);
    GraphicInput second(*views[1], &tools, &pointer);
    Drag(second, *views[1], {5, 5}, {25, 5});
    ASSERT_EQ(messages.size(), 1u);
    // Message 5110 takes the reason as its text: here entry 5049, further down the engine's own
    // error.
    EXPECT_EQ(messages[0], Filled(5110, MprText(5049)));
    EXPECT_EQ(study->GetSeriesCount(), seriesCount);
    EXPECT_EQ(MprLines().Size(), lines);
    EXPECT_EQ(second.activeGraphic, nullptr);

    // The engine cannot make the images: its error, and the series leaves the study again.
    engine.succeed = false;
    EXPECT_EQ(DrawMPRLine(40), line);  // no new line on the image
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], Filled(5110, "no volume"));
    EXPECT_EQ(study->GetSeriesCount(), seriesCount);
    EXPECT_EQ(MprLines().Size(), lines);
    // Equal counts also after a failure: neither refusal may leave the background work stopped.
    EXPECT_EQ(restarts, stops);
}

// Removing an MPR line with two distance lines beside it, under each answer to the store prompt.
TEST_F(Mpr, RemovalOffersToStoreAndTakesTheSeriesFromEveryView) {
    struct Case {
        const char* name;
        int answer;
        bool noPrompt, mprLinesOnly;
        bool removed, cancelled;
        std::size_t distanceLinesLeft;
        int dialogs;
        int storage = kAnswerNo;  // what the storage dialog answers
    };
    // In the "yes" row the storage dialog answers kAnswerNo and the series is still removed;
    // kAnswerStoreCancel, from the prompt or from the dialog, is what stops the removal.
    const Case cases[] = {
        {"no", kAnswerNo, false, false, true, false, 0, 0},
        {"no, MPR lines only", kAnswerNo, false, true, true, false, 2, 0},
        {"yes", kAnswerYes, false, false, true, false, 0, 1},
        {"cancel", kAnswerStoreCancel, false, false, false, true, 2, 0},
        {"no prompt", kAnswerYes, true, false, true, false, 0, 0},
        // storing cancelled in the dialog: the series and the line stay
        {"yes, storing cancelled", kAnswerYes, false, false, false, true, 2, 1, kAnswerStoreCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMPRTool* line = DrawMPRLine();
        ASSERT_TRUE(line);
        AddDistanceLine(20);
        AddDistanceLine(40);
        CSeriesNode* mpr = line->mprSeries;
        const std::string uid = mpr->GetNodeUID();
        // Views 1 and 2 show the MPR series, each in its own viewport; view 0 has one too.
        Viewport own, first, second;
        own.SetSeries(source, nullptr);
        first.SetSeries(mpr, nullptr);
        second.SetSeries(mpr, nullptr);
        views[0]->SetViewport(&own);
        // The settings own the helper volume. Removing the series deletes its settings and so the
        // volume, which the record's destroyed flag shows.
        Show(*views[1], mpr, "m1")->helper = new FakeVolume(&volumeRecord);
        views[1]->SetViewport(&first);
        Show(*views[2], mpr, "m2");
        views[2]->SetViewport(&second);
        questions.clear();
        answers = {c.answer};
        engine.dialogs = 0;
        engine.storageResult = c.storage;

        // the question names the series as its frames do
        const std::string named = dynamic_cast<MPRSeries*>(mpr)->frameText;
        ASSERT_FALSE(named.empty());
        bool noPrompt = c.noPrompt, cancelled = false;
        const bool result = input->DeleteAllGraphics(&noPrompt, c.mprLinesOnly, false, &cancelled);
        EXPECT_EQ(result, c.removed);
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_EQ(questions.size(), c.noPrompt ? 0u : 1u);
        if (!c.noPrompt) {
            EXPECT_EQ(questions[0], Filled(281, named, "1"));
        }
        EXPECT_EQ(engine.dialogs, c.dialogs);
        ImageGraphics* g = GraphicsAt(0);
        ASSERT_TRUE(g);
        std::size_t distanceLines = 0;
        for (auto& m : g->measurements)
            if (m->GetKind() == kKindLine) {
                ++distanceLines;
                // Distance lines that survive must not be left selected by the deletion of the MPR
                // lines.
                if (c.mprLinesOnly) {
                    EXPECT_FALSE(m->selected);
                }
            }
        EXPECT_EQ(distanceLines, c.distanceLinesLeft);
        if (c.cancelled) {
            // Cancelling keeps the set together: the series stays in the study, in the view and in
            // its viewport.
            EXPECT_EQ(study->FindSeries(uid), mpr);
            EXPECT_EQ(views[1]->GetSeries(), mpr);
            EXPECT_EQ(first.GetSeries(), mpr);
            // Tidy up for the next case without a prompt.
            engine.storageResult = kAnswerNo;
            bool quiet = true;
            EXPECT_TRUE(input->DeleteAllGraphics(&quiet, false, true, nullptr));
        } else {
            EXPECT_EQ(study->FindSeries(uid), nullptr);
            EXPECT_EQ(LinesAt(0) + LinesAt(2), 0);
            for (int v : {1, 2}) {
                EXPECT_EQ(views[static_cast<std::size_t>(v)]->GetSeriesSettings(), nullptr);
                EXPECT_TRUE(views[static_cast<std::size_t>(v)]->IsDirty());
            }
            EXPECT_TRUE(volumeRecord.destroyed);
            // Each view that showed the series empties its own viewport; the others keep theirs.
            EXPECT_EQ(first.GetSeriesUID(), "");
            // The UID is checked and not GetSeries, which would give null for a removed series
            // even if the viewport had not been emptied.
            EXPECT_EQ(second.GetSeriesUID(), "");
            EXPECT_EQ(own.GetSeries(), source);
        }
        // The viewports are locals of this pass, so the views let go of them before it ends.
        views[0]->SetViewport(nullptr);
        for (int v : {1, 2}) views[static_cast<std::size_t>(v)]->SetViewport(nullptr), views[static_cast<std::size_t>(v)]->DetachSettings();
        // Cleared after the volume is gone, since its destructor writes destroyed here and the
        // next case has to start from false.
        volumeRecord = {};
        bool quiet = true;
        input->DeleteAllGraphics(&quiet, false, true, nullptr);
    }
}

TEST_F(Mpr, RemovingTwoLinesAsksOnceWhenTheDialogIsClosedOtherwise) {
    CMPRTool* a = DrawMPRLine(10);
    CMPRTool* b = DrawMPRLine(30);
    ASSERT_TRUE(a && b);
    const std::string ua = a->mprSeries->GetNodeUID(), ub = b->mprSeries->GetNodeUID();
    answers = {0};  // closed without an answer: the rest goes without asking, as No
    // Starts false and comes back true: after the first prompt was closed with 0, the flag carries
    // the decision to the second line.
    bool noPrompt = false;
    EXPECT_TRUE(input->DeleteAllMeasurements(&noPrompt, true, true, nullptr));
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(noPrompt);
    EXPECT_EQ(study->FindSeries(ua), nullptr);
    EXPECT_EQ(study->FindSeries(ub), nullptr);
    EXPECT_EQ(engine.dialogs, 0);
    EXPECT_EQ(MprLines().Size(), storeBefore);
}

TEST_F(Mpr, VolumeDisplaySwitchesOnAndBackToTheSavedTiles) {
    SeriesView& view = *views[0];
    // A grid and a zoom unlike those of the volume display, which has one tile at 1.0, so that
    // saving and restoring them shows.
    view.SetTileFormat(2, 2);
    view.SetZoom(2.0f);
    AddDistanceLine(20);
    MprEnv().volumeRenderingOption = 1;
    ToggleVolumeDisplay(view);
    EXPECT_TRUE(view.IsVolumeMode());
    EXPECT_EQ(volumeRecord.loads, 1);
    EXPECT_EQ(volumeRecord.renderMode, 4);
    ASSERT_TRUE(GetVolumeDisplay(view));
    EXPECT_EQ(GetVolumeDisplay(view)->GetSourceSeries(), source);
    EXPECT_EQ(view.GetTileRows() * view.GetTileColumns(), 1);
    EXPECT_FLOAT_EQ(view.GetZoom(), 1.0f);
    EXPECT_TRUE(view.IsSelected());
    // The distance line is gone; having no graphics object or an empty one both count.
    EXPECT_TRUE(GraphicsAt(0) == nullptr || GraphicsAt(0)->measurements.empty());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(restarts, 1);

    ToggleVolumeDisplay(view);
    EXPECT_FALSE(view.IsVolumeMode());
    EXPECT_TRUE(volumeRecord.destroyed);
    EXPECT_EQ(GetVolumeDisplay(view), nullptr);
    EXPECT_EQ(view.GetTileRows(), 2);
    EXPECT_EQ(view.GetTileColumns(), 2);
    EXPECT_FLOAT_EQ(view.GetZoom(), 2.0f);
}

// The volume's crop box and plane outlines are coloured: a grey series' 8-bit tile would turn
// them grey on the screen while the volume's video, drawn in 32 bits, keeps them.
TEST_F(Mpr, AVolumeOfAGreySeriesIsDrawnIntoAColourTile) {
    SeriesView& view = *views[0];
    view.MarkDirty();
    // Draws the tiles once first, so that the buffer already exists in the grey format when the
    // volume takes over.
    ASSERT_TRUE(view.PrepareBackBuffer());
    ToggleVolumeDisplay(view);
    ASSERT_TRUE(view.IsVolumeMode());
    // The dirty mark asks for a new drawing; drawnBits stays 0 until Draw runs.
    view.MarkDirty();
    ASSERT_TRUE(view.PrepareBackBuffer());
    EXPECT_EQ(volumeRecord.drawnBits, 32);
}

TEST_F(Mpr, VolumeDisplayRefusalsLeaveTheTiles) {
    SeriesView& view = *views[0];
    // No settings.
    SeriesView bare;
    ToggleVolumeDisplay(bare);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], MprText(326));
    // An MPR series.
    CMPRTool* line = DrawMPRLine();
    ASSERT_TRUE(line);
    Show(*views[1], line->mprSeries, "m");
    ToggleVolumeDisplay(*views[1]);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], MprText(328));
    EXPECT_FALSE(views[1]->IsVolumeMode());
    EXPECT_EQ(volumeRecord.loads, 0);
    views[1]->DetachSettings();
    // The volume does not load: back to the tiles, nothing held.
    view.SetTileFormat(2, 2);
    // This volume is made but refuses to load, so it has to be deleted and the 2x2 grid put back.
    MprEnv().makeVolume = [this] {
        auto v = std::make_unique<FakeVolume>(&volumeRecord);
        v->loadResult = false;
        return v;
    };
    bool asked = false;
    MprEnv().ask = [&](const std::string&) { return asked = true, kAnswerNo; };
    ToggleVolumeDisplay(view);
    EXPECT_TRUE(asked);  // the MPR line's series was offered before the volume replaced the graphics
    EXPECT_FALSE(view.IsVolumeMode());
    EXPECT_EQ(GetVolumeDisplay(view), nullptr);
    EXPECT_TRUE(volumeRecord.destroyed);
    EXPECT_EQ(view.GetTileRows(), 2);
    EXPECT_EQ(restarts, stops);
    // Out of memory making the volume front end.
    MprEnv().makeVolume = []() -> std::unique_ptr<VolumeDisplay> { throw std::bad_alloc(); };
    ToggleVolumeDisplay(view);
    EXPECT_EQ(messages.back(), MprText(327));
    EXPECT_FALSE(view.IsVolumeMode());
}

TEST_F(Mpr, VolumeMPRMakesASeriesAndOffersItWhenSwitchedOff) {
    SeriesView& view = *views[0];
    FakeVolume* volume = nullptr;
    MprEnv().makeVolume = [&] {
        auto v = std::make_unique<FakeVolume>(&volumeRecord);
        // Supplies what the volume shows as an image under the requested UID, which becomes the
        // one image of the new series.
        v->copy = [this](const std::string& uid) { return MakeImage(uid, 32, 32); };
        // The view owns the volume; this raw pointer is valid only while volume mode is on, which
        // it is until the test ends.
        volume = v.get();
        return v;
    };
    ToggleVolumeDisplay(view);
    ASSERT_TRUE(volume);
    const int before = study->GetSeriesCount();

    struct Case {
        int answer;
        bool removed;
        int stored;
    };
    // Cancel switches the MPR off as well but keeps the series unstored; No removes it; Yes
    // renders all its images, opens the storage dialog and then removes it.
    for (const Case c : {Case{kAnswerCancel, false, 0}, Case{kAnswerNo, true, 0}, Case{kAnswerYes, true, 1}}) {
        SCOPED_TRACE(c.answer);
        OnToggleMPR(view, true);
        CSeriesNode* mpr = volumeRecord.mpr;
        ASSERT_TRUE(mpr);
        EXPECT_EQ(mpr->GetSeriesType(), CSeriesNode::SERIES_MPR);
        EXPECT_EQ(study->GetSeriesCount(), before + 1);
        ASSERT_EQ(mpr->GetImageCount(), 1);
        EXPECT_EQ(volumeRecord.displayMode, 6);
        const std::string uid = mpr->GetNodeUID();
        Show(*views[1], mpr, "v");

        answers = {c.answer};
        engine.dialogs = 0;
        volumeRecord.renderedAll = 0;
        questions.clear();
        const std::string named = dynamic_cast<MPRSeries*>(mpr)->frameText;
        EXPECT_FALSE(named.empty());
        // The same call as before: it toggles, so the running MPR is switched off now.
        OnToggleMPR(view, true);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0], Filled(280, named)) << "the question names the series";
        EXPECT_FALSE(volume->IsMPROn());
        EXPECT_EQ(volumeRecord.renderedAll, c.stored);
        EXPECT_EQ(engine.dialogs, c.stored);
        EXPECT_EQ(study->FindSeries(uid) == nullptr, c.removed);
        EXPECT_EQ(views[1]->GetSeriesSettings() == nullptr, c.removed);
        if (!c.removed) {
            // The view lets go first, because the settings it uses belong to the series being
            // removed. Removing it brings the count back for the next case.
            views[1]->DetachSettings();
            study->RemoveSeries(uid);
        }
    }
    EXPECT_EQ(study->GetSeriesCount(), before);
}

TEST_F(Mpr, MPRImagesComeFromTheVolumeViewElseFromTheLine) {
    CMPRTool* line = DrawMPRLine();
    ASSERT_TRUE(line);
    auto* mpr = line->mprSeries;
    SeriesView& shown = *views[1];
    Show(shown, mpr, "m");
    // The line makes images 0 .. 2 only.
    engine.computed = 0;
    EXPECT_TRUE(UpdateMPRImage(shown, *mpr->GetImage(2)));
    EXPECT_EQ(engine.computed, 1);
    // An image outside the line's series is refused, and since nobody takes it over it is deleted
    // here.
    CImage* stranger = MakeImage("x.1", 8, 8);
    EXPECT_FALSE(UpdateMPRImage(shown, *stranger));
    delete stranger;
    // A view showing the volume whose MPR series the view shows answers instead; one whose
    // volume is of the view's own source series does not.
    SeriesView& volumeView = *views[2];
    Show(volumeView, source, "vol");
    // Sets up by hand the state of a view in volume mode: the helper belongs to the settings, and
    // volumeRecord.mpr is still null.
    auto* volume = new FakeVolume(&volumeRecord);
    volume->source = source;
    volumeView.GetSeriesSettings()->helper = volume;
    volumeView.SetVolumeMode(true);
    EXPECT_TRUE(UpdateMPRImage(shown, *mpr->GetImage(0)));
    EXPECT_EQ(volumeRecord.computed, 0) << "the volume makes no MPR series";
    // The volume is passed over and the line computes again: 1 becomes 2.
    EXPECT_EQ(engine.computed, 2);
    // Now the volume claims the shown series as its own MPR, so it takes precedence over the line.
    volumeRecord.mpr = mpr;
    EXPECT_TRUE(UpdateMPRImage(shown, *mpr->GetImage(0)));
    EXPECT_EQ(volumeRecord.computed, 1);
    EXPECT_EQ(engine.computed, 2);
    // drawing the MPR view computes an image that has no pixels yet, never reads a file for it
    volumeRecord.computed = 0;
    // Drops the pixels, so the drawing below has to ask for the image; one computation by the
    // volume proves it.
    mpr->GetImage(0)->UnloadImage(true);
    shown.MarkDirty();
    shown.PrepareBackBuffer();
    EXPECT_EQ(volumeRecord.computed, 1);
    volumeRecord.mpr = nullptr;
    volumeView.DetachSettings();
    shown.DetachSettings();
}

TEST_F(Mpr, SyncMovesTheLinesOfTheShownSeriesAndDeselectsOthers) {
    CMPRTool* a = DrawMPRLine(10);
    CMPRTool* b = DrawMPRLine(30);
    ASSERT_TRUE(a && b);
    b->SetSelected(true, false);
    SeriesView& shown = *views[1];
    Show(shown, a->mprSeries, "m");
    shown.SetCurrentImageIndex(2);
    SyncMPRLines(shown, false);
    // Two lines exist, but only the one whose series is shown is moved, to the shown image index
    // 2.
    ASSERT_EQ(engine.slices.size(), 1u);
    EXPECT_EQ(engine.slices[0], 2);
    EXPECT_TRUE(a->selected);
    EXPECT_FALSE(b->selected);
    // Following the line: the MPR view goes to the line's slice.
    a->sliceIndex = 1;
    SyncMPRLines(shown, true);
    EXPECT_EQ(shown.GetCurrentImageIndex(), 1);
    shown.DetachSettings();
}

// ---- 3-D cursor

struct Cursor3D : Mpr {
    CSeriesNode* other = nullptr;    // same frame of reference, slices at z = 1, 3, 5, 7
    CSeriesNode* foreign = nullptr;  // another frame of reference
    // View 0 keeps the source series, view 1 gets one that shares its frame of reference and view
    // 2 one that does not. Offset 1.0 puts the slices of view 1 halfway between those of the
    // source.
    void SetUp() override {
        Mpr::SetUp();
        other = MakeSlices("1.2.4", "1.9.9", 1.0);
        foreign = MakeSlices("1.2.5", "7.7.7", 0.0);
        Show(*views[1], other, "o");
        Show(*views[2], foreign, "f");
    }
    CSeriesNode* MakeSlices(const std::string& uid, const std::string& frame, double offset) {
        auto series = MakeSeries(4, CSeriesNode::SERIES_DICOM, 64, 64, frame, uid);
        for (int i = 0; i < series->GetImageCount(); ++i) {
            CImage* image = series->GetImage(i);
            image->imagePosition = CVector(0.0, 0.0, offset + 2.0 * i);
            // Thinner than the spacing of 2, so there are gaps between the slabs.
            image->sliceThickness = 1.5f;
        }
        CSeriesNode* raw = series.release();
        EXPECT_TRUE(study->AddSeries(raw));
        return raw;
    }
    ImageGraphics* Marks(SeriesView& view, int image) { return FindGraphics(view.GetImageAttributes(image)); }
};

TEST_F(Cursor3D, OtherViewsGoToTheNearestSliceOfTheSameFrame) {
    SeriesView& from = *views[0];
    from.SetCurrentImageIndex(2);  // z = 4
    // The image has changed since Show drew it, so it is drawn again before its screen positions
    // are used.
    from.RenderCurrentImage(false);
    from.MarkDirty();
    ASSERT_TRUE(from.PrepareBackBuffer());
    // A line on the slice the cursor reaches, with a plane: it moves through the point.
    CMPRTool* line = DrawMPRLine(5);
    // Drawn on image 2, yet found on image 0, because the engine applies the line to both.
    ASSERT_TRUE(line);
    line->planeA = 1, line->planeB = 1;
    // The line is lent to image 1 of the other view as well, next to its own images; the end of
    // the test takes it back.
    GraphicsOf(*views[1]->GetImageAttributes(1)).measurements.emplace_back(line);

    const POINT p = Screen(from, 20, 30);
    const POINT at = from.GetCurrentImage()->ScreenToImage(p.x, p.y);  // (20, 30) within a pixel
    PlaceCursor3D(from, p.x, p.y);
    // z = 4 lies 1 from slices z = 3 and z = 5: the first wins.
    EXPECT_EQ(views[1]->GetCurrentImageIndex(), 1);
    ImageGraphics* mark = Marks(*views[1], 1);
    ASSERT_TRUE(mark);
    EXPECT_TRUE(mark->cursorShown);
    EXPECT_EQ(mark->cursor3D.x, at.x);
    EXPECT_EQ(mark->cursor3D.y, at.y);
    EXPECT_EQ(line->start.y, at.y);
    EXPECT_EQ(line->end.y, at.y);
    // Another frame of reference does not follow.
    EXPECT_EQ(views[2]->GetCurrentImageIndex(), 0);
    EXPECT_EQ(Marks(*views[2], 0) ? Marks(*views[2], 0)->cursorShown : false, false);

    // Outside the pixel area nothing moves.
    views[1]->SetCurrentImageIndex(3);
    // The images are 64 wide, so x = 70 is off the image. View 1 was put on 3 first, because a
    // cursor that moved it would bring it to 1.
    const POINT outside = Screen(from, 70, 30);
    PlaceCursor3D(from, outside.x, outside.y);
    EXPECT_EQ(views[1]->GetCurrentImageIndex(), 3);

    // Between slabs (1 from the nearest, thicker than 0.5): the view moves, but shows no mark.
    for (int i = 0; i < other->GetImageCount(); ++i) other->GetImage(i)->sliceThickness = 0.5f;
    // The nearest slice is still 1 away. With a thickness of 1.5 that showed the mark, so the
    // limit is not half the thickness (0.75); with 0.5 the mark is hidden.
    PlaceCursor3D(from, p.x, p.y);
    EXPECT_EQ(views[1]->GetCurrentImageIndex(), 1);
    EXPECT_FALSE(Marks(*views[1], 1)->cursorShown);
    // The lent entry gives up the line before it is popped, so that popping does not delete an
    // object that its own images still use.
    GraphicsOf(*views[1]->GetImageAttributes(1)).measurements.back().release();
    GraphicsOf(*views[1]->GetImageAttributes(1)).measurements.pop_back();
}

TEST_F(Cursor3D, AnActiveMPRLineHoldsTheCursor) {
    CMPRTool* line = DrawMPRLine(5);
    ASSERT_TRUE(line);
    // While the line is being dragged, the cursor must not move the other views; the same call
    // after the drag does.
    line->dragging = true;
    views[1]->SetCurrentImageIndex(3);
    const POINT p = Screen(*views[0], 20, 30);
    PlaceCursor3D(*views[0], p.x, p.y);
    EXPECT_EQ(views[1]->GetCurrentImageIndex(), 3);
    line->dragging = false;
    PlaceCursor3D(*views[0], p.x, p.y);
    // View 0 shows z = 0, and the nearest slice of view 1 is z = 1, index 0.
    EXPECT_EQ(views[1]->GetCurrentImageIndex(), 0);
    // The tool's press and drag place the cursor too.
    tools.tool = ids::kCursor3DTool;
    views[1]->SetCurrentImageIndex(3);
    input->OnButtonDown(kToolLeft, MK_LBUTTON, p.x, p.y);
    EXPECT_EQ(views[1]->GetCurrentImageIndex(), 0);
    // Moved away again, so that the drag has to bring the view back on its own.
    views[1]->SetCurrentImageIndex(3);
    input->OnMouseMove(MK_LBUTTON, p.x + 3, p.y);
    EXPECT_EQ(views[1]->GetCurrentImageIndex(), 0);
    input->OnButtonUp(kToolLeft, 0, p.x + 3, p.y);
}
