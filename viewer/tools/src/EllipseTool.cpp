/*
 * Measures the ellipse that fits the box between two image points, start and end, and labels it
 * with area, mean and deviation. Mouse input arrives in screen coordinates, is mapped to the image
 * and clamped there, and changes start or end; the other two corners are derived from them. Draw
 * paints the shadow, refreshes the texts through ComputeStatistics if labelValid is 0, places the
 * label, then paints the outline and the label box. HitTest also prepares a drag, as it stores the
 * handle that MoveHandle will move.
 */
#include "korvia/viewer/tools/EllipseTool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/tools/Geometry2D.h"
#include "korvia/viewer/tools/Spacing.h"

namespace korvia::viewer::tools {

namespace {

// Whether column x of a row whose squared vertical term is t lies in the ellipse; a zero half
// axis leaves only the centre line.
inline bool Inside(int x, int cx, int a, double t) {
    if (a == 0) return x == cx && t <= 1.0;
    // With cx 10 and a 4, column 14 of the centre row gives u = 1 and is inside, while column 15
    // gives 1.25 and is outside.
    const double u = static_cast<double>(x - cx) / a;
    return u * u + t <= 1.0;
}

// Adds the samples from..to, both ends included. A row is summed in integers and so stays exact: a
// 16-bit sample squared is below 2^32, which leaves room for 2^32 of them in q. Only the row total
// is turned into floating point.
template <typename Sample>
void Accumulate(const Sample* row, int from, int to, std::int64_t& sum, long double& squares) {
    std::int64_t s = 0;
    std::uint64_t q = 0;
    for (int x = from; x <= to; ++x) {
        const std::int64_t v = row[x];
        s += v;
        q += static_cast<std::uint64_t>(v * v);
    }
    sum += s;
    squares += static_cast<long double>(q);
}

}  // namespace

// Walks the ellipse row by row and keeps only the count, the sum and the sum of squares, from
// which mean and deviation follow at the end. Without pixel data or with an empty image the
// default result comes back, with nothing counted.
RegionStatistics EllipseStatistics(const CImage& image, POINT c1, POINT c2) {
    RegionStatistics r;
    const unsigned char* pixels = CImage::GetPixelData(&image);
    if (!pixels || image.columns <= 0 || image.rows <= 0) return r;
    const int x1 = std::clamp(c1.x, 0, image.columns - 1), y1 = std::clamp(c1.y, 0, image.rows - 1);
    const int x2 = std::clamp(c2.x, 0, image.columns - 1), y2 = std::clamp(c2.y, 0, image.rows - 1);
    // Integer halves: columns 10 and 21 give a = 5 and cx = 15.
    const int a = std::abs(x2 - x1) / 2, b = std::abs(y2 - y1) / 2;
    const int cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    // The far row and the far column are left out.
    const int left = std::min(x1, x2) + (x2 < x1 ? 1 : 0), right = std::max(x1, x2) - (x2 < x1 ? 0 : 1);
    // The row left out is that of the second corner, whichever way the box was dragged: y1 = 10
    // and y2 = 20 cover rows 10 to 19, y1 = 20 and y2 = 10 cover rows 11 to 20. Equal rows give
    // top > bottom, so the loop does not run.
    const int top = std::min(y1, y2) + (y2 < y1 ? 1 : 0), bottom = std::max(y1, y2) - (y2 < y1 ? 0 : 1);
    // A high bit below 8 means one byte per sample; otherwise the same buffer is read as 16-bit
    // words.
    const bool narrow = image.highBit < 8;
    const bool isSigned = image.pixelRepresentation == 1;
    std::int64_t sum = 0;
    long double squares = 0;
    for (int y = top; y <= bottom; ++y) {
        double t;
        // A flat ellipse has only its centre row, and the division by b must not be reached.
        if (b == 0) {
            if (y != cy) continue;
            t = 0;
        } else {
            const double v = static_cast<double>(y - cy) / b;
            t = v * v;
        }
        if (t > 1.0) continue;
        // The span from the closed form, then its ends settled by the exact test.
        const double half = a == 0 ? 0 : a * std::sqrt(std::max(0.0, 1.0 - t));
        // Rounding outwards starts one column wide at most: cx = 10 and half = 3.2 give 6 to 14,
        // which the loops below trim to 7 to 13.
        int from = std::max(left, static_cast<int>(std::floor(cx - half)));
        int to = std::min(right, static_cast<int>(std::ceil(cx + half)));
        while (from <= to && !Inside(from, cx, a, t)) ++from;
        while (to >= from && !Inside(to, cx, a, t)) --to;
        while (from - 1 >= left && Inside(from - 1, cx, a, t)) --from;
        while (to + 1 <= right && Inside(to + 1, cx, a, t)) ++to;
        if (from > to) continue;
        // Rows lie directly behind one another, columns samples each. The product is formed in
        // size_t so that a large image cannot overflow int.
        const std::size_t offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(image.columns);
        if (narrow) Accumulate(pixels + offset, from, to, sum, squares);
        else Accumulate(reinterpret_cast<const std::uint16_t*>(pixels) + offset, from, to, sum, squares);
        r.count += to - from + 1;
    }
    if (r.count == 0) return r;
    r.mean = static_cast<double>(sum) / static_cast<double>(r.count);
    // Signed samples are kept moved up by half their range (the data source does so).
    if (isSigned) {
        // With 12 bits stored, 2048 is taken off the mean. A bitsStored outside 1 to 16 falls back
        // to the width of the storage. The deviation needs no such step, since a constant shift
        // does not change the spread.
        const int bits = image.bitsStored > 0 && image.bitsStored <= 16 ? image.bitsStored : (narrow ? 8 : 16);
        r.mean -= static_cast<double>(1 << (bits - 1));
    }
    if (r.count > 1) {
        const long double n = static_cast<long double>(r.count), s = static_cast<long double>(sum);
        // Sample variance, divided by n - 1, hence the test for more than one pixel. Samples 2, 4
        // and 6 have sum 12 and squares 56, so (56 - 48) / 2 = 4 and the deviation is 2. Rounding
        // can push the variance of a flat region just below zero, which the next line turns into
        // 0.
        const long double variance = (squares - s * s / n) / (n - 1);
        r.deviation = variance > 0 ? static_cast<double>(std::sqrt(variance)) : 0.0;
    }
    return r;
}

CEllipseTool::CEllipseTool(const CEllipseTool& other, bool keepIdentity)
    : RectangleBoundMeasureTool(other, keepIdentity),
      anchorCorner(other.anchorCorner),
      activeHandle(other.activeHandle),
      areaText(other.areaText),
      meanText(other.meanText),
      deviationText(other.deviationText),
      showStatistics(other.showStatistics) {}

// A graphic of another type fails the cast and leaves this one unchanged.
void CEllipseTool::CopyGeometry(InteractiveGraphic* other) {
    auto* o = dynamic_cast<CEllipseTool*>(other);
    if (!o) return;
    RectangleBoundMeasureTool::CopyGeometry(other);
    anchorCorner = o->anchorCorner, activeHandle = o->activeHandle, showStatistics = o->showStatistics;
    areaText = o->areaText, meanText = o->meanText, deviationText = o->deviationText;
}

// Corners are numbered 0 for start, 3 for end and 1 and 2 for the mixed ones: start (10, 20) and
// end (50, 60) give (50, 20) for 1 and (10, 60) for 2. activeHandle and anchorCorner use the same
// numbers.
POINT CEllipseTool::Corner(int i) const {
    switch (i) {
    case 0: return start;
    case 1: return {end.x, start.y};
    case 2: return {start.x, end.y};
    default: return end;
    }
}

// The diagonal in image pixels, so the inherited IsNotGreater compares ellipses by diagonal and
// not by area.
double CEllipseTool::GetValue() { return Distance(start, end); }

// True when a step along the image's x axis runs mostly up or down the screen, as after a quarter
// turn. The step is 1000 long so that rounding to whole screen pixels hardly matters.
bool CEllipseTool::AxesSwapped() const {
    const POINT o = ImageToScreen(0, 0), x = ImageToScreen(1000, 0);
    return std::abs(x.y - o.y) > std::abs(x.x - o.x);
}

void CEllipseTool::ClampCorners() {
    start = InteractiveGraphic::ClampToImage(start);
    end = InteractiveGraphic::ClampToImage(end);
    SyncMarks();
}

void CEllipseTool::Nudge(int distance) {
    const POINT p1 = ImageToScreen(start.x, start.y), p2 = ImageToScreen(end.x, end.y);
    const SIZE d = NudgeOffset(p1, p2, GetDestinationRect(), distance, false);
    // Listeners are told before the move, and MoveBy tells them again after it.
    FireMoved();
    MoveBy({p1.x + d.cx, p1.y + d.cy}, p1.x, p1.y, true);
}

// Tests the label first, then the handles, then the outline, so the label wins where they overlap.
// A hit on a handle or the outline clears labelValid, which makes the next Draw work out the texts
// again.
int CEllipseTool::HitTest(int x, int y) {
    if (x >= labelRect.left && x < labelRect.right && y >= labelRect.top && y < labelRect.bottom) return kHitLabel;
    const double g = GetHandleSize();
    {
        POINT a, b;
        ScreenPoints(start, end, &a, &b);
        // A cheap rejection before the exact tests; the extra pixel keeps it from dropping a point
        // that those tests would accept.
        const int m = static_cast<int>(g) + 1;
        if (x < std::min(a.x, b.x) - m || x > std::max(a.x, b.x) + m || y < std::min(a.y, b.y) - m ||
            y > std::max(a.y, b.y) + m)
            return kHitOutside;
    }
    for (int i = 0; i < 4; ++i) {
        const POINT c = Corner(i);
        if (Distance({x, y}, ImageToScreen(c.x, c.y)) < g) {
            activeHandle = i, labelValid = 0;
            return kHitHandle;
        }
    }
    if (IsOnGraphic(x, y)) {
        labelValid = 0;
        return kHitBody;
    }
    return kHitOutside;
}

// Accepts a band around the outline: inside the ellipse grown by the handle size g and outside the
// one shrunk by it. With g = 8 a box of 100 by 60 is tested against 116 by 76 and 84 by 44. If
// half the width or height is not above g there is no hole, and the whole inside counts as a hit.
bool CEllipseTool::IsOnGraphic(int x, int y) {
    const POINT a = ImageToScreen(start.x, start.y), b = ImageToScreen(end.x, end.y);
    if (Distance(a, b) < 2) return false;
    const RECT r{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    const int g = GetHandleSize();
    if (r.Width() / 2 > g && r.Height() / 2 > g && InsideEllipse({r.left + g, r.top + g, r.right - g, r.bottom - g}, x, y))
        return false;
    return InsideEllipse({r.left - g, r.top - g, r.right + g, r.bottom + g}, x, y);
}

void CEllipseTool::SetStartPoint(POINT screen, int, int, bool notify) {
    start = InteractiveGraphic::ClampToImage(ScreenToImage(screen.x, screen.y));
    SyncMarks();
    if (notify) FireStartChanged();
}

void CEllipseTool::SetEndPoint(POINT screen, int, int, bool notify) {
    end = InteractiveGraphic::ClampToImage(ScreenToImage(screen.x, screen.y));
    SyncMarks();
    if (notify) FireEndChanged();
}

// Starts a new ellipse with no extent: both corners and their marks, current and previous, fall on
// one point.
void CEllipseTool::BeginAt(POINT screen, bool notify) {
    const POINT p = InteractiveGraphic::ClampToImage(ScreenToImage(screen.x, screen.y));
    start = end = previousStart = previousEnd = startMark = endMark = previousStartMark = previousEndMark = p;
    labelValid = 0;
    if (notify) FireStartChanged();
}

// Moves the corner that HitTest stored. Corners 0 and 3 go through the setters and fire the start
// or end event, the mixed corners fire the moved event, and a value outside 0 to 3 does nothing.
void CEllipseTool::MoveHandle(POINT screen, int a, int b) {
    if (activeHandle == 0) return SetStartPoint(screen, a, b, true);
    if (activeHandle == 3) return SetEndPoint(screen, a, b, true);
    if (activeHandle != 1 && activeHandle != 2) return;
    const POINT p = InteractiveGraphic::ClampToImage(ScreenToImage(screen.x, screen.y));
    if ((!AxesSwapped() && activeHandle == 1) || (AxesSwapped() && activeHandle == 2)) start.y = p.y, end.x = p.x;
    else start.x = p.x, end.y = p.y;
    SyncMarks();
    FireMoved();
}

void CEllipseTool::MoveLabel(int x, int y, int previousX, int previousY) {
    CMeasureTool::MoveLabel(x, y, previousX, previousY);
    AttachLabelToNearestCorner();
}

// Ties the label to its nearest corner without shifting it. With corners (10, 10) and (50, 60), a
// label at offset (45, 5) from corner 0 is at (55, 15); corner 1 at (50, 10) is nearest, so the
// offset becomes (5, 5).
void CEllipseTool::AttachLabelToNearestCorner() {
    // A negative anchorCorner means no corner has been chosen yet, and the offset still counts
    // from labelAnchor.
    const POINT anchor = anchorCorner >= 0 ? Corner(anchorCorner) : labelAnchor;
    const POINT at{anchor.x + labelOffset.x, anchor.y + labelOffset.y};
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (Distance(at, Corner(i)) < Distance(at, Corner(best))) best = i;
    anchorCorner = best;
    const POINT c = Corner(best);
    labelOffset = {at.x - c.x, at.y - c.y};
    // The offset is kept in screen units too, because PlaceLabel rebuilds the image offset from
    // it.
    const SIZE s = ImageToScreenSize(labelOffset.x, labelOffset.y);
    labelScreenOffset = {s.cx, s.cy};
}

void CEllipseTool::MoveBy(POINT to, int fromX, int fromY, bool noClamp) {
    POINT a = ScreenToImage(to.x, to.y), b = ScreenToImage(fromX, fromY);
    // noClamp frees only the two pointer positions; the corners are clamped below in either case.
    // Each is clamped on its own, so an ellipse pushed past the edge gets smaller.
    if (!noClamp) a = InteractiveGraphic::ClampToImage(a), b = InteractiveGraphic::ClampToImage(b);
    start = {start.x + a.x - b.x, start.y + a.y - b.y};
    end = {end.x + a.x - b.x, end.y + a.y - b.y};
    ClampCorners();
    FireMoved();
}

bool CEllipseTool::IsEmptyRegion() const {
    const POINT a = InteractiveGraphic::ClampToImage(start), b = InteractiveGraphic::ClampToImage(end);
    return a.x == b.x || a.y == b.y;
}

// Builds the label texts once and keeps them while labelValid is set. The area comes from the
// ellipse formula, the mean and deviation from the pixels.
void CEllipseTool::ComputeStatistics() {
    if (labelValid) return;
    RegionStatistics stats;
    if (image_) stats = EllipseStatistics(*image_, start, end);
    // The halves are taken in integers, as in EllipseStatistics: corners (10, 10) and (51, 31)
    // give a = 20, b = 10 and an area of 628.3 pixels.
    const double a = std::abs(end.x - start.x) / 2, b = std::abs(end.y - start.y) / 2;
    const double pixels = 3.14159265358 * a * b;
    bool inCentimetres = false;
    double area = pixels;
    if (image_) {
        const MeasureSpacing s = ChooseSpacing(image_);
        if (s.usable) {
            // Spacing is divided by 10 to get centimetres: at 0.5 in both directions, 628.3 pixels
            // become about 1.57 square centimetres.
            const float sx = static_cast<float>(s.column / 10), sy = static_cast<float>(s.row / 10);
            area = pixels * sx * sy;
            inCentimetres = true;
        }
    }
    areaText = FormatText(ToolText(inCentimetres ? 59478 : 59479), {area});
    const float slope = image_ ? image_->rescaleSlope : 1.0f, intercept = image_ ? image_->rescaleIntercept : 0.0f;
    // A slope of 0 is taken as not given, so only the intercept applies. With slope 2 and
    // intercept -1000, a stored mean of 550 becomes 100 and a deviation of 10 becomes 20; the
    // intercept has no effect on the spread.
    const float mean = slope == 0 ? static_cast<float>(stats.mean) + intercept : static_cast<float>(stats.mean) * slope + intercept;
    const float deviation = slope == 0 ? static_cast<float>(stats.deviation) : static_cast<float>(stats.deviation) * slope;
    const bool hu = image_ && image_->modality == "CT" && !(slope == 0 && intercept == 0);
    if (IsEmptyRegion()) {
        // No pixel to average: a mean would be made up.
        meanText.clear(), deviationText.clear();
        labelText = areaText;
        labelValid = 1;
        return;
    }
    meanText = FormatText(ToolText(hu ? 59480 : 59482), {mean});
    deviationText = FormatText(ToolText(hu ? 59481 : 59483), {deviation});
    labelText = areaText + "\n" + meanText + "\n" + deviationText;
    labelValid = 1;
}

// Sets labelRect for a text of w by h screen pixels. A label the user has moved follows its
// corner; otherwise it goes below the ellipse.
void CEllipseTool::PlaceLabel(int w, int h) {
    if (labelMoved) {
        labelAnchor = Corner(anchorCorner >= 0 ? anchorCorner : 3);
        // During a label drag the image offset is left alone. At other times it is derived from
        // the screen offset, so the label keeps its distance on the screen when the zoom changes.
        if (!view || !view->IsDraggingLabel(this)) {
            const SIZE s = ScreenToImageSize(labelScreenOffset.x, labelScreenOffset.y);
            labelOffset = {s.cx, s.cy};
        }
    } else {
        labelAnchor = {(start.x + end.x) / 2, (start.y + end.y) / 2};
        // The gap is 1.3 times half the text height, 26 screen pixels for h = 40, turned into
        // image units.
        const int k = ScreenToImageSize(0, static_cast<int>(1.3 * (h / 2.0))).cy;
        labelOffset = {0, std::abs(start.y - end.y) / 2 + k};
        // If the label would reach below the visible area it is mirrored to the other side of the
        // centre.
        const POINT below = ImageToScreen(labelAnchor.x, labelAnchor.y + labelOffset.y + k);
        if (below.y > GetVisibleScreenRect().bottom) labelOffset = {-labelOffset.x, -labelOffset.y};
    }
    const POINT c = ImageToScreen(labelAnchor.x + labelOffset.x, labelAnchor.y + labelOffset.y);
    labelRect = {c.x - w / 2, c.y - h / 2, c.x - w / 2 + w, c.y - h / 2 + h};
}

void CEllipseTool::Draw(CDC* dc, int mode) {
    if (!dc) return;
    const POINT a = ImageToScreen(start.x, start.y), b = ImageToScreen(end.x, end.y);
    const RECT clip = dc->GetClipBox();
    const RECT tile = GetDestinationRect();
    dc->SetClip(&tile);
    const RECT box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    const int o = ShadowOffset();
    const CDC::Pen shadow = MakePen(labelColour, false), line = MakePen(lineColour, false);
    auto shape = [&](int k, const CDC::Pen& pen) {
        for (int i = 0; i < 4; ++i) {
            const POINT c = Corner(i), s = ImageToScreen(c.x, c.y);
            DrawEndMark(dc, s.x + k, s.y + k, pen);
        }
        dc->Ellipse({box.left + k, box.top + k, box.right + k, box.bottom + k}, pen);
    };
    shape(o, shadow);
    if (showStatistics == 1) {
        ComputeStatistics();
        const FontSpec previous = dc->SelectFont(LabelFont(dc, mode));
        int w = 0;
        // The box must fit the widest of the three lines; DT_CALCRECT below only measures the
        // height and paints nothing.
        for (const std::string* t : {&areaText, &meanText, &deviationText}) w = std::max(w, dc->GetTextExtent(*t).cx);
        RECT measure{0, 0, 0, 0};
        const int h = dc->DrawText(labelText, measure, DT_CALCRECT | DT_NOPREFIX);
        dc->SelectFont(previous);
        PlaceLabel(w, h);
        if (labelOffset.x != 0 || labelOffset.y != 0) {
            const int cx = (labelRect.left + labelRect.right) / 2, cy = (labelRect.top + labelRect.bottom) / 2;
            // The leader line ends at the corner nearest on the screen, which is why the corners
            // are converted before they are compared.
            POINT nearest = ImageToScreen(Corner(0).x, Corner(0).y);
            for (int i = 1; i < 4; ++i) {
                const POINT s = ImageToScreen(Corner(i).x, Corner(i).y);
                if (Distance({cx, cy}, s) < Distance({cx, cy}, nearest)) nearest = s;
            }
            dc->Line(cx + o, cy + o, nearest.x + o, nearest.y + o, MakePen(labelColour, true));
            dc->Line(cx, cy, nearest.x, nearest.y, MakePen(lineColour, true));
        }
    }
    shape(0, line);
    // The opaque label box last, so the outline never crosses the label.
    if (showStatistics == 1) DrawLabel(dc, mode);
    dc->SetClip(&clip);
    RememberDrawn();
}

}  // namespace korvia::viewer::tools
