/*
 * Checks how a fusion record is drawn, from the geometry up to the dialog that steers it.
 * ComputeOverlap and RenderToGrey are tested alone on hand-made planes. The later tests use Fused,
 * which generates a CT and PT fusion and ties a FusionPicture to settings that the test goes on
 * changing. Render then writes RGB pixels into the record, and Pixel reads them back, so a changed
 * setting shows only after another Render.
 */
#include <gtest/gtest.h>

#include "FusionFixture.h"
#include "korvia/viewer/fusion/FusionGenerator.h"
#include "korvia/viewer/fusion/FusionMethod.h"
#include "korvia/viewer/fusion/FusionPicture.h"
#include "korvia/viewer/fusion/FusionSettings.h"

using namespace korvia::viewer;
using namespace korvia::viewer::fusion;
using namespace korvia::viewer::fusion::test;

namespace {

// Gives an axis-aligned square image with geometry but no pixels; a test that renders it has to
// supply the buffer itself.
CImage Plane(int size, double spacing, CVector origin) {
    CImage i("p", nullptr, 0, nullptr);
    i.rows = i.columns = size;
    i.rowSpacing = i.columnSpacing = spacing;
    i.rowDirection = CVector(1.0, 0.0, 0.0), i.columnDirection = CVector(0.0, 1.0, 0.0);
    i.imagePosition = origin;
    return i;
}

// A CT of constant value over a PT of constant value on the same 8 mm field: the PT's grid wins.
struct Fused {
    FusionStudy f;
    FusionDisplaySettings settings;
    // Declared after the study and the settings, so it is destroyed before them; its hooks point
    // at the settings.
    std::unique_ptr<FusionPicture> picture;
    FusionSeries* series = nullptr;
    explicit Fused(int ct = 200, int pt = 100, int ctImages = 3) {
        f.Add({.modality = "CT", .count = ctImages, .size = 8, .spacing = 1.0, .value = [ct](int, int, int) { return ct; }});
        // The overlay value grows by one per column, 100 to 103 in a row, so a test can tell which
        // overlay column a pixel came from.
        f.Add({.modality = "PT", .count = 2, .size = 4, .spacing = 2.0, .value = [pt](int x, int, int) { return pt + x; }});
        CImageFusionGenerator job(f.study, nullptr);
        job.Generate();
        series = job.GetFusionSeries();
        FusionPicture::Hooks hooks;
        hooks.settings = &settings;
        picture = std::make_unique<FusionPicture>(hooks);
        // Without a fusion series the picture stays uninitialised, which is why the tests check
        // series before they render.
        if (series) picture->Initialize(series);
    }
    // Three bytes per pixel, rows without padding: pixel (3, 2) of a 4-column record starts at
    // byte (2 * 4 + 3) * 3 = 33. Valid only once Render(0) has given the record its pixels.
    const unsigned char* Pixel(int x, int y) const {
        const CImage* r = series->GetImage(0);
        return CImage::GetPixelData(r) + (static_cast<std::size_t>(y) * r->columns + x) * 3;
    }
};

}  // namespace

TEST(FusionOverlap, TheSmallerFieldInsideOrReachingBeyondTheLarger) {
    // a 358 mm CT over a 512 mm PT
    const CImage pt = Plane(128, 4.0, CVector(0.0, 0.0, 0.0));
    // rs is the overlap in pixels of the smaller field and rl in pixels of the larger. Inside, the
    // CT starts at 50 / 4 = 12.5, rounded to 13, and its last pixel lies at 50 + 511 * 0.7 = 407.7
    // mm, which is 102 in the PT.
    struct Case { const char* what; CVector ct; PixelRect rs, rl; };
    for (const Case& c : {Case{"inside", CVector(50.0, 50.0, 0.0), {0, 0, 512, 512}, {13, 13, 102, 102}},
                          Case{"beyond the top left", CVector(-100.0, -100.0, 0.0), {143, 143, 512, 512}, {0, 0, 64, 64}},
                          Case{"beyond the bottom right", CVector(300.0, 300.0, 5.0), {0, 0, 297, 297}, {75, 75, 127, 127}}}) {
        // At -100 mm the first 100 / 0.7 = 143 CT pixels fall outside the PT. At 300 mm the PT's
        // last pixel, at 508 mm, lies 208 / 0.7 = 297 pixels into the CT; the z of 5 changes
        // nothing, as the overlap is taken within the plane.
        const CImage ct = Plane(512, 0.7, c.ct);
        PixelRect rs, rl;
        ASSERT_TRUE(ComputeOverlap(ct, pt, rs, rl)) << c.what;
        EXPECT_EQ(rs, c.rs) << c.what << ": " << rs.left << "," << rs.top << "," << rs.right << "," << rs.bottom;
        EXPECT_EQ(rl, c.rl) << c.what << ": " << rl.left << "," << rl.top << "," << rl.right << "," << rl.bottom;
    }
    // fields that do not meet
    PixelRect rs, rl;
    EXPECT_FALSE(ComputeOverlap(Plane(512, 0.7, CVector(600.0, 0.0, 0.0)), pt, rs, rl));
    // above the first row and left of the first column is negative, not mirrored into the image
    const POINT p = ProjectToPixel(CVector(-8.0, -12.0, 0.0), pt);
    EXPECT_EQ(p.x, -2);
    EXPECT_EQ(p.y, -3);
}

TEST(FusionGrey, WindowedAndScaled) {
    CImage image = Plane(4, 1.0, CVector());
    image.bitsAllocated = 16, image.bitsStored = 12, image.pixelRepresentation = 1, image.samplesPerPixel = 1;
    image.rescaleSlope = 2, image.rescaleIntercept = -100;
    // Slope and intercept come before the window: 100 becomes 100 * 2 - 100 = 100 and 150 becomes
    // 200, while 50 gives 0. A stored 200 becomes 300 and is clamped to 255.
    const std::int16_t values[16] = {-100, 0, 50, 100, 150, 200, 250, 2000, 0, 0, 0, 0, 0, 0, 0, 0};
    // the buffer holds them as the data source leaves signed samples: moved up by 2^11
    std::uint16_t words[16];
    for (int i = 0; i < 16; ++i) words[i] = static_cast<std::uint16_t>(values[i] + 2048);
    // Filling the image's own pointer is what lets RenderToGrey find the 32 bytes, 16 samples of
    // two bytes each.
    unsigned char** buffer = CImage::GetPixelDataAddress(&image);
    *buffer = new unsigned char[32];
    std::memcpy(*buffer, words, 32);
    std::vector<std::uint8_t> out;
    // window 0..255 in modality values (slope 2, intercept -100)
    ASSERT_TRUE(RenderToGrey(image, {0, 0, 4, 2}, {256, 128}, 4, 2, out));
    const std::vector<std::uint8_t> expected = {0, 0, 0, 100, 200, 255, 255, 255};
    EXPECT_EQ(out, expected);
    // a constant region scaled up stays constant, a step keeps its two sides
    ASSERT_TRUE(RenderToGrey(image, {0, 2, 4, 4}, {256, 128}, 16, 16, out));
    for (std::uint8_t v : out) EXPECT_EQ(v, 0);
    ASSERT_TRUE(RenderToGrey(image, {2, 0, 4, 1}, {256, 128}, 8, 1, out));
    EXPECT_LE(out.front(), 5);
    EXPECT_GE(out.back(), 95);
    // The two stored values 50 and 100 become greys 0 and 100. The end pixels are left out here
    // and only held to a tolerance above.
    EXPECT_TRUE(std::is_sorted(out.begin() + 1, out.end() - 1));
    // The right edge is exclusive, so 4 is the largest allowed for four columns and 5 is refused.
    EXPECT_FALSE(RenderToGrey(image, {2, 0, 5, 1}, {256, 128}, 8, 1, out)) << "outside the pixels";
}

TEST(FusionBlend, OpacityAndMethodMixBaseAndOverlay) {
    Fused fx;
    ASSERT_NE(fx.series, nullptr);
    struct Case { int method; double opacity; int red0, green0, blue0; };
    int r = 0, g = 0, b = 0;
    FusionDisplaySettings start;
    // For method 1 the overlay value sets the lightness, 100 * 0.75 + 0.5 = 75.5, while hue and
    // saturation come from the start settings.
    HSLtoRGB(r, g, b, start.hue, start.saturation, 100 * 0.75 + 0.5);
    for (const Case& c : {Case{0, 0.0, 200, 200, 200}, Case{0, 1.0, 100, 100, 100}, Case{0, 0.5, 150, 150, 150},
                          Case{1, 0.0, 200, 200, 200}, Case{1, 1.0, r, g, b}}) {
        fx.settings.method = c.method, fx.settings.opacity = c.opacity;
        ASSERT_TRUE(fx.picture->Render(0)) << c.method << " " << c.opacity;
        const unsigned char* p = fx.Pixel(0, 0);
        EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array{c.red0, c.green0, c.blue0})) << c.method << " " << c.opacity;
    }
    // overlay values run along the row: the blend follows the overlay's own column
    fx.settings.method = 0, fx.settings.opacity = 1.0;
    ASSERT_TRUE(fx.picture->Render(0));
    EXPECT_EQ(fx.Pixel(3, 2)[0], 103);
    // The generator leaves a window width of 255 in its records; the drawn one has 256.
    EXPECT_EQ(fx.series->GetImage(0)->windowWidth, 256.0f);

    // the colour-map method: nothing without a map, the map's colours with one
    fx.settings.method = 2;
    EXPECT_FALSE(fx.picture->Render(0));
    ColourMapping m;
    m.name = "Hot";
    // Red and blue are constant and green repeats the index, so the green byte reveals which entry
    // was looked up: column 1 holds 101. Opacity is still 1, so no base grey is mixed in.
    for (int v = 0; v < 256; ++v) m.channels[0][v] = 255, m.channels[1][v] = static_cast<std::uint8_t>(v), m.channels[2][v] = 7;
    fx.settings.SetMaps({m});
    ASSERT_TRUE(fx.picture->Render(0));
    EXPECT_EQ((std::array<int, 3>{fx.Pixel(1, 0)[0], fx.Pixel(1, 0)[1], fx.Pixel(1, 0)[2]}), (std::array{255, 101, 7}));
    fx.settings.method = 5;
    EXPECT_FALSE(fx.picture->Render(0));
}

TEST(FusionBlend, TheBaseWindowIsTheViewsWhenOneShowsIt) {
    Fused fx;
    ASSERT_NE(fx.series, nullptr);
    CSeriesSettings shown(fx.picture->Base());
    // With its usual window the base value 200 is drawn as 200, so the 255 expected below can only
    // come from this narrow one.
    shown.windowWidth = 2, shown.windowCentre = 200;  // everything above 200 white, below black
    FusionPicture::Hooks hooks;
    hooks.settings = &fx.settings;
    // Null for the overlay means that no view shows it. The hook refers to shown and fx, which
    // therefore have to outlive the picture.
    hooks.settingsOf = [&](CSeriesNode* s) { return s == fx.picture->Base() ? &shown : nullptr; };
    // A second picture on the same series draws into the same records, so fx.Pixel sees its
    // result.
    FusionPicture picture(hooks);
    ASSERT_TRUE(picture.Initialize(fx.series));
    fx.settings.method = 0, fx.settings.opacity = 0.0;
    ASSERT_TRUE(picture.Render(0));
    EXPECT_EQ(fx.Pixel(0, 0)[0], 255);
}

TEST(FusionMethodDialog, TheForegroundSwapsOnceAndTheDialogLetsAGonePictureGo) {
    Fused fx;
    ASSERT_NE(fx.series, nullptr);
    FusionMethodModel model(fx.settings);
    int redraws = 0;
    model.changed = [&] { ++redraws; };
    EXPECT_FALSE(model.ChooseMethod(1)) << "no renderer: nothing changes";
    model.SetRenderer(fx.picture.get());
    EXPECT_EQ(model.BaseModality(), "CT");
    EXPECT_EQ(model.OverlayModality(), "PT");
    EXPECT_FALSE(model.Foreground(0, true)) << "the checked radio clicked again";
    EXPECT_TRUE(model.Foreground(1, true));
    EXPECT_EQ(model.BaseModality(), "PT");
    EXPECT_EQ(fx.picture->Base()->GetModality(), "PT");
    EXPECT_TRUE(model.Foreground(0, true));
    EXPECT_EQ(model.BaseModality(), "CT");
    // Only the two calls that swapped the series asked for a redraw; the refused method and the
    // repeated radio click did not.
    EXPECT_EQ(redraws, 2);
    EXPECT_TRUE(model.SwitchSeries());
    EXPECT_EQ(fx.picture->Base()->GetModality(), "PT");
    EXPECT_TRUE(model.SetColour(0, 0, 255));
    // Hue runs from 0 to 255 here, so blue at 240 degrees is 240 / 360 * 255 = 170.
    EXPECT_NEAR(fx.settings.hue, 170, 0.01);

    // the view deletes its picture: the dialog holds none, and changes nothing
    fx.picture.reset();
    // Nobody told the model that the picture was deleted, so it has to notice by itself; later
    // calls then return false instead of reaching a dead object.
    EXPECT_EQ(model.Renderer(), nullptr);
    EXPECT_FALSE(model.SwitchSeries());
    EXPECT_FALSE(model.ChooseMethod(0));
}
