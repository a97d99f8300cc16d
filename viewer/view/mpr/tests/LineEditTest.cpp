// The MPR line's own handles on its image: the slab handles and the slab they pull across the
// line, the range lines, the hit test that tells them apart, and what each drawing mode draws.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "MprFixture.h"
#include "korvia/viewer/DeviceContext.h"

using namespace korvia::viewer;
using namespace korvia::viewer::mpr;
using namespace korvia::viewer::mpr::test;
using korvia::viewer::tools::CMPRTool;

namespace {

// Lines and polygons as drawn, with their pens.
class RecordingDC : public CDC {
public:
    struct Stroke {
        POINT a, b;
        Pen pen;
    };
    std::vector<Stroke> lines;
    int polygons = 0, texts = 0;
    void FillSolidRect(const RECT&, COLORREF) override {}
    COLORREF SetTextColor(COLORREF c) override { return std::exchange(text_, c); }
    COLORREF GetTextColor() const override { return text_; }
    FontSpec SelectFont(const FontSpec& f) override { return std::exchange(font_, f); }
    int DrawText(const std::string&, RECT&, unsigned) override { return ++texts, 10; }
    void TextOut(int, int, const std::string&) override {}
    SIZE GetTextExtent(const std::string& t) override { return {static_cast<int>(6 * t.size()), 10}; }
    bool HasFontFamily(const std::string&) override { return true; }
    void XorLine(int, int, int, int) override {}
    void Line(int x0, int y0, int x1, int y1, const Pen& pen) override { lines.push_back({{x0, y0}, {x1, y1}, pen}); }
    void Polygon(const std::vector<POINT>&, const Pen&, COLORREF) override { ++polygons; }

private:
    COLORREF text_ = 0;
    FontSpec font_;
};

// A 64 x 64 stack whose value grows by 10 a row: a slab towards larger rows projects brighter.
struct Rows : Reformatted {
    bool Make(POINT a, POINT b) {
        SliceSpec spec;
        spec.columns = spec.rows = 64;
        // the screen is the image, pixel for pixel
        if (!Reformatted::Make(spec, 10, [](int, int y, int k) { return 10 * y + k; }, a, b, 4)) return false;
        CImage& on = *slices.images[4];
        on.Set(0, 0, 64, 64, 0, 0, 64, 64, 1.0f, 0, 0, 1, 1, 1, nullptr, 0);
        line.SetTransformFrom(on);
        line.generated = true;
        return true;
    }
    std::uint16_t CurrentPixel(int row, int column) {
        CImage* image = series->GetImage(engine->Planes(line)->current);
        return reinterpret_cast<const std::uint16_t*>(CImage::GetPixelData(image))[row * image->columns + column];
    }
};

}  // namespace

TEST(MprLineEdits, ASlabHandleDraggedAcrossTheLineProjectsTheSlabByMaximum) {
    Rows r;
    ASSERT_TRUE(r.Make({0, 20}, {63, 20})) << r.line.errorText;
    CMPRTool& line = r.line;
    const std::uint16_t plain = r.CurrentPixel(0, 30);
    // the first slab handle lies a quarter along the line; without a slab on its base point
    const POINT handle = line.ImageToScreen(line.SlabHandle(0).x, line.SlabHandle(0).y);
    ASSERT_EQ(line.HitTest(handle.x, handle.y), tools::kHitHandle);
    ASSERT_EQ(line.activeHandle, CMPRTool::kHandleSlab1);
    line.MoveHandle({handle.x + 3, handle.y + 5}, handle.x, handle.y);
    EXPECT_EQ(line.slabX, 0) << "along a horizontal line only the drag across it counts";
    EXPECT_EQ(line.slabY, 5);
    r.engine->Refresh(line, false);
    EXPECT_EQ(r.series->frameText, "SLAB MPR 1 | CHEST");
    EXPECT_EQ(r.CurrentPixel(0, 30), plain + 40) << "the brightest of the five planes, four rows further on";

    // dragged back over the line: the slab is gone and the plane shows alone again
    const POINT moved = line.ImageToScreen(line.SlabHandle(0).x, line.SlabHandle(0).y);
    ASSERT_EQ(line.HitTest(moved.x, moved.y), tools::kHitHandle);
    line.MoveHandle({moved.x, moved.y - 5}, moved.x, moved.y);
    EXPECT_FALSE(line.HasSlab());
    r.engine->Refresh(line, false);
    EXPECT_EQ(r.series->frameText, "MPR 1 | CHEST");
    EXPECT_EQ(r.CurrentPixel(0, 30), plain);
}

TEST(MprLineEdits, TheSlabVectorStaysAcrossTheLine) {
    struct Case {
        POINT a, b, drag;
        double x, y;
        int side;
    };
    const std::vector<Case> cases = {
        {{0, 20}, {60, 20}, {3, 5}, 0, 5, 1},    // horizontal: the vertical part
        {{30, 2}, {30, 60}, {4, 7}, 4, 0, 2},    // vertical: the horizontal part
        {{30, 2}, {30, 60}, {-4, 7}, -4, 0, 1},  // the other side
        {{10, 10}, {50, 50}, {4, 0}, 2, -2, 2},  // 45 degrees: half of it, along the normal
        {{0, 20}, {60, 20}, {0, 0}, 0, 0, 0},    // no move
    };
    // the line alone, the screen its image pixel for pixel
    auto lineFrom = [](POINT a, POINT b) {
        auto line = std::make_unique<CMPRTool>(nullptr);
        line->Set(0, 0, 64, 64, 0, 0, 64, 64, 1.0f, 0, 0, 1, 1, 1, nullptr, 0);
        line->start = a, line->end = b;
        return line;
    };
    for (const Case& c : cases) {
        auto owned = lineFrom(c.a, c.b);
        CMPRTool& line = *owned;
        line.DragSlab({20 + c.drag.x, 20 + c.drag.y}, {20, 20});
        EXPECT_NEAR(line.slabX, c.x, 1e-9) << c.drag.x << "," << c.drag.y;
        EXPECT_NEAR(line.slabY, c.y, 1e-9) << c.drag.x << "," << c.drag.y;
        EXPECT_EQ(line.slabSide, c.side) << c.drag.x << "," << c.drag.y;
        // the dot product with the line's direction is zero
        EXPECT_NEAR(line.slabX * (c.b.x - c.a.x) + line.slabY * (c.b.y - c.a.y), 0, 1e-9);
    }
    // a slab thinner than a pixel is none; one carried over the line drops the planes made before
    auto owned = lineFrom({0, 20}, {60, 20});
    CMPRTool& line = *owned;
    line.DragSlab({20, 24}, {20, 20});
    EXPECT_FALSE(line.slabStale);
    line.DragSlab({20, 16}, {20, 24});
    EXPECT_TRUE(line.slabStale);
    EXPECT_EQ(line.slabY, -4);
    line.DragSlab({20, 20}, {20, 17});
    EXPECT_EQ(line.slabY, -1);
    line.DragSlab({20, 21}, {20, 20});
    EXPECT_FALSE(line.HasSlab()) << "shorter than one pixel";
    // an end moved turns the slab with the line, its thickness kept
    line.DragSlab({20, 26}, {20, 20});
    line.end = {0, 80};
    line.KeepSlabPerpendicular();
    EXPECT_NEAR(std::hypot(line.slabX, line.slabY), 6, 1e-9);
    EXPECT_NEAR(line.slabY, 0, 1e-9) << "across the now vertical line";
}

TEST(MprLineEdits, TheHitTestTellsTheEndsTheSlabHandlesTheRangeLinesAndTheLineApart) {
    Rows r;
    ASSERT_TRUE(r.Make({8, 30}, {56, 30})) << r.line.errorText;
    CMPRTool& line = r.line;
    const int g = tools::InteractiveGraphic::GetHandleSize();
    ASSERT_GT(g, 2);
    EXPECT_NE(line.HitTest(8 - g, 30), tools::kHitHandle) << "exactly the handle size away";
    EXPECT_EQ(line.HitTest(8 - g + 1, 30), tools::kHitHandle);
    EXPECT_EQ(line.activeHandle, 0);
    EXPECT_EQ(line.HitTest(56, 30 + g - 1), tools::kHitHandle);
    EXPECT_EQ(line.activeHandle, 1);
    EXPECT_EQ(line.HitTest(8 - g - 2, 30), tools::kHitOutside) << "beyond the end, off the circle over the line";
    EXPECT_EQ(line.HitTest(32, 31), tools::kHitBody);
    EXPECT_EQ(line.activeHandle, -1);

    // the range lines count only while the line is selected
    ASSERT_TRUE(line.band.valid);
    POINT a{}, b{};
    line.RangeLine(line.band.start, a, b);
    const int rangeY = (a.y + b.y) / 2;
    ASSERT_GT(std::abs(rangeY - 30), g) << "the fixture's range line lies clear of the line";
    EXPECT_EQ(line.HitTest(40, rangeY), tools::kHitOutside);
    line.selected = true;
    EXPECT_EQ(line.HitTest(40, rangeY), tools::kHitBody);
    const int grabbed = line.activeHandle;
    EXPECT_TRUE(grabbed == CMPRTool::kHandleRangeStart || grabbed == CMPRTool::kHandleRangeEnd);
    // dragged towards the line it stops one and a half planes short of it
    const double before = grabbed == CMPRTool::kHandleRangeStart ? line.band.start : line.band.end;
    const int images = r.series->GetImageCount();
    line.MoveBy({40, 30}, 40, rangeY, false);
    const double p = line.band.FractionOf(8, 30);
    const double after = grabbed == CMPRTool::kHandleRangeStart ? line.band.start : line.band.end;
    EXPECT_NE(after, before);
    EXPECT_NEAR(std::fabs(after - p), line.band.gap, 1e-9);
    EXPECT_EQ(line.start.y, 30) << "a range drag leaves the line";
    EXPECT_LT(r.series->GetImageCount(), images) << "the narrower range holds fewer images";
    EXPECT_EQ(r.series->GetImageCount(), line.RangeCount());
    ASSERT_GT(r.series->GetImageCount(), 0);
    EXPECT_NE(CImage::GetPixelData(r.series->GetImage(r.series->GetImageCount() - 1)), nullptr) << "made at rest";
    // at equal distance from the line and a range line the line wins
    ASSERT_EQ(line.band.low, 0);
    ASSERT_EQ(line.band.width, 64);
    line.band.start = 26.0 / 64;
    line.RangeLine(line.band.start, a, b);
    ASSERT_EQ(a.y, 26);
    EXPECT_EQ(line.HitTest(32, 28), tools::kHitBody);
    EXPECT_EQ(line.activeHandle, -1);
}

TEST(MprLineEdits, EachDrawingModeDrawsWithItsOwnPens) {
    Rows r;
    ASSERT_TRUE(r.Make({8, 30}, {56, 30}));
    CMPRTool& line = r.line;
    line.labelMoved = 1, line.labelOffset = {0, 12};
    struct Case {
        int mode;
        bool anything, notXor;
        COLORREF main;
    };
    for (const Case& c : {Case{2, true, false, 0x00112233}, Case{3, true, true, 0x00808080}, Case{6, true, false, 0x00808080},
                          Case{7, false, false, 0}}) {
        line.SetStyle(c.mode, 0, 1, 0x00112233, 0x00445566, 10);
        RecordingDC dc;
        line.Draw(&dc, tools::kDrawStandard);
        if (!c.anything) {
            EXPECT_TRUE(dc.lines.empty()) << c.mode;
            continue;
        }
        ASSERT_FALSE(dc.lines.empty()) << c.mode;
        int leader = 0, main = 0;
        for (const auto& s : dc.lines) {
            const bool isLeader = s.pen.dotted && s.pen.width == 1 && !s.pen.notXor && (c.mode == 2 || c.mode == 3) && s.a.y > 35;
            if (isLeader) {
                ++leader;
                continue;
            }
            EXPECT_EQ(s.pen.notXor, c.notXor) << c.mode;
            if (s.pen.colour == c.main && !s.pen.dotted) {
                ++main;
                EXPECT_EQ(s.pen.width, 2);
            }
        }
        EXPECT_EQ(leader, c.mode == 6 ? 0 : 2) << "the moved label's leader, shadow and line, drawn in place";
        EXPECT_GE(main, 5) << "crosses and the line in the main colour, mode " << c.mode;
    }
    // a slab adds its outline, three dashed sides, twice
    line.SetStyle(2, 0, 1, 0x00112233, 0x00445566, 10);
    RecordingDC plain;
    line.Draw(&plain, tools::kDrawStandard);
    line.slabY = 6;
    RecordingDC slab;
    line.Draw(&slab, tools::kDrawStandard);
    EXPECT_EQ(slab.lines.size(), plain.lines.size() + 6);
}
