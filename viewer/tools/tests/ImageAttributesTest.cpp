// The attribute set of an image: who owns what after a copy and a destruction, what each of the
// four passes paints (read back from pixels of the Qt device context), templates kept in the
// study index across sets, and the default window/level preset of a new set.
#include <QGuiApplication>
#include <QImage>
#include <fstream>

#include "ToolFixture.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/QtDC.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/LineTool.h"

namespace korvia::viewer::tools::test {
namespace {

namespace fs = std::filesystem;

// Creates the one application object a process may have, on first use. Qt keeps a reference to
// argc and uses argv for as long as the application lives, so both are static like the object
// itself.
QGuiApplication& Application() {
    static int argc = 1;
    static char name[] = "viewer_attributes_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

// A distance line that reports itself as an MPR line.
struct MPRLine : CLineTool {
    using CLineTool::CLineTool;
    // Only the reported kind differs from a plain distance line, so whatever the set does
    // differently with this graphic follows from GetKind().
    int GetKind() const override { return kKindMPRLine; }
};

// A minimal composite that serves as a draw hook in the ownership tests below.
struct TestComposite : CCompositeGraphicTool {
    using CCompositeGraphicTool::CCompositeGraphicTool;
    int GetKind() const override { return kKindRatio; }
    double GetValue() override { return 0; }
    bool PrepareMenu() override { return false; }
};

// Builds a finished line from two points, taking the transform from the image before either end is
// placed. The caller receives ownership and normally passes it on to a set.
std::unique_ptr<CLineTool> Line(CImage& image, POINT a, POINT b) {
    auto line = std::make_unique<CLineTool>(nullptr);
    line->SetTransformFrom(image);
    line->BeginAt(a, false);
    line->SetEndPoint(b, 0, 0, false);
    return line;
}

struct Attributes : ToolFixture {
    // The attribute sets are given a pointer to these settings. As a fixture member they outlive
    // every set created in a test body.
    CSeriesSettings settings{nullptr};
    // The modality has to match the one used for the presets and preferences in the preset test
    // further down.
    void SetUp() override { settings.modality = "CT"; }
};

// Copies one richly filled set in three ways, destroys each copy while the source still lives, and
// then destroys the source. The count of live graphics must end where it began: a leak would leave
// it higher, and a graphic freed twice would lower it or crash.
TEST_F(Attributes, CopyOwnsItsGraphicsAndEachIsFreedOnce) {
    CImage& image = MakeImage({});
    const int before = InteractiveGraphic::LiveCount();
    auto source = std::make_unique<CImageAttributes>(&settings);
    // Each value differs from what a new set starts with, so the checks can tell a copied value
    // from a default. Zoom 3 and pan 7 must come back as 1 and 0, while the flip of -1 must
    // survive.
    source->zoom = 3.0f, source->panX = 7, source->flipX = -1, source->templatesHidden = 1;
    source->deletedTemplates.push_back({"1", "2", "3", 4});
    ImageGraphics& g = GraphicsOf(*source);
    // The set owns the line. The raw pointer is kept only to compare addresses with the copy's
    // line later.
    CLineTool* kept = static_cast<CLineTool*>(g.Add(Line(image, {1, 1}, {9, 9})));
    g.Add(Line(image, {2, 2}, {8, 8}))->copyable = false;
    // MPR lines belong to their store, not to the sets that list them: here the test is the store.
    InteractiveGraphic* mprLine = g.Add(std::make_unique<MPRLine>(nullptr));
    g.SetDrawHook(std::make_unique<TestComposite>(nullptr));
    auto placed = std::make_unique<TemplatePlacement>();
    placed->index = 3;
    source->templates.push_back(std::move(placed));
    source->referenceLines.push_back(std::make_unique<CReferenceLine>());

    // The source holds a copyable line, one marked as not copyable, and the MPR line. A plain copy
    // takes only the first, giving 1. Copying everything adds the marked line, giving 2. Sharing
    // gives the copyable line plus the source's own MPR line, again 2.
    struct Case {
        const char* name;
        bool share, copyAll;
        std::size_t measurements;
        bool sharesMPR;
    };
    for (const Case& c : {Case{"copy of the kept graphics", false, false, 1, false},
                          Case{"everything copied", false, true, 2, false},
                          Case{"MPR lines shared", true, false, 2, true}}) {
        SCOPED_TRACE(c.name);
        auto copy = std::make_unique<CImageAttributes>(&settings, *source, c.share, c.copyAll);
        ImageGraphics* cg = FindGraphics(copy.get());
        ASSERT_NE(cg, nullptr);
        EXPECT_EQ(cg->measurements.size(), c.measurements);
        EXPECT_EQ(cg->SharesMPRTools(), c.sharesMPR);
        EXPECT_NE(cg->measurements.front().get(), kept);  // a copy, not the source's line
        EXPECT_EQ(cg->GetDrawHook(), nullptr);
        // Zoom and pan start afresh, removals stay with the source, the rest comes along.
        EXPECT_EQ(copy->zoom, 1.0f);
        EXPECT_EQ(copy->panX, 0);
        EXPECT_EQ(copy->flipX, -1);
        EXPECT_EQ(copy->templatesHidden, 1);
        EXPECT_TRUE(copy->deletedTemplates.empty());
        ASSERT_EQ(copy->templates.size(), 1u);
        // The placement has to be a new object with the same values, since both sets own their
        // templates and would otherwise free the same one.
        EXPECT_NE(copy->templates[0].get(), source->templates[0].get());
        EXPECT_EQ(copy->templates[0]->index, 3);
        EXPECT_EQ(copy->referenceLines.size(), 1u);
        // Destroying the copy first is the point of the shared case. If the copy deleted the MPR
        // line it only lists, the checks that follow would read freed memory.
        copy.reset();
        // The source's graphics, its MPR line included, outlive the copy.
        EXPECT_EQ(g.measurements.size(), 3u);
        EXPECT_EQ(g.measurements[2]->GetKind(), kKindMPRLine);
    }
    source.reset();
    // Deleted only after the source, which still listed the line until then.
    delete mprLine;
    EXPECT_EQ(InteractiveGraphic::LiveCount(), before);
}

TEST_F(Attributes, ANewDrawHookLetsTheOldOneGo) {
    CImageAttributes attributes(&settings);
    ImageGraphics& g = GraphicsOf(attributes);
    const int before = InteractiveGraphic::LiveCount();
    auto first = std::make_unique<TestComposite>(nullptr);
    first->AddChild(std::make_unique<CLineTool>(nullptr));
    g.SetDrawHook(std::move(first));
    // The hook and its one child make two.
    EXPECT_EQ(InteractiveGraphic::LiveCount(), before + 2);
    g.SetDrawHook(std::make_unique<TestComposite>(nullptr));
    // Replacing the hook frees the old composite together with its child, so only the new one
    // remains.
    EXPECT_EQ(InteractiveGraphic::LiveCount(), before + 1);
    g.SetDrawHook(nullptr);
    EXPECT_EQ(InteractiveGraphic::LiveCount(), before);
}

// A 64 x 64 tile, black, painted through the Qt device context.
struct Painted : Attributes {
    // The same size as the 64 by 64 rectangle handed to the draw calls, so with a zoom of 1 an
    // image position can be looked up at the same pixel.
    QImage picture{64, 64, QImage::Format_RGB32};
    void SetUp() override {
        Attributes::SetUp();
        // The application has to exist before anything is painted through a Qt device context,
        // because Qt's font support depends on it.
        Application();
        picture.fill(Qt::black);
    }
    // Qt returns an RGB32 pixel with its alpha byte set, so black reads as 0xFF000000. Masking
    // that byte lets the tests compare with plain colour values such as 0.
    QRgb At(int x, int y) const { return picture.pixel(x, y) & 0xFFFFFF; }
};

// Written as red, green, blue like a QRgb, whereas a COLORREF holds blue in the high byte. Green
// and white have the same value in both orders, orange does not.
constexpr QRgb kOrange = 0xFFA500, kGreen = 0x00FF00, kWhite = 0xFFFFFF;

TEST_F(Painted, MeasurementsInTheirStateColoursOrTheCallers) {
    CImage& image = MakeImage({});
    CImageAttributes attributes(&settings);
    ImageGraphics& g = GraphicsOf(attributes);
    // Three level lines far enough apart to be probed one by one, in the normal, selected and
    // hidden state. The probes at x 30 sit well away from the ends.
    g.Add(Line(image, {5, 10}, {58, 10}));
    g.Add(Line(image, {5, 40}, {58, 40}))->selected = true;
    g.Add(Line(image, {5, 50}, {58, 50}))->hidden = true;
    {
        // The inner block ends the painting before the pixels are read, here and in the tests
        // below.
        CQtDC dc(picture);
        attributes.DrawMeasurements(&dc, &image, 0, 0, 64, 64, 2, 0, 1, 10, CImageAttributes::kByState,
                                    CImageAttributes::kByState, kDrawStandard);
    }
    EXPECT_EQ(At(30, 10), kOrange);
    EXPECT_EQ(At(30, 40), kGreen);
    EXPECT_EQ(At(30, 50), 0u);
    // A print colour replaces the states; no image means nothing drawn.
    picture.fill(Qt::black);
    {
        CQtDC dc(picture);
        // The line at row 10 is visible and would be painted if the missing image were not
        // noticed, so a pixel that stays black proves the call did nothing.
        attributes.DrawMeasurements(&dc, nullptr, 0, 0, 64, 64, 2, 0, 1, 10, 0x00FFFFFF, 0x00FFFFFF, 20);
        EXPECT_EQ(At(30, 10), 0u);
        attributes.DrawMeasurements(&dc, &image, 0, 0, 64, 64, 2, 0, 1, 10, 0x00FFFFFF, 0x00FFFFFF, 20);
    }
    EXPECT_EQ(At(30, 10), kWhite);
    EXPECT_EQ(At(30, 40), kWhite);
}

TEST_F(Painted, GraphicsFollowTheSeriesTransformOrAKeyImagesOwn) {
    CImage& image = MakeImage({});
    CImageAttributes attributes(&settings);
    GraphicsOf(attributes).Add(Line(image, {5, 10}, {58, 10}));
    settings.flipY = -1;  // the series is shown upside down: row 10 lands on row 54
    // The set's own flip disagrees with the series on purpose, to show which of the two is
    // followed. The tile is 64 high, so the mirrored row is 64 - 10 = 54.
    attributes.flipY = 1;
    {
        CQtDC dc(picture);
        attributes.DrawMeasurements(&dc, &image, 0, 0, 64, 64, 2, 0, 1, 10, CImageAttributes::kByState,
                                    CImageAttributes::kByState, kDrawStandard);
    }
    EXPECT_EQ(At(30, 10), 0u);
    EXPECT_EQ(At(10, 54), kOrange);
    // A key image keeps its own flips.
    image.keyObjectImageId = "key";
    picture.fill(Qt::black);
    {
        CQtDC dc(picture);
        attributes.DrawMeasurements(&dc, &image, 0, 0, 64, 64, 2, 0, 1, 10, CImageAttributes::kByState,
                                    CImageAttributes::kByState, kDrawStandard);
    }
    EXPECT_EQ(At(30, 10), kOrange);
}

TEST_F(Painted, TemplatesSelectedLastAndNothingWhileHidden) {
    CImage& image = MakeImage({});
    CImageAttributes attributes(&settings);
    for (int i = 0; i < 3; ++i) {
        attributes.templates.push_back(std::make_unique<TemplatePlacement>());
        // Offsets 10, 20 and 30 double as names, so the recorded order tells which template was
        // drawn when.
        attributes.templates.back()->offsetX = 10 + 10 * i;
    }
    attributes.templates[0]->selected = true;
    std::vector<double> order;
    std::vector<int> modes;
    auto& draw = CImageAttributes::Env().drawTemplate;
    // Replaces the real template drawing. It records each call and paints an upright line at the
    // offset, which also shows that the transform it receives maps image positions to the tile.
    draw = [&](CDC& dc, TemplatePlacement& t, const CTransform& transform, COLORREF line, COLORREF, int) {
        order.push_back(t.offsetX);
        modes.push_back(t.drawMode);
        const POINT a = transform.ImageToScreen(static_cast<int>(t.offsetX), 0);
        const POINT b = transform.ImageToScreen(static_cast<int>(t.offsetX), 60);
        dc.Line(a.x, a.y, b.x, b.y, {line, 1, false});
    };
    {
        CQtDC dc(picture);
        attributes.DrawTemplates(&dc, &image, 0, 0, 64, 64, 3, 0, 0x0000FF00, 0x0000FF00, kDrawStandard);
    }
    // The first template is selected, so it moves behind 20 and 30 in the drawing order and ends
    // up on top of them.
    EXPECT_EQ(order, (std::vector<double>{20, 30, 10}));
    EXPECT_EQ(modes, (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(At(20, 30), kGreen);
    EXPECT_TRUE(attributes.HasSelectedTemplate());

    attributes.templatesHidden = 1;
    order.clear();
    // Hidden templates are skipped whether the context is null or real, so neither call may reach
    // the callback.
    attributes.DrawTemplates(nullptr, &image, 0, 0, 64, 64, 0, 0, 0, 0, kDrawStandard);
    {
        CQtDC dc(picture);
        attributes.DrawTemplates(&dc, &image, 0, 0, 64, 64, 0, 0, 0, 0, kDrawStandard);
    }
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(attributes.HasSelectedTemplate());  // hidden, still selected
    // The callback sits in the shared environment and refers to local vectors, so it is removed
    // before they go out of scope.
    draw = nullptr;
}

TEST_F(Painted, ReferenceLinesAndTheirSharedLabels) {
    CImage& image = MakeImage({});
    CImageAttributes attributes(&settings);
    // A set without reference lines must leave the context untouched.
    RecordingDC none;
    attributes.DrawReferenceLines(&none, &image, 0, 0, 64, 64, {}, kDrawStandard);
    EXPECT_TRUE(none.shapes.empty());
    // Rows 20 and 22 are close enough to share a label, row 50 stands apart, and row 56 is
    // switched off below.
    for (double y : {20.0, 22.0, 50.0, 56.0}) {
        auto line = std::make_unique<CReferenceLine>();
        line->x0 = 0, line->y0 = y, line->x1 = 63, line->y1 = y;
        line->label = "S" + std::to_string(static_cast<int>(y));
        attributes.referenceLines.push_back(std::move(line));
    }
    attributes.referenceLines[3]->shown = false;
    CReferenceLine::Style style;
    style.lineColour = 0x0000FF00;
    style.penStyle = 0;
    {
        CQtDC dc(picture);
        attributes.DrawReferenceLines(&dc, &image, 0, 0, 64, 64, style, kDrawStandard);
    }
    EXPECT_EQ(At(30, 20), kGreen);
    EXPECT_EQ(At(30, 22), kGreen);
    EXPECT_EQ(At(30, 56), 0u);
    // Two lines close together share one label.
    RecordingDC dc;
    attributes.DrawReferenceLines(&dc, &image, 0, 0, 64, 64, style, kDrawStandard);
    // Three lines are shown and all three are drawn. Only the label "S22" is dropped, because
    // "S20" already stands there, while "S56" is missing because its line is hidden.
    EXPECT_EQ(dc.shapes.size(), 3u);
    EXPECT_EQ(dc.texts, (std::vector<std::string>{"S20", "S50"}));
}

// A 64 x 64 plane of 1 mm pixels.
PlaneGeometry Plane(CVector position, CVector row, CVector column) {
    // Fills a plane from vectors, copying each one into the matching array through the two pointer
    // tables.
    PlaneGeometry g;
    const CVector* from[3] = {&position, &row, &column};
    double* to[3] = {g.position, g.row, g.column};
    for (int i = 0; i < 3; ++i) to[i][0] = from[i]->x, to[i][1] = from[i]->y, to[i][2] = from[i]->z;
    g.rows = g.columns = 64;
    g.rowSpacing = g.columnSpacing = 1.0;
    // The normal has to be computed first, since the plane equation on the next line is built from
    // it and the position.
    Cross3(g.column, g.row, g.normal);
    PlaneFromPointNormal(g.position, g.normal, g.plane);
    return g;
}

TEST(ReferenceLineGeometry, ACoronalPlaneCutsAnAxialImageAcrossFiveInsideItsBorderAndParallelOnesNot) {
    const PlaneGeometry axial = Plane({0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
    // This plane stands at y = 20 and runs downwards from z = 30, so it crosses the axial image at
    // z = 0. With 1 mm pixels the cut lies on row 20. The image's columns run from 0 to 63, and
    // five inside each border gives 5 and 58.
    const PlaneGeometry coronal = Plane({0.0, 20.0, 30.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, -1.0});
    double r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    ASSERT_TRUE(plane_intersection(axial, coronal, r1, c1, r2, c2));
    EXPECT_NEAR(r1, 20, 1e-4);
    EXPECT_NEAR(r2, 20, 1e-4);
    // The order of the two ends is not fixed, so the smaller and the larger column are compared.
    EXPECT_NEAR(std::min(c1, c2), 5, 1e-4);
    EXPECT_NEAR(std::max(c1, c2), 58, 1e-4);
    // A sagittal plane beyond the image's columns misses it; a parallel one never meets it.
    const PlaneGeometry beside = Plane({70.0, 0.0, 30.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, -1.0});
    EXPECT_FALSE(plane_intersection(axial, beside, r1, c1, r2, c2));
    const PlaneGeometry parallel = Plane({0.0, 0.0, 10.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
    ::testing::internal::CaptureStderr();
    // Besides returning false, this case writes a warning. The captured text is compared character
    // by character, so a change of its wording or layout fails here.
    EXPECT_FALSE(plane_intersection(axial, parallel, r1, c1, r2, c2));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "(.\\scout_reference:117 in in plane_intersection)\n\tWarning: No intersection found!\n");
}

TEST_F(Painted, AReferenceLineCarriesTheOtherInstanceNumberAndKeepsItsLabelInsideTheImage) {
    CImage& target = MakeImage({});
    CImage& other = MakeImage({});
    target.imagePosition = CVector(0.0, 0.0, 0.0), target.rowDirection = CVector(1.0, 0.0, 0.0);
    target.columnDirection = CVector(0.0, 1.0, 0.0);
    // The other image is a plane at x = 57 that passes through z = 0, so it cuts the target in an
    // upright line at column 57, close to the right edge.
    other.imagePosition = CVector(57.0, 0.0, 30.0), other.rowDirection = CVector(0.0, 1.0, 0.0);
    other.columnDirection = CVector(0.0, 0.0, -1.0);
    target.rowSpacing = target.columnSpacing = other.rowSpacing = other.columnSpacing = 1.0;
    other.instanceNumber = "1234";
    CReferenceLine line(&target, &other);
    ASSERT_TRUE(line.Compute());
    EXPECT_EQ(line.label, "1234");
    EXPECT_EQ(line.x0, 57);
    line.Set(0, 0, 64, 64, 0, 0, 64, 64, 1.0f, 0, 0, 1, 1, 1, &target, 0);
    RecordingDC dc;
    // Draw comes before DrawLabel because it leaves the label's width behind, 24 for these four
    // characters, and the box is placed with that width.
    line.Draw(dc, 19);
    EXPECT_EQ(line.labelWidth, 24);
    line.DrawLabel(dc, 19);
    ASSERT_EQ(dc.fills.size(), 1u);
    // A box starting at the line's column would end at 57 + 24 = 81, outside the 64 wide tile.
    EXPECT_EQ(dc.fills[0].right, 64) << "shifted left to end at the image's right edge";
    EXPECT_EQ(dc.texts, std::vector<std::string>{"1234"});
    // A copy is drawn as it is, never placed again.
    CReferenceLine copy(line);
    EXPECT_FALSE(copy.Compute());
    EXPECT_EQ(copy.x0, 57);
}

TEST_F(Painted, CommentAnnotationMadeOnceAndDrawnOnItsBackground) {
    CImage& image = MakeImage({});
    // The bracketed pair becomes the anchor of the annotation and the words after it the text.
    image.imageComments = "(12,30) Left kidney";
    CImageAttributes attributes(&settings);
    // Drawn three times to show that the annotation is made by the first pass only. One per pass
    // would leave three in the list.
    for (int i = 0; i < 3; ++i) {
        CQtDC dc(picture);
        attributes.DrawAnnotations(&dc, &image, 0, 0, 64, 64, 0x00FFFFFF, 0x0000FF00, 10, CImageAttributes::kByState,
                                   kDrawStandard);
    }
    ImageGraphics* g = FindGraphics(&attributes);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->annotations.size(), 1u);
    auto* text = dynamic_cast<CImageAnnotation*>(g->annotations[0].get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->position, (POINT{12, 30}));
    EXPECT_NE(text->text.find("Left kidney"), std::string::npos);
    // The background box starts at the anchor.
    EXPECT_EQ(At(13, 31), kGreen);
    EXPECT_EQ(At(10, 20), 0u);
}

// An embedded study index and a template folder whose files' checksum is their length.
struct Stored : Attributes {
    // Declared before the database, so it is destroyed after it, and the folder outlives the open
    // connection.
    korvia::test::TempRoot root;
    std::unique_ptr<sitebase::CDatabase> db;
    fs::path dir;
    std::vector<int> messages;

    // The order matters: settings come first, then the data source, then the connection opened
    // from it, and the schema last because it needs an open database. The template files and the
    // callbacks use the folder created along the way.
    void SetUp() override {
        Attributes::SetUp();
        auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
        ASSERT_TRUE(key);
        key->SetString("Log Dir", (root.path() / "logs").string());
        fs::create_directories(root.path() / "logs");
        sitebase::EnsureDefaultDataSource();
        db = std::make_unique<sitebase::CDatabase>();
        ASSERT_TRUE(db->OpenEx(sitebase::GetConnectionString(true, true)));
        ASSERT_TRUE(studyindex::EnsureStudyIndexSchema(*db));
        dir = root.path() / "templates";
        fs::create_directories(dir);
        // The stream is a temporary and closes at the end of the statement, so the length is final
        // when it is later read as the checksum: 3 for this file and 5 for the next.
        std::ofstream(dir / "hip.tpl") << "hip";
        std::ofstream(dir / "knee.tpl") << "knee!";
        auto& env = CImageAttributes::Env();
        env.database = [this] { return db.get(); };
        env.templateDir = [this] { return dir; };
        // Indexes left behind by an earlier test would make rows look as if they were already
        // shown and keep them from loading.
        env.indexesInUse.clear();
        // Gives a missing file as a failure and otherwise reports its length, the same value that
        // Placed stores, so a reloaded template matches its file.
        env.loadTemplateFile = [](const fs::path& file, TemplatePlacement&, int& sum) {
            if (!fs::exists(file)) return false;
            sum = static_cast<int>(fs::file_size(file));
            return true;
        };
        env.message = [this](int id, const std::string&, int) { messages.push_back(id); };
    }
    void TearDown() override {
        auto& env = CImageAttributes::Env();
        // The environment outlives the fixture, so the database callback goes before the database
        // object does.
        env.database = nullptr;
        env.loadTemplateFile = nullptr;
        env.message = nullptr;
        env.indexesInUse.clear();
    }
    // Builds a placement that the index can find again. The identifiers and the spacing of 0.2 are
    // the ones the tests later pass to LoadTemplates, and the checksum is the length of the file.
    std::unique_ptr<TemplatePlacement> Placed(const std::string& file, double offset) {
        auto t = std::make_unique<TemplatePlacement>();
        t->sopInstanceUID = "1.2.9.1", t->seriesInstanceUID = "1.2.3", t->studyInstanceUID = "1.2";
        t->filePath = (dir / file).string();
        t->pixelSpacingColumn = t->pixelSpacingRow = 0.2;
        t->checkSum = static_cast<int>(fs::file_size(dir / file));
        t->offsetX = offset;
        return t;
    }
};

TEST_F(Stored, TemplatesOfADestroyedSetComeBackWithTheirAttachments) {
    {
        // Nothing is saved by hand here. The block ends so that the set's destruction writes the
        // templates, which the rest of the test then reads back.
        CImageAttributes placed(&settings);
        placed.templates.push_back(Placed("hip.tpl", 4.5));
        placed.templates.push_back(Placed("knee.tpl", 9.0));
        placed.templates[0]->Attach(*placed.templates[1], "top", "bottom");
        // A copy owns its own templates, attached to each other, not to the source's.
        CImageAttributes copy(&settings, placed, 0, 0);
        ASSERT_EQ(copy.templates.size(), 2u);
        // The attachment has to follow the copied templates. A pointer to the source's template
        // would dangle as soon as the source went.
        EXPECT_EQ(copy.templates[0]->attachments.at(0).other, copy.templates[1].get());
        // Emptied before the copy is destroyed, since it would otherwise store its two templates
        // as well and four might come back.
        copy.templates.clear();  // one set stores them
    }
    EXPECT_TRUE(messages.empty());
    CImageAttributes loaded(&settings);
    double column = 0.2, row = 0.2;
    loaded.LoadTemplates("1.2.9.1", "1.2.3", "1.2", &column, &row);
    ASSERT_EQ(loaded.templates.size(), 2u);
    EXPECT_EQ(loaded.sopInstanceUID, "1.2.9.1");
    EXPECT_EQ(loaded.templates[0]->offsetX, 4.5);
    EXPECT_EQ(fs::path(loaded.templates[1]->filePath).filename(), "knee.tpl");
    ASSERT_EQ(loaded.templates[0]->attachments.size(), 1u);
    // The stored attachment cannot hold an address, so loading has to link it to the newly created
    // second template.
    EXPECT_EQ(loaded.templates[0]->attachments[0].other, loaded.templates[1].get());
    EXPECT_EQ(loaded.templates[0]->attachments[0].otherPoint, "bottom");
    // Shown here, the rows are not loaded into a second set.
    CImageAttributes second(&settings);
    // The first set is still alive and its indexes count as in use, so the same rows must not
    // appear twice.
    second.LoadTemplates("1.2.9.1", "1.2.3", "1.2", &column, &row);
    EXPECT_TRUE(second.templates.empty());
}

// The stored templates come with the image's first drawing, once, and go to the program to be
// placed again.
TEST_F(Stored, AnImagesFirstDrawingBringsItsStoredTemplatesOnce) {
    CImage& image = MakeImage({});
    // The rows are found by the image's identifier, so the fixture's image has to carry the one
    // Placed writes.
    ASSERT_EQ(image.sopInstanceUID, "1.2.9.1");
    {
        CImageAttributes placed(&settings);
        placed.templates.push_back(Placed("hip.tpl", 4.5));
    }
    int restored = 0;
    // A start value the callback would not deliver, so the 0 checked later must have come from the
    // call.
    std::size_t from = 99;
    // Receives the list after the stored rows were added, with the position of the first new one.
    // The list was empty before, so that position is 0 and the size is 1.
    CImageAttributes::Env().restoreTemplates = [&](CImage& of, std::vector<std::unique_ptr<TemplatePlacement>>& list,
                                                   std::size_t first) {
        EXPECT_EQ(&of, &image);
        ++restored, from = first;
        EXPECT_EQ(list.size(), 1u);
    };
    CImageAttributes attributes(&settings);
    RecordingDC dc;
    attributes.DrawTemplates(&dc, &image, 0, 0, 64, 64, 2, 1, CImageAttributes::kByState, 0, kDrawStandard);
    // The second drawing must not read the rows again, or the callback would run twice.
    attributes.DrawTemplates(&dc, &image, 0, 0, 64, 64, 2, 1, CImageAttributes::kByState, 0, kDrawStandard);
    CImageAttributes::Env().restoreTemplates = nullptr;
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(from, 0u);
    ASSERT_EQ(attributes.templates.size(), 1u);
    EXPECT_EQ(attributes.templates[0]->offsetX, 4.5);
    // Emptied so that the set has no template left to store when it is destroyed.
    attributes.templates.clear();
}

TEST_F(Stored, SavingTwiceUpdatesAndARemovedTemplateLosesItsRow) {
    CImageAttributes attributes(&settings);
    attributes.templates.push_back(Placed("hip.tpl", 1));
    attributes.templates.push_back(Placed("knee.tpl", 2));
    attributes.SaveTemplates();
    // Saving gives a new template its row index. It is read here because the placement is
    // destroyed by pop_back, while the removal record still needs the number.
    const int removed = attributes.templates[1]->index;
    ASSERT_GE(removed, 0);
    attributes.templates[0]->offsetX = 3;
    // The template already has an index, so this save has to update its row. A second row would
    // make the final load return two templates.
    attributes.SaveTemplates();
    // Taking a template out of the list is not enough to lose its row: the removal is noted here
    // with its identifiers and index, and the next save carries it out.
    attributes.deletedTemplates.push_back({"1.2.9.1", "1.2.3", "1.2", removed});
    attributes.templates.pop_back();
    attributes.SaveTemplates();

    // The first set is still alive and its template still counts as shown, so the list is cleared
    // to let another set load it.
    CImageAttributes::Env().indexesInUse.clear();
    CImageAttributes loaded(&settings);
    double column = 0.2, row = 0.2;
    loaded.LoadTemplates("1.2.9.1", "1.2.3", "1.2", &column, &row);
    ASSERT_EQ(loaded.templates.size(), 1u);
    // The offset is the value from the second save, not the 1 that was stored first.
    EXPECT_EQ(loaded.templates[0]->offsetX, 3);
}

TEST_F(Stored, ANewImageTakesTheDefaultPresetOnce) {
    // Two presets for CT: an ordinary window on F4 and one on F6 whose name ends in "(Data)". The
    // latter gives the key "Data:Lung" and leaves window and level at 0.
    auto profile = ui::ParseXml(
        "<PROFILE><WINDOWLEVELPRESET>"
        "<WLPRESETITEM FnKey=\"4\" Window=\"400\" Level=\"40\" Preset=\"Abdomen\" Modality=\"CT\"/>"
        "<WLPRESETITEM FnKey=\"6\" Window=\"0\" Level=\"0\" Preset=\"Lung (Data)\" Modality=\"CT\"/>"
        "</WINDOWLEVELPRESET></PROFILE>");
    CImageAttributes::Env().profile = [&] { return profile; };
    struct Case {
        const char* name;
        int preference;  // 0: absent
        std::string key;
        float width, centre;
        int automatic, seriesPreset;
    };
    // The commands run in step with the function keys from 8773 for F2, so 8775 is F4, 8776 is F5
    // and 8777 is F6. F5 has no item in the profile, so the window stays automatic, yet the series
    // still records the command.
    for (const Case& c : {Case{"no preference: F2", 0, "", 0, 0, 1, 8773},
                          Case{"F4 window", 8775, "WLx:Abdomen", 400, 40, 0, 8775},
                          Case{"F6 data curve", 8777, "Data:Lung", 0, 0, 0, 8777},
                          Case{"F5 without an item", 8776, "", 0, 0, 1, 8776}}) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case stored, so that an absent preference really is absent.
        prefs::TheUserProfile().RemoveAll();
        if (c.preference) prefs::TheUserProfile().SetModalityIntPref("CT", 0x4006, c.preference);
        // Starts from 0, so the command checked below was written by this set's construction.
        settings.presetCommand = 0;
        CImageAttributes a(&settings);
        EXPECT_EQ(a.voiLutName, c.key);
        EXPECT_EQ(a.windowWidth, c.width);
        EXPECT_EQ(a.windowCentre, c.centre);
        EXPECT_EQ(a.automaticWindow, c.automatic);
        EXPECT_EQ(settings.presetCommand, c.seriesPreset);
        // A copy keeps what the source took and applies nothing of its own.
        prefs::TheUserProfile().SetModalityIntPref("CT", 0x4006, 8775);
        a.windowWidth = 123;
        CImageAttributes copy(&settings, a, 0, 0);
        EXPECT_EQ(copy.windowWidth, 123);
        EXPECT_EQ(copy.voiLutName, c.key);
    }
    // Without a database nothing is applied.
    CImageAttributes::Env().database = nullptr;
    CImageAttributes none(&settings);
    EXPECT_EQ(none.voiLutName, "");
    EXPECT_EQ(none.windowWidth, 0);
    // The callback refers to the local profile, and the preferences are shared by the process, so
    // both are cleared before the test ends.
    CImageAttributes::Env().profile = nullptr;
    prefs::TheUserProfile().RemoveAll();
}

}  // namespace
}  // namespace korvia::viewer::tools::test
