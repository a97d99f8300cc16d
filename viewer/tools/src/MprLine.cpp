/*
 * Draws, hit-tests and edits a line across an image that carries two extras: a slab, which is an
 * offset across the line with two handles, and a band in which two further lines mark the start
 * and end of a range. HitTest finds what lies under the cursor and leaves it in activeHandle;
 * MoveHandle, MoveBy and Draw then go by that value. Line, slab and band are kept in image
 * coordinates, while drags arrive in screen points and are converted first. A shared store owns
 * the lines it adopts and hands out plain pointers.
 */
#include "korvia/viewer/tools/MprLine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "korvia/viewer/tools/Geometry2D.h"

namespace korvia::viewer::tools {

CMPRTool::CMPRTool(GraphicHost* host) : CLineTool(host) {
    // A line is never copied: its copies would share one series.
    copyable = false;
    canLink = false;
}

bool CMPRTool::DefinesPlane() const { return std::fabs(planeA) > 1e-6 && std::fabs(planeB) > 1e-6; }

bool CMPRTool::AppliesTo(int imageIndex) const {
    return std::find(images.begin(), images.end(), imageIndex) != images.end();
}

// Shifts the line parallel to itself until it runs through p. With start (0,0), end (10,0) and p
// (4,3) the normal is (0,1) and the offset 3, so the ends become (0,3) and (10,3). Both ends take
// the same rounded shift, which keeps length and angle exact, though p may end up a fraction of a
// pixel off the line.
void CMPRTool::MoveThrough(POINT p) {
    const double dx = end.x - start.x, dy = end.y - start.y;
    const double length = std::hypot(dx, dy);
    if (length <= 0) {
        // A line of zero length has no normal, so it moves to p as a point. The end is set first
        // because it needs the old start.
        end = {end.x + p.x - start.x, end.y + p.y - start.y};
        start = p;
    } else {
        // The signed distance of the point from the line, along the line's normal.
        const double nx = -dy / length, ny = dx / length;
        const double offset = (p.x - start.x) * nx + (p.y - start.y) * ny;
        const int ox = static_cast<int>(std::lround(offset * nx)), oy = static_cast<int>(std::lround(offset * ny));
        start = {start.x + ox, start.y + oy};
        end = {end.x + ox, end.y + oy};
    }
    SyncMarks();
    labelValid = 0;
    FireMoved();
}

// Takes ownership and returns a plain pointer that stays good until Delete is called with it; null
// is not stored and comes back as null.
CMPRTool* MprLineStore::Adopt(std::unique_ptr<CMPRTool> line) {
    if (!line) return nullptr;
    lines_.push_back(std::move(line));
    return lines_.back().get();
}

bool MprLineStore::Delete(const InteractiveGraphic* line) {
    auto it = std::find_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l.get() == line; });
    if (it == lines_.end()) return false;
    lines_.erase(it);
    return true;
}

// Only addresses are compared; nothing is read through the pointer.
bool MprLineStore::Holds(const InteractiveGraphic* line) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.get() == line; });
}

MprLineStore& MprLines() {
    static MprLineStore store;
    return store;
}

}  // namespace korvia::viewer::tools

namespace korvia::viewer::tools {

namespace {

constexpr COLORREF kGrey = 0x00808080, kCountBox = 0x00EEFFFF;

POINT Offset(POINT p, int d) { return {p.x + d, p.y + d}; }

// The distance of p from the infinite line through a and b, when p lies in the circle over the
// segment; negative otherwise.
double SegmentDistance(POINT p, POINT a, POINT b) {
    // The dot product is negative exactly when p sees the segment at more than a right angle from
    // outside the circle. For a (0,0) and b (10,0), p (5,3) gives 25 - 9 = 16 and a distance of 3,
    // while p (5,6) gives 25 - 36 and is refused. The reach therefore narrows towards the ends.
    if (double(b.x - p.x) * (p.x - a.x) + double(b.y - p.y) * (p.y - a.y) < 0) return -1;
    const double dx = b.x - a.x, dy = b.y - a.y, l = std::hypot(dx, dy);
    // With a equal to b only p at that same point gets this far; returning here avoids dividing
    // zero by zero.
    if (l == 0) return Distance(p, a);
    return std::fabs(dy * (p.x - a.x) - dx * (p.y - a.y)) / l;
}

// Approximates the disc by a filled polygon of 16 corners, 22.5 degrees apart. The radius is
// raised to 1 so that it never collapses into a point.
void Disc(CDC* dc, POINT c, int r, const CDC::Pen& pen) {
    if (r < 1) r = 1;
    std::vector<POINT> points;
    for (int i = 0; i < 16; ++i) {
        const double a = i * 3.14159265358979 / 8;
        points.push_back({c.x + static_cast<int>(std::lround(r * std::cos(a))), c.y + static_cast<int>(std::lround(r * std::sin(a)))});
    }
    dc->Polygon(points, pen, pen.colour);
}

}  // namespace

void CMPRTool::BeginAt(POINT screen, bool notify) {
    CLineTool::BeginAt(screen, notify);
    ClearSlab();
}

// The slab's handles stand at a quarter and three quarters of the line: (25,10) and (75,30) for a
// line from (0,0) to (100,40).
POINT CMPRTool::SlabBase(int which) const {
    const double f = which == 0 ? 0.25 : 0.75;
    return {static_cast<int>(start.x + (end.x - start.x) * f), static_cast<int>(start.y + (end.y - start.y) * f)};
}

POINT CMPRTool::SlabHandle(int which) const {
    const POINT b = SlabBase(which);
    return {b.x + static_cast<int>(slabX), b.y + static_cast<int>(slabY)};
}

void CMPRTool::ClearSlab() {
    slabX = slabY = 0;
    slabSide = 0;
    slabStale = false;
}

// Adds the drag's component across the line to the slab offset. The offset accumulates from call
// to call, so each call must pass only the step since the last one.
void CMPRTool::DragSlab(POINT to, POINT from) {
    const POINT a = ScreenToImage(to.x, to.y), b = ScreenToImage(from.x, from.y);
    if (a.x == b.x && a.y == b.y) return;
    const double dx = a.x - b.x, dy = a.y - b.y;
    const double hx = start.x - end.x, hy = start.y - end.y;
    const double oldX = slabX, oldY = slabY;
    // only the part of the drag across the line counts
    if (hx == 0) {
        // A vertical line has no finite slope, and across it only the horizontal movement counts.
        slabX += dx;
    } else {
        // This projects the drag on the normal (sin, -cos). On a line at 45 degrees a drag of
        // (4,0) gives v = 4 and changes the slab by (2,-2).
        const double m = hy / hx, theta = std::atan(m), v = m * dx - dy;
        slabX += v * std::cos(theta) * std::sin(theta);
        slabY -= v * std::cos(theta) * std::cos(theta);
    }
    auto sign = [](double v) { return v >= 0 ? 1 : -1; };
    // Records the side of the line the slab lies on, as KeepSlabPerpendicular needs it to rebuild
    // the offset from the thickness alone. Side 2 is the normal (dy,-dx) of the direction from
    // start to end, side 1 its opposite. Zero counts as positive in these tests.
    if (hx != 0 && sign(slabY) == sign(hx)) slabSide = 2;
    else if (sign(slabX) == sign(hy)) slabSide = 1;
    else slabSide = 2;
    if (std::hypot(slabX, slabY) >= 1) {
        // A negative dot product means the slab has crossed to the other side of the line: going
        // from (0,3) to (0,-2) gives -6.
        if (oldX * slabX + oldY * slabY < 0) slabStale = true;
    } else {
        ClearSlab();
    }
    FireMoved();
}

// Turns the slab with the line after an end has moved, keeping its thickness and side. If the line
// (0,0)-(50,0) has the slab (0,-5) on side 2 and its end goes to (0,50), the slab becomes (5,0). A
// line of zero length has no direction, so the slab is left alone.
void CMPRTool::KeepSlabPerpendicular() {
    const double dx = end.x - start.x, dy = end.y - start.y, l = std::hypot(dx, dy);
    if (l == 0) return;
    double nx = dy / l, ny = -dx / l;
    if (slabSide == 1) nx = -nx, ny = -ny;
    slabStale = true;  // planes of the old direction are no use
    const double thickness = std::hypot(slabX, slabY);
    if (thickness >= 1) slabX = nx * thickness, slabY = ny * thickness;
}

// Gives the line shifted along the band's normal to the given fraction of the band. With normal
// (0,1), low 0, width 200, start.y 50 and fraction 0.75 the shift is 150 - 50 = 100. An invalid
// band leaves a and b untouched, so callers fill them beforehand.
void CMPRTool::RangeLine(double fraction, POINT& a, POINT& b) const {
    if (!band.valid) return;
    const double along = band.low + fraction * band.width - (start.x * band.nx + start.y * band.ny);
    a = {static_cast<int>(start.x + along * band.nx), static_cast<int>(start.y + along * band.ny)};
    b = {a.x + end.x - start.x, a.y + end.y - start.y};
}

// Truncates: a range from 0.25 to 0.75 with 41 planes per width counts 20.
int CMPRTool::RangeCount() const { return static_cast<int>(std::fabs(band.end - band.start) * band.planesPerWidth); }

void CMPRTool::DragRange(POINT to, POINT from) {
    const POINT a = ScreenToImage(to.x, to.y), b = ScreenToImage(from.x, from.y);
    if ((a.x == b.x && a.y == b.y) || !band.valid) return;
    // The range line goes to the cursor itself rather than by the drag's step; the previous point
    // only serves to detect a drag that moved nothing. The start stays at least the gap below the
    // line and the end at least the gap above it: with the line at 0.5 and a gap of 0.05, pulling
    // the start to 0.6 leaves it at 0.45.
    const double f = band.FractionOf(a.x, a.y), p = band.FractionOf(start.x, start.y);
    if (activeHandle == kHandleRangeStart) band.start = std::min(f, p - band.gap);
    else band.end = f <= 1 ? std::max(f, p + band.gap) : 1.0;
    // Clamping comes last, so near the band's edge the limits 0 and 1 win over the gap.
    band.start = std::clamp(band.start, 0.0, 1.0);
    band.end = std::clamp(band.end, 0.0, 1.0);
    rangeChanged = true;
    FireMoved();
}

void CMPRTool::MoveHandle(POINT screen, int previousX, int previousY) {
    switch (activeHandle) {
    case 0:
    case 1: {
        if (generated) {
            // an active line never gets shorter than 10 image pixels
            const POINT to = ScreenToImage(screen.x, screen.y), from = ScreenToImage(previousX, previousY);
            const POINT moved0 = activeHandle == 0 ? POINT{start.x + to.x - from.x, start.y + to.y - from.y} : start;
            const POINT moved1 = activeHandle == 1 ? POINT{end.x + to.x - from.x, end.y + to.y - from.y} : end;
            // The step is dropped whole, not shortened to fit.
            if (Distance(moved0, moved1) < 10) return;
        }
        CLineTool::MoveHandle(screen, previousX, previousY);
        // Must follow the base call, since it reads the new ends.
        KeepSlabPerpendicular();
        if (generated) FireMoved();
        break;
    }
    case kHandleSlab1:
    case kHandleSlab2: DragSlab(screen, {previousX, previousY}); break;
    case kHandleRangeStart:
    case kHandleRangeEnd: DragRange(screen, {previousX, previousY}); break;
    default: break;
    }
}

void CMPRTool::MoveBy(POINT to, int fromX, int fromY, bool noClamp) {
    // HitTest reports a range line as a body hit and names it only in activeHandle. Without this
    // switch, dragging it as a body would shift the line itself.
    switch (activeHandle) {
    case kHandleSlab1:
    case kHandleSlab2: DragSlab(to, {fromX, fromY}); return;
    case kHandleRangeStart:
    case kHandleRangeEnd: DragRange(to, {fromX, fromY}); return;
    default: break;
    }
    if (band.valid) {
        // the line stays inside the band across its image
        const POINT a = ScreenToImage(to.x, to.y), b = ScreenToImage(fromX, fromY);
        const double f = band.FractionOf(start.x + a.x - b.x, start.y + a.y - b.y);
        if (f < 0 || f > 1) return;
    }
    CLineTool::MoveBy(to, fromX, fromY, noClamp);
}

// The order sets the priority: label, ends, slab handles, slab bases, then the lines. The label is
// tested against the rectangle left by the last Draw.
int CMPRTool::HitTest(int x, int y) {
    if (x >= labelRect.left && x < labelRect.right && y >= labelRect.top && y < labelRect.bottom) return kHitLabel;
    activeHandle = -1;
    const double g = GetHandleSize();
    const POINT p{x, y};
    const POINT s = ImageToScreen(start.x, start.y), e = ImageToScreen(end.x, end.y);
    if (Distance(p, s) < g) return activeHandle = 0, kHitHandle;
    if (Distance(p, e) < g) return activeHandle = 1, kHitHandle;
    // Without a slab each handle lies on its base. Handles are tested before bases, so that a
    // first slab can be pulled out of the line.
    for (int which = 0; which < 2; ++which) {
        const POINT h = SlabHandle(which);
        if (Distance(p, ImageToScreen(h.x, h.y)) < g) return activeHandle = which ? kHandleSlab2 : kHandleSlab1, kHitHandle;
    }
    for (int which = 0; which < 2; ++which) {
        const POINT b = SlabBase(which);
        if (Distance(p, ImageToScreen(b.x, b.y)) < g) return kHitBody;
    }
    // the line itself, and its range lines while it is selected; the nearest decides, the line on a tie
    double best = SegmentDistance(p, s, e);
    int part = -1;
    // Draw shows the range lines under the same condition, so what is not drawn cannot be grabbed;
    // keep the two in step.
    if (selected && generated && band.valid) {
        for (int which = 0; which < 2; ++which) {
            POINT a = start, b = end;
            RangeLine(which ? band.end : band.start, a, b);
            const double d = SegmentDistance(p, ImageToScreen(a.x, a.y), ImageToScreen(b.x, b.y));
            if (d >= 0 && (best < 0 || d < best)) best = d, part = which ? kHandleRangeEnd : kHandleRangeStart;
        }
    }
    // A part of -1 stands for the line itself; a range line leaves its own handle value for
    // MoveBy.
    if (best >= 0 && best < g) {
        activeHandle = part;
        return kHitBody;
    }
    return kHitOutside;
}

void CMPRTool::Draw(CDC* dc, int mode) {
    if (!dc) return;
    // modes 2 and 6 draw in place, 3 to 5 not-xor-ed with the image; any other draws nothing
    if (drawMode < 2 || drawMode > 6) {
        RememberDrawn();
        return;
    }
    const bool dotted = penStyle == 1;
    const int w = dotted ? 1 : 2;
    const bool notXor = drawMode >= 3 && drawMode <= 5;
    const COLORREF main = drawMode == 2 ? lineColour : kGrey;
    const CDC::Pen mainPen{main, w, dotted, notXor}, shadowPen{labelColour, w, dotted, notXor};
    const CDC::Pen mainDash{main, 1, true, notXor}, shadowDash{labelColour, 1, true, notXor};
    const RECT clip = dc->GetClipBox();
    const RECT tile = GetDestinationRect();
    dc->SetClip(&tile);
    auto screen = [&](POINT q) { return ImageToScreen(q.x, q.y); };
    const POINT s = screen(start), e = screen(end);

    // the label "MPR n" at the middle of the line, or where it was moved to
    labelText = FormatText(labelFormat, {static_cast<double>(number)});
    labelValid = 1;
    const FontSpec previous = dc->SelectFont(LabelFont(dc, mode));
    const SIZE extent = dc->GetTextExtent(labelText);
    dc->SelectFont(previous);
    labelAnchor = {(start.x + end.x) / 2, (start.y + end.y) / 2};
    const bool moved = labelMoved && (labelOffset.x != 0 || labelOffset.y != 0);
    // The label's offset is added in image pixels before the conversion, so the label keeps its
    // place on the image when the zoom changes.
    const POINT c = screen({labelAnchor.x + (moved ? labelOffset.x : 0), labelAnchor.y + (moved ? labelOffset.y : 0)});
    // Right and bottom are built from left and top so that odd sizes survive the halving: a width
    // of 15 runs from c.x - 7 to c.x + 8.
    labelRect = {c.x - extent.cx / 2, c.y - extent.cy / 2, c.x - extent.cx / 2 + extent.cx, c.y - extent.cy / 2 + extent.cy};
    if (moved && (drawMode == 2 || drawMode == 3)) {
        // the leader in place whatever the mode
        const POINT near = Distance(c, s) <= Distance(c, e) ? s : e;
        dc->Line(c.x + 1, c.y + 1, near.x + 1, near.y + 1, CDC::Pen{labelColour, 1, true, false});
        dc->Line(c.x, c.y, near.x, near.y, CDC::Pen{lineColour, 1, true, false});
    }
    DrawLabel(dc, mode);
    // Comes after the label is drawn and before the figure, so that the line does not strike
    // through the text.
    dc->ExcludeClip(labelRect);

    const int arm = static_cast<int>(2.5 * w), radius = static_cast<int>(2 * w);
    auto cross = [&](POINT q, const CDC::Pen& pen) {
        dc->Line(q.x - arm, q.y, q.x + arm + 1, q.y, pen);
        dc->Line(q.x, q.y - arm, q.x, q.y + arm + 1, pen);
    };
    const POINT slab0 = screen({start.x + static_cast<int>(slabX), start.y + static_cast<int>(slabY)});
    const POINT slab1 = screen({end.x + static_cast<int>(slabX), end.y + static_cast<int>(slabY)});
    auto figure = [&](const CDC::Pen& pen, const CDC::Pen& dash, int o) {
        cross(Offset(s, o), pen);
        dc->Line(s.x + o, s.y + o, e.x + o, e.y + o, pen);
        cross(Offset(e, o), pen);
        for (int which = 0; which < 2; ++which) {
            const POINT b = Offset(screen(SlabBase(which)), o), h = Offset(screen(SlabHandle(which)), o);
            Disc(dc, b, radius, dash);
            dc->Line(b.x, b.y, h.x, h.y, dash);
            Disc(dc, h, radius, dash);
        }
        // The line itself is the fourth side of the slab's outline.
        if (HasSlab()) {
            const POINT a = Offset(s, o), a2 = Offset(slab0, o), b2 = Offset(slab1, o), b = Offset(e, o);
            dc->Line(a.x, a.y, a2.x, a2.y, dash);
            dc->Line(a2.x, a2.y, b2.x, b2.y, dash);
            dc->Line(b2.x, b2.y, b.x, b.y, dash);
        }
    };
    // The shadow, one pixel right and down, goes first so that the main figure lies over it.
    figure(shadowPen, shadowDash, 1);
    figure(mainPen, mainDash, 0);

    if (selected && generated && band.valid) {
        for (int which = 0; which < 2; ++which) {
            POINT a = start, b = end;
            RangeLine(which ? band.end : band.start, a, b);
            const POINT sa = screen(a), sb = screen(b);
            dc->Line(sa.x + 1, sa.y + 1, sb.x + 1, sb.y + 1, CDC::Pen{labelColour, 1, true, notXor});
            dc->Line(sa.x, sa.y, sb.x, sb.y, CDC::Pen{lineColour, 1, true, notXor});
            if (activeHandle != (which ? kHandleRangeEnd : kHandleRangeStart)) continue;
            // the number of images the range now holds, on the grabbed range line
            const std::string count = Format("%d", RangeCount());
            const FontSpec before = dc->SelectFont(LabelFont(dc, mode));
            const SIZE size = dc->GetTextExtent(count);
            const POINT m{(sa.x + sb.x) / 2, (sa.y + sb.y) / 2};
            RECT text{m.x - size.cx / 2, m.y - size.cy / 2, m.x - size.cx / 2 + size.cx, m.y - size.cy / 2 + size.cy};
            const RECT box{text.left - 3, text.top, text.right + 3, text.bottom};
            dc->FillSolidRect(box, kCountBox);
            const COLORREF textBefore = dc->SetTextColor(0);
            dc->DrawText(count, text, DT_LEFT | DT_NOPREFIX);
            dc->FrameRect(box, 0);
            dc->SetTextColor(textBefore);
            dc->SelectFont(before);
        }
    }
    // Puts back the caller's clip, which was narrowed to the tile and then cut by the label.
    dc->SetClip(&clip);
    RememberDrawn();
}

}  // namespace korvia::viewer::tools
