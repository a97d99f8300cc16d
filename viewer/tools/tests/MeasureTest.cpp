/*
 * Drives the measuring graphics of the viewer without a window and checks the label texts, hit
 * results and drawn shapes they yield. A typical test builds an image through the fixture, hands
 * its transform to a graphic with SetTransformFrom, places the graphic with BeginAt and
 * SetEndPoint, and then computes, draws or hit-tests. The fixture's tile shows one image pixel per
 * screen pixel, so a coordinate reads the same in both systems until a test calls Set with another
 * tile. Graphics keep their own transform and label text, so a changed tile or spacing has to be
 * passed on by another SetTransformFrom or compute call before the next check.
 */
#include <gtest/gtest.h>

#include "ToolFixture.h"
#include "korvia/viewer/tools/ArrowTool.h"
#include "korvia/viewer/tools/Calibration.h"
#include "korvia/viewer/tools/EllipseTool.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/LineTool.h"
#include "korvia/viewer/tools/Probe.h"

namespace korvia::viewer::tools::test {

namespace {

constexpr const char* kDX = "1.2.840.10008.5.1.4.1.1.1.1";
constexpr const char* kMammo = "1.2.840.10008.5.1.4.1.1.1.2";
// Spacing values are text in millimetres, the distance between rows first and between columns
// second, parted by a backslash.
const DSXTag kPixelSpacing = T(0x0028, 0x0030), kImagerSpacing = T(0x0018, 0x1164),
             kMagnification = T(0x0018, 0x1114), kCalibrationType = T(0x0028, 0x0A02);

// Measures without a host or a drawing context: the transform is set first, then both ends, and
// ComputeLengthLabel fills labelText from them.
std::string LineLabel(CImage& image, POINT a, POINT b) {
    CLineTool line(nullptr);
    line.SetTransformFrom(image);
    line.BeginAt(a, false);
    line.SetEndPoint(b, 0, 0, false);
    line.ComputeLengthLabel();
    return line.labelText;
}

}  // namespace

using DistanceLabel = ToolFixture;

// The suffix tells where the spacing came from. With magnification 1.1 and equal spacings, 110
// pixels x 0.1 mm / 1.1 = 10 mm, "1.0 cm cal."; at magnification 1 the same pixels stay 11 mm and
// become "det.". Where the two spacings differ, Pixel Spacing is used as it stands and the
// magnification is not applied. For non-square pixels "0.2\0.1" gives 100 x 0.1 mm = 1.0 cm across
// and 100 x 0.2 mm = 2.0 cm down.
TEST_F(DistanceLabel, SpacingChoiceByHeader) {
    struct Case {
        const char* what;
        std::string modality, sopClass;
        std::map<DSXTag, std::string> tags;
        POINT end;
        std::string label;
    } cases[] = {
        {"magnified DX", "DX", kDX, {{kPixelSpacing, "0.1\\0.1"}, {kImagerSpacing, "0.1\\0.1"}, {kMagnification, "1.1"}},
         {110, 0}, "1.0 cm cal."},
        {"DX at magnification 1", "DX", kDX,
         {{kPixelSpacing, "0.1\\0.1"}, {kImagerSpacing, "0.1\\0.1"}, {kMagnification, "1"}}, {110, 0}, "1.1 cm det."},
        {"spacings differ", "DX", kDX, {{kPixelSpacing, "0.1\\0.1"}, {kImagerSpacing, "0.15\\0.15"}, {kMagnification, "1.1"}},
         {110, 0}, "1.1 cm cal."},
        {"mammography with Pixel Spacing only", "MG", kMammo, {{kPixelSpacing, "0.1\\0.1"}}, {110, 0}, "110.0 pixels"},
        {"DX without calibration type", "DX", kDX, {{kPixelSpacing, "0.1\\0.1"}}, {110, 0}, "1.1 cm unknown"},
        {"DX with calibration type", "DX", kDX, {{kPixelSpacing, "0.1\\0.1"}, {kCalibrationType, "GEOMETRY"}}, {110, 0},
         "1.1 cm cal."},
        {"CT at 0.5 mm", "CT", "1.2.840.10008.5.1.4.1.1.2", {{kPixelSpacing, "0.5\\0.5"}}, {100, 0}, "5.0 cm"},
        {"CT without spacing", "CT", "1.2.840.10008.5.1.4.1.1.2", {}, {100, 0}, "100.0 pixels"},
        {"non-square DX across", "DX", kDX, {{kPixelSpacing, "0.2\\0.1"}, {kCalibrationType, "GEOMETRY"}}, {100, 0},
         "1.0 cm cal."},
        {"non-square DX down", "DX", kDX, {{kPixelSpacing, "0.2\\0.1"}, {kCalibrationType, "GEOMETRY"}}, {0, 100},
         "2.0 cm cal."},
        {"non-square MR across", "MR", "1.2.840.10008.5.1.4.1.1.4", {{kPixelSpacing, "0.2\\0.1"}}, {100, 0}, "1.0 cm"},
        {"non-square MR down", "MR", "1.2.840.10008.5.1.4.1.1.4", {{kPixelSpacing, "0.2\\0.1"}}, {0, 100}, "2.0 cm"},
    };
    for (const Case& c : cases) {
        ImageSpec spec;
        spec.modality = c.modality, spec.sopClass = c.sopClass, spec.tags = c.tags;
        // The lines run to 110, past the default 64 columns and rows, so the image is enlarged to
        // hold them.
        spec.rows = spec.columns = 128;
        CImage& image = MakeImage(spec);
        EXPECT_EQ(LineLabel(image, {0, 0}, c.end), c.label) << c.what;
    }
}

// The size scales with the tile's share of its column in the view: 256 of 1024 / 4 gives 100,
// while 256 of 1024 / 1 gives a quarter of it, 25.
TEST_F(DistanceLabel, PlacementAndLabelSize) {
    CImage& image = MakeImage({});
    Host host;
    // The line holds a pointer to this host, so later changes to width and columns take effect
    // without a new tool.
    host.width = 1024, host.columns = 4;
    CLineTool line(&host);
    line.SetTransformFrom(image);
    // A 256-pixel tile in a 1024-pixel view of 4 columns: the font size itself.
    image.Set(0, 0, 64, 64, 0, 0, 256, 256, 1.0f, 0, 0, 1, 1, 1, &image, 1);
    line.SetTransformFrom(image);
    EXPECT_EQ(line.GetLabelPointSize(nullptr, kDrawStandard), 100);
    host.columns = 1;
    EXPECT_EQ(line.GetLabelPointSize(nullptr, kDrawStandard), 25);
    host.width = 100000;
    // 256 of 100000 would scale the size to less than 1; the result stops at 8.
    EXPECT_EQ(line.GetLabelPointSize(nullptr, kDrawStandard), 8);
    CLineTool alone(nullptr);
    ImageSpec wide;
    wide.columns = 512;
    alone.SetTransformFrom(MakeImage(wide));
    // Without a host, at image resolution, the size comes from the image: 512 columns / 10,
    // truncated to 51.
    EXPECT_EQ(alone.GetLabelPointSize(nullptr, kDrawImageResolution), 51);
}

// The end at y = 20 is the upper one, so the label's bottom must lie above that, at a smaller y.
// The text is the diagonal of a 20 by 20 box, 28.28 pixels, rounded to one decimal; no call to
// ComputeLengthLabel is needed before drawing.
TEST_F(DistanceLabel, DrawnLineKeepsItsLabelOffTheLineAndDraggedLabelFollowsZoom) {
    CImage& image = MakeImage({});
    CLineTool line(nullptr);
    line.SetTransformFrom(image);
    line.BeginAt({10, 40}, false);
    line.SetEndPoint({30, 20}, 0, 0, false);  // upwards to the end: the label goes above it
    RecordingDC dc;
    line.Draw(&dc, kDrawStandard);
    // The second drawing must leave the label as right as the first one did.
    line.Draw(&dc, kDrawStandard);
    EXPECT_LT(line.labelRect.bottom, 20);
    EXPECT_EQ(dc.texts.back(), "28.3 pixels");
    // A dragged label keeps its screen distance when the tile zooms.
    line.labelMoved = 1;
    // Offsets are screen pixels from the line's end. After the zoom to 128 the end at image x 30
    // lies at about screen x 60 and the label's centre 12 to the right of it, not 24.
    line.labelScreenOffset = {12, 0};
    image.Set(0, 0, 64, 64, 0, 0, 128, 128, 1.0f, 0, 0, 1, 1, 1, &image, 1);
    line.SetTransformFrom(image);
    line.Draw(&dc, kDrawStandard);
    // The ends are kept in image coordinates and have to be converted before they can be compared
    // with labelRect, which is in screen coordinates.
    const POINT end = line.ImageToScreen(line.end.x, line.end.y);
    EXPECT_EQ((line.labelRect.left + line.labelRect.right) / 2 - end.x, 12);
}

// A horizontal line at y = 30 and a vertical one at x = 30 meet in the middle of both, far from
// each end, so two angles are written.
TEST_F(DistanceLabel, CrossingAngles) {
    CImage& image = MakeImage({});
    CLineTool a(nullptr), b(nullptr);
    a.SetTransformFrom(image), b.SetTransformFrom(image);
    a.BeginAt({10, 30}, false), a.SetEndPoint({50, 30}, 0, 0, false);
    b.BeginAt({30, 10}, false), b.SetEndPoint({30, 50}, 0, 0, false);
    POINT at{};
    // The drawing below uses the point, so a failed intersection ends the test here.
    ASSERT_TRUE(a.IntersectionWith(&b, &at));
    EXPECT_EQ(at, (POINT{30, 30}));
    RecordingDC dc;
    a.DrawCrossingAngles(&dc, &b, at.x, at.y, kDrawStandard);
    EXPECT_EQ(dc.texts, (std::vector<std::string>{"90°", "90°"}));
    // A crossing within 3 pixels of an end shows nothing.
    b.BeginAt({30, 29}, false), b.SetEndPoint({30, 50}, 0, 0, false);
    // A new context, since the first one still holds the two angles recorded above.
    RecordingDC near;
    // Line b now starts 1 pixel above the crossing. Either function may be the one that rejects
    // it; the test only demands that no text appears.
    if (a.IntersectionWith(&b, &at)) a.DrawCrossingAngles(&near, &b, at.x, at.y, kDrawStandard);
    EXPECT_TRUE(near.texts.empty());
}

// Handles win over the body, and activeHandle tells which one was hit: 0 for the start, 1 for the
// end. (12, 12) is 2 pixels off the start in each direction and (47, 10) is 3 from the end. At the
// middle, 4 pixels off the line still counts as the body, 20 do not.
TEST_F(DistanceLabel, HitPartsAndBand) {
    CImage& image = MakeImage({});
    CLineTool line(nullptr);
    line.SetTransformFrom(image);
    line.BeginAt({10, 10}, false), line.SetEndPoint({50, 10}, 0, 0, false);
    EXPECT_EQ(line.HitTest(12, 12), kHitHandle);
    EXPECT_EQ(line.activeHandle, 0);
    EXPECT_EQ(line.HitTest(47, 10), kHitHandle);
    EXPECT_EQ(line.activeHandle, 1);
    EXPECT_EQ(line.HitTest(30, 14), kHitBody);
    EXPECT_EQ(line.HitTest(30, 30), kHitOutside);
    // A segment under 2 screen pixels is never hit by the band.
    line.SetEndPoint({11, 10}, 0, 0, false);
    // The point asked is the line's own start, so it is the length of 1 pixel that makes the
    // answer false, not the distance.
    EXPECT_FALSE(line.IsOnGraphic(10, 10));
}

// Mouse moves test the graphics again and again under one transform; a pan of the tile or a moved
// graphic is hit where it is drawn now.
TEST_F(DistanceLabel, HitsFollowAPanAndAMovedGraphic) {
    CImage& image = MakeImage({});
    CLineTool line(nullptr);
    line.SetTransformFrom(image);
    line.BeginAt({10, 20}, false), line.SetEndPoint({50, 20}, 0, 0, false);
    // The second round repeats the same transform and points, so an answer that depends on state
    // left by the first round would show.
    for (int again = 0; again < 2; ++again) {
        line.SetTransformFrom(image);
        EXPECT_EQ(line.HitTest(30, 20), kHitBody);
        EXPECT_EQ(line.HitTest(30, 40), kHitOutside);
    }
    image.Set(0, 0, 64, 64, 0, 0, 64, 64, 1.0f, 0, 20, 1, 1, 1, &image, 1);  // down by 20 pixels
    line.SetTransformFrom(image);
    // The line stays at image y 20 but is now drawn at screen y 40, so the old place is empty.
    EXPECT_EQ(line.HitTest(30, 20), kHitOutside);
    EXPECT_EQ(line.HitTest(30, 40), kHitBody);
    // The drag goes from (30, 40) to (30, 50): the line moves down by 10, to image y 30, which the
    // pan shows at screen y 50.
    line.MoveBy({30, 50}, 30, 40, false);
    EXPECT_EQ(line.HitTest(30, 40), kHitOutside);
    EXPECT_EQ(line.HitTest(30, 50), kHitBody);
    // Drawn elsewhere in between (another tile's transform), then tested on the image's again.
    line.Set(0, 0, 64, 64, 0, 0, 64, 64, 1.0f, 0, 0, 1, 1, 1, &image, 1);
    // Under this transform there is no pan, so image y 30 is also screen y 30.
    EXPECT_EQ(line.HitTest(30, 30), kHitBody);
    line.SetTransformFrom(image);
    EXPECT_EQ(line.HitTest(30, 50), kHitBody);
}

using Arrow = ToolFixture;

// The head does not grow in step with the tile for ever: 400 x 300 gives 6, and a tile five times
// as large gives 20 instead of 30. The small tile still gets a head of length 1.
TEST_F(Arrow, HeadSizeFollowsTheTile) {
    struct Case {
        RECT tile;
        int length;
    } cases[] = {{{0, 0, 400, 300}, 6}, {{0, 0, 30, 30}, 1}, {{0, 0, 2000, 1500}, 20}};
    // The tip first, the notch on the axis.
    for (const Case& c : cases) {
        // The shaft lies on the y axis with the tip at the origin, so y values read directly as
        // lengths and x values as half widths.
        const auto head = CArrowTool::ArrowHead({0, 100}, {0, 0}, c.tile);
        // Points 1 and 3 are read below, so a shorter result must stop the test.
        ASSERT_EQ(head.size(), 4u);
        EXPECT_EQ((head[1].y + head[3].y) / 2, c.length);
        // Half the length on each side, rounded by adding 0.5 and truncating.
        if (c.length > 1) {
            EXPECT_EQ(std::max(head[1].x, head[3].x), c.length / 2);
        }
    }
}

// Moving the start by (5, 2) carries the text from (20, 20) to (25, 22); moving the end leaves the
// text where it is.
TEST_F(Arrow, StartMovesTheTextAndGrabsDiffer) {
    CImage& image = MakeImage({});
    CArrowTool arrow(nullptr);
    arrow.SetTransformFrom(image);
    arrow.BeginAt({10, 10}, false), arrow.SetEndPoint({50, 10}, 0, 0, false);
    arrow.label = std::make_unique<CImageAnnotation>(nullptr);
    // The arrow owns the annotation, and the annotation points back to the arrow, so both
    // directions are linked before the ends are moved.
    arrow.label->ownerArrow = &arrow;
    arrow.label->position = {20, 20};
    arrow.SetStartPoint({15, 12}, 0, 0, false);
    EXPECT_EQ(arrow.label->position, (POINT{25, 22}));
    arrow.SetEndPoint({40, 10}, 0, 0, false);
    EXPECT_EQ(arrow.label->position, (POINT{25, 22}));
    // The end within twice the handle size, the start within it.
    EXPECT_EQ(arrow.HitTest(40 - 12, 10), kHitHandle);
    EXPECT_EQ(arrow.activeHandle, 1);
    // 9 pixels from the start is already too far for its handle but still close enough to the
    // shaft to hit the body. The end above is grabbed from 12 pixels away.
    EXPECT_EQ(arrow.HitTest(15 + 9, 12), kHitBody);
}

using Ellipse = ToolFixture;

// The area comes from the axes and not from counted pixels: a box of 20 x 10 gives pi x 10 x 5 =
// 157.1. At 0.5 mm this is 157.1 x 0.25 = 39.3 mm², shown as 0.4 cm². The mean is stored value x
// slope + intercept, as in 10 x 2 + 5 = 25; with slope and intercept both 0 the stored value 3 is
// shown unscaled and without HU.
TEST_F(Ellipse, StatisticsTable) {
    struct Case {
        const char* what;
        std::string modality;
        std::map<DSXTag, std::string> tags;
        double slope, intercept;
        int pixelRepresentation, stored;
        std::vector<std::string> label;
    } cases[] = {
        {"no spacing", "OT", {}, 1, 0, 0, 7, {"Area: 157.1 pixels", "Mean: 7.0", "Std.Dev.: 0.0"}},
        {"CT 0.5 mm", "CT", {{kPixelSpacing, "0.5\\0.5"}}, 1, -1024, 0, 1024,
         {"Area: 0.4 cm²", "Mean: 0.0 HU", "Std.Dev.: 0.0 HU"}},
        {"signed CT, kept moved up by half its range", "CT", {{kPixelSpacing, "0.5\\0.5"}}, 1, 0, 1, -100 + 2048,
         {"Area: 0.4 cm²", "Mean: -100.0 HU", "Std.Dev.: 0.0 HU"}},
        {"MR rescaled", "MR", {}, 2, 5, 0, 10, {"Area: 157.1 pixels", "Mean: 25.0", "Std.Dev.: 0.0"}},
        {"CT slope and intercept 0", "CT", {}, 0, 0, 0, 3, {"Area: 157.1 pixels", "Mean: 3.0", "Std.Dev.: 0.0"}},
    };
    for (const Case& c : cases) {
        ImageSpec spec;
        spec.modality = c.modality, spec.tags = c.tags, spec.slope = c.slope, spec.intercept = c.intercept;
        spec.pixelRepresentation = c.pixelRepresentation;
        // One value fills the image, so the mean is exact and the deviation 0 whichever pixels the
        // ellipse takes in.
        spec.pixels = Filled16(spec.rows, spec.columns, c.stored);
        CImage& image = MakeImage(spec);
        CEllipseTool ellipse(nullptr);
        ellipse.SetTransformFrom(image);
        ellipse.BeginAt({10, 10}, false);
        ellipse.SetEndPoint({30, 20}, 0, 0, false);
        ellipse.ComputeStatistics();
        EXPECT_EQ(ellipse.areaText, c.label[0]) << c.what;
        EXPECT_EQ(ellipse.meanText, c.label[1]) << c.what;
        EXPECT_EQ(ellipse.deviationText, c.label[2]) << c.what;
    }
}

// The width is even, so i % 2 gives whole columns: even ones hold 20 and odd ones 10.
TEST_F(Ellipse, RegionCountsAndDeviationOnMixedPixels) {
    ImageSpec spec;
    spec.rows = spec.columns = 8;
    spec.bitsAllocated = 8, spec.bitsStored = 8, spec.highBit = 7;
    spec.pixels.resize(64);
    for (int i = 0; i < 64; ++i) spec.pixels[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i % 2 ? 10 : 20);
    CImage& image = MakeImage(spec);
    // A 4 x 4 box: rows and columns 2..5, the far ones left out.
    const RegionStatistics s = EllipseStatistics(image, {2, 2}, {6, 6});
    // By column offset from the centre, -2 to 1, the disc takes in 1, 3, 4 and 3 pixels, 11 in
    // all.
    EXPECT_EQ(s.count, 11);  // the disc of radius 2 about (4, 4) over rows and columns 2..5
    // Five pixels of 20 and six of 10 deviate by about 5, whether divided by the count or by one
    // less.
    EXPECT_GT(s.deviation, 4.0);
    // Degenerate boxes divide by nothing.
    EXPECT_EQ(EllipseStatistics(image, {2, 2}, {2, 6}).count, 0);
    // A single pixel has no spread, so its deviation must be 0 rather than the result of a
    // division by count - 1.
    const RegionStatistics one = EllipseStatistics(image, {3, 3}, {4, 4});
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(one.deviation, 0.0);
}

// While the ellipse is being drawn showStatistics is off and Draw writes no text. Once it is on,
// the whole table is written by one text call.
TEST_F(Ellipse, LabelOnlyAfterReleaseAndCornerAnchor) {
    CImage& image = MakeImage({});
    CEllipseTool ellipse(nullptr);
    ellipse.SetTransformFrom(image);
    ellipse.BeginAt({10, 10}, false);
    ellipse.SetEndPoint({30, 20}, 0, 0, false);
    RecordingDC dc;
    ellipse.Draw(&dc, kDrawStandard);
    EXPECT_TRUE(dc.texts.empty());
    ellipse.showStatistics = 1;
    ellipse.Draw(&dc, kDrawStandard);
    EXPECT_EQ(dc.texts.size(), 1u);
    // Dragged next to the lower right corner it stays there when the ellipse grows.
    ellipse.labelMoved = 1;
    ellipse.labelAnchor = {20, 15};
    ellipse.anchorCorner = -1;
    // The anchor is the centre of the box (10, 10) to (30, 20), which puts the label at (32, 22),
    // 2 pixels beyond the lower right corner in each direction.
    ellipse.labelOffset = {12, 7};
    ellipse.AttachLabelToNearestCorner();
    EXPECT_EQ(ellipse.anchorCorner, 3);
    ellipse.SetEndPoint({40, 30}, 0, 0, false);
    ellipse.Draw(&dc, kDrawStandard);
    // The corner moved to x = 40 and the distance of 2 is kept, so the label's centre is at 42,
    // give or take the rounding of its width.
    EXPECT_NEAR((ellipse.labelRect.left + ellipse.labelRect.right) / 2.0, 42, 1);
}

using Probe = ToolFixture;

// One probe serves four images; SetTransformFrom also tells it which image to read the values
// from. HU follows the value for CT but not for OT.
TEST_F(Probe, ValuesByPixelKind) {
    ImageSpec ct;
    ct.intercept = -1024;
    ct.pixels = Filled16(ct.rows, ct.columns, 1024);
    CProbeTool probe(nullptr);
    probe.SetTransformFrom(MakeImage(ct));
    EXPECT_EQ(probe.Text({10, 20}), "(10,20) = 0.0 HU");
    EXPECT_EQ(probe.Text({64, 0}), "");  // right edge excluded

    ImageSpec signed8;
    signed8.modality = "OT";
    signed8.bitsAllocated = signed8.bitsStored = 8, signed8.highBit = 7, signed8.pixelRepresentation = 1;
    signed8.pixels.assign(64 * 64, 0);
    probe.SetTransformFrom(MakeImage(signed8));
    // The pixels are all 0 as stored, and 0 - 128 = -128.
    EXPECT_EQ(probe.Text({1, 1}), "(1,1) = -128.0");  // signed samples are kept moved up by 128

    ImageSpec signedCT;
    signedCT.pixelRepresentation = 1;
    // With 12 bits stored, half the range is 2048, which the probe takes off again.
    signedCT.pixels = Filled16(signedCT.rows, signedCT.columns, -100 + 2048);
    probe.SetTransformFrom(MakeImage(signedCT));
    EXPECT_EQ(probe.Text({3, 4}), "(3,4) = -100.0 HU");

    ImageSpec rgb;
    rgb.modality = "OT", rgb.photometric = "RGB", rgb.planar = 1;
    rgb.bitsAllocated = rgb.bitsStored = 8, rgb.highBit = 7;
    rgb.rows = rgb.columns = 2;
    // With planar 1 the samples lie plane by plane, four per colour. Pixel (1, 0) is the second of
    // each plane: 2, 20 and 110.
    rgb.pixels = {1, 2, 3, 4, 10, 20, 30, 40, 100, 110, 120, 130};
    probe.SetTransformFrom(MakeImage(rgb));
    EXPECT_EQ(probe.Text({1, 0}), "(1,0) = (2,20,110)");
}

// In a tile 64 pixels wide and high, x = 60 leaves 4 pixels to the right and y = 3 leaves 3 above,
// too few for the box, so it flips to the other side. Each flag is 0 for the flipped side.
TEST_F(Probe, BoxAvoidsTheTileEdges) {
    CProbeTool probe(nullptr);
    probe.SetTransformFrom(MakeImage({}));
    RecordingDC dc;
    probe.Draw(&dc, 60, 30);  // near the right edge: left of the cursor
    EXPECT_EQ(probe.boxRight, 0);
    EXPECT_LE(probe.lastBox.right, 60);
    probe.Draw(&dc, 5, 3);  // near the top: below the cursor
    EXPECT_EQ(probe.boxAbove, 0);
    EXPECT_GE(probe.lastBox.top, 3);
}

using Calibration = ToolFixture;

// 5 cm over a line of 40 pixels gives 50 mm / 40 = 1.25 mm per pixel. An entered length of 0
// removes the spacing, and the label goes back to pixels.
TEST_F(Calibration, FromPixelsCentimetresAndBack) {
    CImage& image = MakeImage({});
    ImageGraphics graphics;
    // The collection owns the line; this pointer is borrowed and valid as long as the collection
    // keeps it.
    auto* line = static_cast<CLineTool*>(graphics.Add(std::make_unique<CLineTool>(nullptr)));
    line->SetTransformFrom(image);
    line->BeginAt({0, 0}, false), line->SetEndPoint({0, 40}, 0, 0, false);
    line->SetSelected(true, false);
    std::vector<std::string> told;
    double length = 5;
    // The three callbacks answer a question with yes, record the messages and return the length.
    // The last one captures the variable by reference, so setting length changes the next answer.
    CalibrationPrompts prompts{[](const std::string&) { return true; },
                               [&](const std::string& t) { told.push_back(t); },
                               [&]() -> std::optional<double> { return length; }};
    EXPECT_EQ(Calibrate(image, &graphics, prompts), CalibrationResult::Calibrated);
    EXPECT_DOUBLE_EQ(image.rowSpacing, 1.25);
    // Calibrate changes the image only as far as this test relies on it, so the line's label is
    // computed anew before it is read.
    line->ComputeLengthLabel();
    EXPECT_EQ(line->labelText, "5.0 cm");
    length = 0;
    EXPECT_EQ(Calibrate(image, &graphics, prompts), CalibrationResult::Cleared);
    EXPECT_EQ(image.rowSpacing, 0);
    EXPECT_FALSE(image.IsSpacingFlagSet());
    line->ComputeLengthLabel();
    EXPECT_EQ(line->labelText, "40.0 pixels");
    // Two selected lines are refused with their message and change nothing.
    graphics.Add(std::make_unique<CLineTool>(nullptr))->SetSelected(true, false);
    EXPECT_EQ(Calibrate(image, &graphics, prompts), CalibrationResult::Refused);
    EXPECT_EQ(told.back(), ToolText(317));
}

// Detector spacing gives 50 x 0.1 mm = 0.5 cm, marked "det.". Entering 2.0 cm for the same line
// replaces the header's spacing, and the label turns to "cal.".
TEST_F(Calibration, ProjectionLabelFollowsTheCalibration) {
    ImageSpec dx;
    dx.modality = "DX", dx.sopClass = kDX, dx.tags = {{kImagerSpacing, "0.1\\0.1"}};
    CImage& image = MakeImage(dx);
    ImageGraphics graphics;
    auto* line = static_cast<CLineTool*>(graphics.Add(std::make_unique<CLineTool>(nullptr)));
    line->SetTransformFrom(image);
    line->BeginAt({0, 0}, false), line->SetEndPoint({50, 0}, 0, 0, false);
    line->SetSelected(true, false);
    line->ComputeLengthLabel();
    EXPECT_EQ(line->labelText, "0.5 cm det.");
    CalibrationPrompts prompts{[](const std::string&) { return true; }, [](const std::string&) {},
                               []() -> std::optional<double> { return 2.0; }};
    ASSERT_EQ(Calibrate(image, &graphics, prompts), CalibrationResult::Calibrated);
    line->ComputeLengthLabel();
    EXPECT_EQ(line->labelText, "2.0 cm cal.");
}

// Accept stores the length only when it returns true: after "abc" is refused, the 2.5 accepted
// before is still there.
TEST(CalibrationDialog, NegativeLengthKeepsTheDialogOpen) {
    CalibrationDialogModel dialog;
    std::string message;
    EXPECT_FALSE(dialog.Accept("-1", message));
    EXPECT_EQ(message, ToolText(59409));
    EXPECT_TRUE(dialog.Accept("2.5", message));
    EXPECT_DOUBLE_EQ(dialog.length, 2.5);
    EXPECT_FALSE(dialog.Accept("abc", message));
    EXPECT_DOUBLE_EQ(dialog.length, 2.5);
}

}  // namespace korvia::viewer::tools::test
