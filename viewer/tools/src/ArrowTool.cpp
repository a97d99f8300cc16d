/*
 * Implements an arrow with an optional text label that it owns. Geometry, highlight and link
 * changes are passed on to the label, using base class calls where the label's own version would
 * call back into the arrow. Points are stored in image pixels and converted for drawing and hit
 * testing. The label's text moves with the start point, while the end moves alone. HitTest records
 * the grabbed handle, and MoveHandle later relies on that, so a handle drag has to begin with a
 * hit test.
 */
#include "korvia/viewer/tools/ArrowTool.h"

#include <algorithm>
#include <cmath>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/tools/Geometry2D.h"

namespace korvia::viewer::tools {

CArrowTool::CArrowTool(const CArrowTool& other, bool keepIdentity) : LinearMeasureTool(other, keepIdentity) {
    if (other.label) {
        std::unique_ptr<InteractiveGraphic> copy = other.label->CreateCopy(keepIdentity, true);
        // The type is checked before ownership is released: if the cast fails, copy still owns the
        // clone and frees it.
        if (auto* text = dynamic_cast<CImageAnnotation*>(copy.get())) {
            static_cast<void>(copy.release());
            label.reset(text);
            label->ownerArrow = this;
        }
    }
}

void CArrowTool::Set(int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft, int dstTop, int dstRight,
                     int dstBottom, float zoom, int panX, int panY, int flipX, int flipY, int rotation,
                     const ImageGeometry* geometry, int zoomMode) {
    LinearMeasureTool::Set(srcLeft, srcTop, srcRight, srcBottom, dstLeft, dstTop, dstRight, dstBottom, zoom, panX, panY,
                           flipX, flipY, rotation, geometry, zoomMode);
    if (label)
        label->Set(srcLeft, srcTop, srcRight, srcBottom, dstLeft, dstTop, dstRight, dstBottom, zoom, panX, panY, flipX,
                   flipY, rotation, geometry, zoomMode);
}

void CArrowTool::SetTransformFrom(CImage& image) {
    LinearMeasureTool::SetTransformFrom(image);
    if (label) label->SetTransformFrom(image);
}

void CArrowTool::SetHighlighted(bool on, bool notify) {
    InteractiveGraphic::SetHighlighted(on, notify);
    // The qualified call avoids the label's override, which would call this method again.
    if (label) label->InteractiveGraphic::SetHighlighted(on, false);
}

bool CArrowTool::SyncFrom(InteractiveGraphic* other, bool notify) {
    if (!InteractiveGraphic::SyncFrom(other, notify)) return false;
    if (label) label->InteractiveGraphic::SyncFrom(label.get(), false);
    return true;
}

void CArrowTool::ClearLinked() {
    linked = false;
    if (label) label->linked = false;
}

void CArrowTool::SetLinked(bool on, bool notify) {
    if (label) label->InteractiveGraphic::SetLinked(on, false);
    InteractiveGraphic::SetLinked(on, notify);
}

void CArrowTool::CopyGeometry(InteractiveGraphic* other) {
    auto* o = dynamic_cast<CArrowTool*>(other);
    if (!o) return;
    LinearMeasureTool::CopyGeometry(other);
    // Text geometry is copied only when both arrows have a label; none is created or removed here.
    if (label && o->label) label->CopyGeometry(o->label.get());
}

double CArrowTool::GetValue() { return Distance(start, end); }

// Takes a distance in image pixels and does not clamp, so the text may leave the image.
void CArrowTool::MoveText(int dx, int dy) {
    if (label) label->position = {label->position.x + dx, label->position.y + dy};
}

// The offset is computed from the screen positions of both ends, and the move is made without
// clamping.
void CArrowTool::Nudge(int distance) {
    const POINT p1 = ImageToScreen(start.x, start.y), p2 = ImageToScreen(end.x, end.y);
    const SIZE d = NudgeOffset(p1, p2, GetDestinationRect(), distance, true);
    FireMoved();
    MoveBy({p1.x + d.cx, p1.y + d.cy}, p1.x, p1.y, true);
}

int CArrowTool::HitTest(int x, int y) {
    const POINT p{x, y};
    const double g = GetHandleSize();
    {
        POINT a, b;
        ScreenPoints(start, end, &a, &b);
        // The margin has to cover the end mark's catch radius of 2 * g. With a handle size of 4 it
        // is 9, against radii of 8 for the end and 4 for the start.
        const int m = 2 * static_cast<int>(g) + 1;
        if (x < std::min(a.x, b.x) - m || x > std::max(a.x, b.x) + m || y < std::min(a.y, b.y) - m ||
            y > std::max(a.y, b.y) + m)
            return kHitOutside;
    }
    // Tested before the end, so the start wins where both areas overlap, as on an arrow of zero
    // length. A hit also marks the measured label as invalid.
    if (Distance(p, ImageToScreen(startMark.x, startMark.y)) < g) {
        activeHandle = 0, labelValid = 0;
        return kHitHandle;
    }
    if (Distance(p, ImageToScreen(endMark.x, endMark.y)) < 2 * g) {
        activeHandle = 1, labelValid = 0;
        return kHitHandle;
    }
    return IsOnGraphic(x, y) ? kHitBody : kHitOutside;
}

void CArrowTool::SetStartPoint(POINT screen, int, int, bool notify) {
    const POINT before = start;
    start = LinearMeasureTool::ClampToImage(ScreenToImage(screen.x, screen.y));
    // Uses the start after clamping, so the text moves by the distance the start really covered.
    MoveText(start.x - before.x, start.y - before.y);
    startMark = start;
    if (notify) FireStartChanged();
}

void CArrowTool::SetEndPoint(POINT screen, int, int, bool notify) {
    end = LinearMeasureTool::ClampToImage(ScreenToImage(screen.x, screen.y));
    endMark = end;
    if (notify) FireEndChanged();
}

void CArrowTool::BeginAt(POINT screen, bool notify) {
    POINT p = ScreenToImage(screen.x, screen.y);
    // A press outside the image falls back to the previous start. All eight points then get the
    // same value, which leaves no trace of an earlier drag.
    if (!InImage(p)) p = previousStart;
    start = end = previousStart = previousEnd = startMark = endMark = previousStartMark = previousEndMark = p;
    labelValid = 0;
    if (notify) FireStartChanged();
}

// Any activeHandle other than 0 or 1 changes nothing.
void CArrowTool::MoveHandle(POINT screen, int a, int b) {
    if (activeHandle == 0) SetStartPoint(screen, a, b, true);
    else if (activeHandle == 1) SetEndPoint(screen, a, b, true);
}

void CArrowTool::MoveBy(POINT to, int fromX, int fromY, bool noClamp) {
    POINT a = ScreenToImage(to.x, to.y), b = ScreenToImage(fromX, fromY);
    // Clamps the two pointer positions rather than the arrow's ends. Both ends then shift by the
    // same dx and dy, so length and direction are kept.
    if (!noClamp) a = LinearMeasureTool::ClampToImage(a), b = LinearMeasureTool::ClampToImage(b);
    const int dx = a.x - b.x, dy = a.y - b.y;
    start = {start.x + dx, start.y + dy};
    end = {end.x + dx, end.y + dy};
    SyncMarks();
    MoveText(dx, dy);
    FireMoved();
}

// Each end is clamped separately, so an arrow partly outside can change its length and direction.
// The text follows whatever shift the start received.
void CArrowTool::ClampToImage() {
    const POINT before = start;
    if (!InImage(end)) end = LinearMeasureTool::ClampToImage(end);
    if (!InImage(start)) start = LinearMeasureTool::ClampToImage(start);
    SyncMarks();
    MoveText(start.x - before.x, start.y - before.y);
}

// Returns tip, side, notch and side, as a closed outline. For tail (0,100), tip (100,100) and a
// 500 by 400 tile, s is 8 and h is 4, giving (100,100), (92,96), (96,100) and (92,104).
std::vector<POINT> CArrowTool::ArrowHead(POINT tail, POINT tip, const RECT& tile) {
    double ux = tail.x - tip.x, uy = tail.y - tip.y;
    double length = std::hypot(ux, uy);
    // Avoids dividing zero by zero when both ends coincide; the direction then stays zero and the
    // head collapses onto the tip.
    if (length == 0) length = 1;
    ux /= length, uy /= length;
    const double angle = std::atan2(uy, ux) + 1.57079632679;
    // The head is 2 percent of the tile's shorter side, held between 1 and 20 pixels.
    const double s = std::clamp(std::min(tile.Width(), tile.Height()) * 0.02, 1.0, 20.0), h = s / 2;
    const double bx = tip.x + s * ux, by = tip.y + s * uy;
    const double px = std::cos(angle), py = std::sin(angle);
    auto round = [](double x, double y) { return POINT{static_cast<int>(x + 0.5), static_cast<int>(y + 0.5)}; };
    return {round(tip.x, tip.y), round(bx + h * px, by + h * py), round(tip.x + h * ux, tip.y + h * uy),
            round(bx - h * px, by - h * py)};
}

void CArrowTool::DrawArrowHead(CDC* dc, int tailX, int tailY, int tipX, int tipY, COLORREF fill,
                               const CDC::Pen& pen) const {
    dc->Polygon(ArrowHead({tailX, tailY}, {tipX, tipY}, GetDestinationRect()), pen, fill);
}

void CArrowTool::Draw(CDC* dc, int mode) {
    if (!dc) return;
    const POINT s = ImageToScreen(start.x, start.y), e = ImageToScreen(end.x, end.y);
    const POINT sm = ImageToScreen(startMark.x, startMark.y), em = ImageToScreen(endMark.x, endMark.y);
    const RECT clip = dc->GetClipBox();
    const RECT tile = GetDestinationRect();
    dc->SetClip(&tile);
    const int o = ShadowOffset();
    // Without a label this is a dummy point, which the dotted line below never uses.
    const POINT anchor = label ? ImageToScreen(label->position.x, label->position.y) : POINT{};
    struct Layer {
        COLORREF colour;
        int shift;
    };
    // The offset layer in labelColour is drawn first, so the unshifted one in lineColour covers it
    // where they overlap.
    for (const Layer& layer : {Layer{labelColour, o}, Layer{lineColour, 0}}) {
        const int k = layer.shift;
        const CDC::Pen pen = MakePen(layer.colour, false), dots{layer.colour, lineWidth, true};
        dc->Line(s.x + k, s.y + k, e.x + k, e.y + k, pen);
        DrawEndMark(dc, sm.x + k, sm.y + k, pen);
        if (label) dc->Line(s.x + k, s.y + k, anchor.x + k, anchor.y + k, dots);
        DrawArrowHead(dc, sm.x + k, sm.y + k, em.x + k, em.y + k, layer.colour, pen);
    }
    // Restored before the label is drawn, as the label sets and restores a clip of its own.
    // Drawing it last puts its opaque background over the dotted line.
    dc->SetClip(&clip);
    if (label) label->Draw(dc, mode);
    RememberDrawn();
}

}  // namespace korvia::viewer::tools
