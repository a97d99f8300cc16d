/*
 * Measures a straight line on an image: moves it and its ends, tests hits, shows the length in a
 * label and marks the angles where two lines cross. The ends are kept in image coordinates, while
 * mouse positions, the label box and drawing use screen coordinates, so the transform must be set
 * before these methods are called. Draw works out the text, measures it, places it and then
 * paints. Clearing labelValid makes the next Draw compute the length again.
 */
#include "korvia/viewer/tools/LineTool.h"

#include <algorithm>
#include <cmath>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/tools/Geometry2D.h"
#include "korvia/viewer/tools/Spacing.h"

namespace korvia::viewer::tools {

namespace {

constexpr double kDegrees = 57.295779513260925;

POINT Add(POINT a, int dx, int dy) { return {a.x + dx, a.y + dy}; }

}  // namespace

CLineTool::CLineTool(GraphicHost* host, InteractiveGraphic* parentGraphic)
    : LinearMeasureTool(host, parentGraphic), angleFormat(ToolText(522)) {}

// The base copy clears labelValid, so the copied length is worked out again at the next Draw. The
// angle format is loaded anew, not copied.
CLineTool::CLineTool(const CLineTool& other, bool keepIdentity)
    : LinearMeasureTool(other, keepIdentity),
      lengthText(other.lengthText),
      lengthValue(other.lengthValue),
      lengthInPixels(other.lengthInPixels),
      angleFormat(ToolText(522)) {}

// The offset is found in screen pixels and handed to MoveBy as a move of p1, with clamping off.
// FireMoved runs here before the line moves and again at the end of MoveBy.
void CLineTool::Nudge(int distance) {
    const POINT p1 = ImageToScreen(start.x, start.y), p2 = ImageToScreen(end.x, end.y);
    const SIZE d = NudgeOffset(p1, p2, GetDestinationRect(), distance, true);
    FireMoved();
    MoveBy(Add(p1, d.cx, d.cy), p1.x, p1.y, true);
}

// The first match wins: label, start handle, end handle, body. Where the handles overlap, the
// start is grabbed. A handle hit also sets activeHandle, which MoveHandle relies on, and clears
// labelValid.
int CLineTool::HitTest(int x, int y) {
    const POINT p{x, y};
    if (x >= labelRect.left && x < labelRect.right && y >= labelRect.top && y < labelRect.bottom) return kHitLabel;
    const double g = GetHandleSize();
    // Far from both ends and the band: nothing to test further.
    {
        POINT a, b;
        ScreenPoints(start, end, &a, &b);
        const int m = static_cast<int>(g) + 1;
        if (x < std::min(a.x, b.x) - m || x > std::max(a.x, b.x) + m || y < std::min(a.y, b.y) - m ||
            y > std::max(a.y, b.y) + m)
            return kHitOutside;
    }
    if (Distance(p, ImageToScreen(startMark.x, startMark.y)) < g) {
        activeHandle = 0, labelValid = 0;
        return kHitHandle;
    }
    if (Distance(p, ImageToScreen(endMark.x, endMark.y)) < g) {
        activeHandle = 1, labelValid = 0;
        return kHitHandle;
    }
    return IsOnGraphic(x, y) ? kHitBody : kHitOutside;
}

bool CLineTool::IsOnGraphic(int x, int y) { return PointInPolygon(x, y, start.x, start.y, end.x, end.y); }

void CLineTool::CopyGeometry(InteractiveGraphic* other) { LinearMeasureTool::CopyGeometry(other); }

// In image pixels, even when the label shows centimetres; those are in lengthValue.
double CLineTool::GetValue() { return Distance(start, end); }

void CLineTool::SetStartPoint(POINT screen, int, int, bool notify) {
    start = ClampToImage(ScreenToImage(screen.x, screen.y));
    startMark = start;
    if (notify) FireStartChanged();
}

void CLineTool::SetEndPoint(POINT screen, int, int, bool notify) {
    end = ClampToImage(ScreenToImage(screen.x, screen.y));
    endMark = end;
    if (notify) FireEndChanged();
}

// Starts with no length: the ends, marks and previous values all fall on one point. Outside the
// image that point is previousStart, read before it is overwritten.
void CLineTool::BeginAt(POINT screen, bool notify) {
    POINT p = ScreenToImage(screen.x, screen.y);
    if (!InImage(p)) p = previousStart;
    start = end = previousStart = previousEnd = startMark = endMark = previousStartMark = previousEndMark = p;
    labelValid = 0;
    if (notify) FireStartChanged();
}

void CLineTool::MoveHandle(POINT screen, int a, int b) {
    if (activeHandle == 0) SetStartPoint(screen, a, b, true);
    else if (activeHandle == 1) SetEndPoint(screen, a, b, true);
}

// The base class moves the offset in image pixels. The screen copy lets PlaceLabel keep the label
// at the same distance on screen when the zoom changes.
void CLineTool::MoveLabel(int x, int y, int previousX, int previousY) {
    CMeasureTool::MoveLabel(x, y, previousX, previousY);
    const SIZE s = ImageToScreenSize(labelOffset.x, labelOffset.y);
    labelScreenOffset = {s.cx, s.cy};
}

// Only the difference counts: from (10,10) to (30,40) in image pixels shifts both ends by (20,30).
// Clamping applies to the two positions passed in, not to the line's ends.
void CLineTool::MoveBy(POINT to, int fromX, int fromY, bool noClamp) {
    POINT a = ScreenToImage(to.x, to.y), b = ScreenToImage(fromX, fromY);
    if (!noClamp) a = ClampToImage(a), b = ClampToImage(b);
    start = Add(start, a.x - b.x, a.y - b.y);
    end = Add(end, a.x - b.x, a.y - b.y);
    SyncMarks();
    FireMoved();
}

// Cached until labelValid is cleared. Without a usable spacing the unit is pixels: (0,0) to (3,4)
// reads 5.0 pixels.
void CLineTool::ComputeLengthLabel() {
    if (labelValid) return;
    const MeasureSpacing s = ChooseSpacing(image_);
    if (s.usable) {
        lengthValue = LengthInCentimetres(start.x, start.y, end.x, end.y, s.row, s.column);
        lengthText = s.suffix.empty() ? Format("%3.1f cm", lengthValue) : Format("%3.1f cm %s", lengthValue, s.suffix.c_str());
        lengthInPixels = 0;
    } else {
        lengthValue = Distance(start, end);
        lengthText = Format("%3.1f pixels", lengthValue);
        lengthInPixels = 1;
    }
    labelText = lengthText;
    labelValid = 1;
}

void CLineTool::PlaceLabel(int w, int h) {
    labelAnchor = end;
    if (labelMoved) {
        // During a drag labelOffset is the newer value and must not be overwritten; otherwise it
        // is rebuilt from the screen offset.
        if (!view || !view->IsDraggingLabel(this)) {
            const SIZE s = ScreenToImageSize(labelScreenOffset.x, labelScreenOffset.y);
            labelOffset = {s.cx, s.cy};
        }
    } else {
        // a is the angle at the end mark between the line and the last offset. Below 50 degrees
        // the label would lie along the line, so it changes sides.
        const double vx = startMark.x - endMark.x, vy = startMark.y - endMark.y;
        const double lv = std::hypot(vx, vy), lo = std::hypot(labelOffset.x, labelOffset.y);
        // Stands when the line or the offset has no length and so no angle; 50 itself causes no
        // flip.
        double a = 50;
        if (lv >= 0.000001 && lo >= 0.000001)
            a = std::acos(std::clamp((vx * labelOffset.x + vy * labelOffset.y) / (lv * lo), -1.0, 1.0)) * kDegrees;
        // The last side is kept unless the line is there. At zoom 1, unrotated, with h 15, the end
        // at (0,0), the start at (0,100) and an offset of (0,20), the angle is 0 and the offset
        // becomes (0,-20). The next pass finds 180 degrees and leaves it.
        const bool negative = labelOffset.y < 0;
        const SIZE k = ScreenToImageSize(0, h + 5);
        labelOffset = {k.cx, k.cy};
        if (negative) labelOffset = {-labelOffset.x, -labelOffset.y};
        if (a < 50) labelOffset = {-labelOffset.x, -labelOffset.y};
    }
    const POINT c = ImageToScreen(labelAnchor.x + labelOffset.x, labelAnchor.y + labelOffset.y);
    labelRect = {c.x - w / 2, c.y - h / 2, c.x - w / 2 + w, c.y - h / 2 + h};
}

void CLineTool::Draw(CDC* dc, int mode) {
    if (!dc) return;
    const POINT s = ImageToScreen(start.x, start.y), e = ImageToScreen(end.x, end.y);
    const POINT sm = ImageToScreen(startMark.x, startMark.y), em = ImageToScreen(endMark.x, endMark.y);
    const RECT clip = dc->GetClipBox();
    const RECT tile = GetDestinationRect();
    dc->SetClip(&tile);
    const CDC::Pen line = MakePen(lineColour, false), shadow = MakePen(labelColour, false);
    const CDC::Pen lineDots = MakePen(lineColour, true), shadowDots = MakePen(labelColour, true);
    const int o = ShadowOffset();
    dc->Line(s.x + o, s.y + o, e.x + o, e.y + o, shadow);
    DrawEndMark(dc, sm.x + o, sm.y + o, shadow);
    DrawEndMark(dc, em.x + o, em.y + o, shadow);

    // The text must be known before it is measured, and its size before PlaceLabel can centre the
    // box.
    ComputeLengthLabel();
    const FontSpec previous = dc->SelectFont(LabelFont(dc, mode));
    const SIZE extent = dc->GetTextExtent(lengthText);
    dc->SelectFont(previous);
    PlaceLabel(extent.cx, extent.cy);
    if (labelOffset.x != 0 || labelOffset.y != 0) {
        const int cx = (labelRect.left + labelRect.right) / 2, cy = (labelRect.top + labelRect.bottom) / 2;
        dc->Line(cx + o, cy + o, em.x + o, em.y + o, shadowDots);
        dc->Line(cx, cy, em.x, em.y, lineDots);
    }
    dc->Line(s.x, s.y, e.x, e.y, line);
    DrawEndMark(dc, sm.x, sm.y, line);
    DrawEndMark(dc, em.x, em.y, line);
    // The opaque label box last, so the line never crosses the label (cheaper than a clip hole).
    DrawLabel(dc, mode);
    dc->SetClip(&clip);
    RememberDrawn();
}

// Works in screen pixels, each line through its own transform. If both ends of one line lie on the
// same side of the other, they do not cross; an end exactly on the other line counts as touching.
bool CLineTool::IntersectionWith(CLineTool* other, POINT* at) {
    if (!other) return false;
    const POINT p1 = ImageToScreen(start.x, start.y), p2 = ImageToScreen(end.x, end.y);
    const POINT p3 = other->ImageToScreen(other->start.x, other->start.y);
    const POINT p4 = other->ImageToScreen(other->end.x, other->end.y);
    const float x1 = static_cast<float>(p1.x), y1 = static_cast<float>(p1.y), x2 = static_cast<float>(p2.x),
                y2 = static_cast<float>(p2.y), x3 = static_cast<float>(p3.x), y3 = static_cast<float>(p3.y),
                x4 = static_cast<float>(p4.x), y4 = static_cast<float>(p4.y);
    auto sameSide = [](float a, float b) { return a != 0 && b != 0 && ((a > 0) == (b > 0)); };
    // The expression is 0 on this line. For (0,0)-(10,10) against (0,10)-(10,0) the other's ends
    // give -100 and 100, opposite sides, and the crossing comes out at (5,5).
    const float a1 = y2 - y1, b1 = x1 - x2, c1 = x2 * y1 - x1 * y2;
    if (sameSide(a1 * x3 + b1 * y3 + c1, a1 * x4 + b1 * y4 + c1)) return false;
    const float a2 = y4 - y3, b2 = x3 - x4, c2 = x4 * y3 - x3 * y4;
    if (sameSide(a2 * x1 + b2 * y1 + c2, a2 * x2 + b2 * y2 + c2)) return false;
    const float denominator = a1 * b2 - a2 * b1;
    // Parallel lines, even those lying on each other, have no single crossing point.
    if (denominator == 0) return false;
    // Adding half away from zero makes the cast round: 7 / 2 becomes 8 / 2 = 4, and -7 / 2 becomes
    // -4.
    const float half = std::fabs(denominator) / 2;
    float n = b1 * c2 - b2 * c1;
    const int x = static_cast<int>((n < 0 ? n - half : n + half) / denominator);
    n = a2 * c1 - a1 * c2;
    const int y = static_cast<int>((n < 0 ? n - half : n + half) / denominator);
    if (at) *at = {x, y};
    return true;
}

// Uses image coordinates, so zoom and rotation do not change the result. Directions run from start
// to end: (10,0) and (10,10) give 45 and 135, and turning one line round gives 135 and 45.
bool CLineTool::CrossingAngles(CLineTool* other, int& theta, int& supplement) const {
    if (!other) return false;
    const double d1x = end.x - start.x, d1y = end.y - start.y;
    const double d2x = other->end.x - other->start.x, d2y = other->end.y - other->start.y;
    const double l1 = std::hypot(d1x, d1y), l2 = std::hypot(d2x, d2y);
    if (l1 == 0 || l2 == 0) return false;
    theta = static_cast<int>(std::acos(std::clamp((d1x * d2x + d1y * d2y) / (l1 * l2), -1.0, 1.0)) * kDegrees);
    supplement = 180 - theta;
    return true;
}

void CLineTool::DrawCrossingAngles(CDC* dc, CLineTool* other, int x, int y, int mode) {
    int theta = 0, supplement = 0;
    if (!dc || !CrossingAngles(other, theta, supplement)) return;
    const POINT p{x, y};
    const POINT s1 = ImageToScreen(start.x, start.y), e1 = ImageToScreen(end.x, end.y);
    const POINT s2 = other->ImageToScreen(other->start.x, other->start.y);
    const POINT e2 = other->ImageToScreen(other->end.x, other->end.y);
    // Too near an end there is no room for the arms, and a distance of 0 would make the bisector
    // divide by zero.
    for (POINT q : {s1, e1, s2, e2})
        if (Distance(p, q) < 3) return;
    // The midpoint of the two arms cut to the shorter one lies on the bisector.
    auto bisector = [&](POINT a, POINT b) {
        const double la = Distance(p, a), lb = Distance(p, b), l = std::min(la, lb);
        const POINT a2{p.x + static_cast<int>((a.x - p.x) * l / la), p.y + static_cast<int>((a.y - p.y) * l / la)};
        const POINT b2{p.x + static_cast<int>((b.x - p.x) * l / lb), p.y + static_cast<int>((b.y - p.y) * l / lb)};
        return POINT{(a2.x + b2.x) / 2, (a2.y + b2.y) / 2};
    };
    // Same order as angles below: theta lies between the arms to e1 and e2, the supplement between
    // those to s1 and e2.
    const POINT m[2] = {bisector(e1, e2), bisector(s1, e2)};
    const double tile = GetDestinationRect().Width();
    double width = tile, columns = 1;
    if (view) {
        width = view->GetClientWidth() > 0 ? view->GetClientWidth() : tile;
        columns = std::max(1, view->GetTileColumns());
    }
    // 50 pixels when the tile fills its column; a view of 1000 pixels with 2 columns and a tile of
    // 250 gives 25.
    const double r = width > 0 ? tile / (width / columns) * 50 : 50;
    const CDC::Pen lineDots{lineColour, lineWidth, true}, shadowDots{labelColour, lineWidth, true};
    const int o = ShadowOffset();
    const FontSpec previous = dc->SelectFont(LabelFont(dc, mode));
    const COLORREF previousText = dc->SetTextColor(0);
    const int angles[2] = {theta, supplement};
    for (int i = 0; i < 2; ++i) {
        const double lm = Distance(p, m[i]);
        if (lm == 0) continue;
        const POINT q{p.x + static_cast<int>((m[i].x - p.x) * r / lm), p.y + static_cast<int>((m[i].y - p.y) * r / lm)};
        dc->Line(p.x + o, p.y + o, q.x + o, q.y + o, shadowDots);
        dc->Line(p.x, p.y, q.x, q.y, lineDots);
        const std::string text = FormatText(angleFormat, {static_cast<double>(angles[i])});
        const SIZE ext = dc->GetTextExtent(text);
        const int half = (ext.cx + 1) / 2;
        RECT box{q.x - half - 3, q.y - ext.cy / 2, q.x + half + 3, q.y - ext.cy / 2 + ext.cy};
        dc->FillSolidRect(box, dc->GetBkColor());
        RECT textBox{q.x - half, box.top, q.x + half, box.bottom};
        dc->DrawText(text, textBox, DT_LEFT | DT_NOPREFIX);
        dc->FrameRect(box, 0);
    }
    dc->SetTextColor(previousText);
    dc->SelectFont(previous);
}

}  // namespace korvia::viewer::tools
