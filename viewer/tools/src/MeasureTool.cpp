/*
 * Supplies what measuring tools share: the label with its font and box, end marks, a hit test for
 * a segment, and the copying of state. LinearMeasureTool adds two end points with their marks and
 * the active handle. A derived tool sets labelText and labelRect before it calls DrawLabel, which
 * may still shift the box.
 */
#include "korvia/viewer/tools/MeasureTool.h"

#include <algorithm>
#include <cmath>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/tools/Geometry2D.h"

namespace korvia::viewer::tools {

// labelValid starts at 0, so the copy works out its label again rather than trusting the text it
// took over.
CMeasureTool::CMeasureTool(const CMeasureTool& other, bool keepIdentity)
    : InteractiveGraphic(other, keepIdentity),
      labelValid(0),
      labelMoved(other.labelMoved),
      labelOffset(other.labelOffset),
      labelScreenOffset(other.labelScreenOffset),
      labelText(other.labelText),
      labelRect(other.labelRect),
      labelAnchor(other.labelAnchor),
      drawMode(other.drawMode),
      penStyle(other.penStyle),
      lineColour(other.lineColour),
      labelColour(other.labelColour),
      fontSize(other.fontSize),
      lineWidth(other.lineWidth),
      view(other.view) {}

// Does nothing for null or a tool of another kind. Colours, pen and font stay this tool's own.
void CMeasureTool::CopyGeometry(InteractiveGraphic* other) {
    auto* o = dynamic_cast<CMeasureTool*>(other);
    if (!o || o->GetKind() != GetKind()) return;
    labelRect = o->labelRect;
    labelMoved = o->labelMoved;
    labelOffset = o->labelOffset;
    labelScreenOffset = o->labelScreenOffset;
    view = o->view;
    labelValid = 0;
}

int CMeasureTool::GetLabelPointSize(CDC*, int mode) const {
    const double tile = GetDestinationRect().Width();
    double size;
    if (mode == kDrawImageResolution) {
        // Here fontSize is a percentage of the width of bounds_: 2 of 1000 gives 20.
        size = fontSize / 100.0 * (bounds_.right - bounds_.left);
    } else {
        double width = tile, columns = 1;
        if (view) {
            width = view->GetClientWidth() > 0 ? view->GetClientWidth() : tile;
            columns = std::max(1, view->GetTileColumns());
        }
        // In tenths of a point, shrinking with the tile: in a view of 1000 pixels and 2 columns,
        // fontSize 12 gives 120 for a tile of 500 and 60 for one of 250.
        size = width > 0 ? tile / (width / columns) * fontSize * 10 : 8;
    }
    return std::max(Display().minimumTextTenths, static_cast<int>(size));
}

FontSpec CMeasureTool::LabelFont(CDC* dc, int mode) const {
    return {GetLabelPointSize(dc, mode), Tools().fontFace, false};
}

// The shifted box is written back to labelRect, which CLineTool::HitTest reads, so the label is
// hit where it is seen.
void CMeasureTool::DrawLabel(CDC* dc, int mode) {
    const FontSpec previous = dc->SelectFont(LabelFont(dc, mode));
    // Kept inside the tile with its box: past the edge it is cut off (an export ends at the image).
    const RECT& tile = GetDestinationRect();
    // A label too big for the tile, with 3 pixels of box on either side, stays where it is.
    if (tile.right - tile.left > labelRect.right - labelRect.left + 6 && tile.bottom - tile.top > labelRect.bottom - labelRect.top) {
        int dx = 0, dy = 0;
        // A label ending at 510 in a tile ending at 500 moves by -13, which puts the box edge at
        // 500.
        if (labelRect.right + 3 > tile.right) dx = tile.right - labelRect.right - 3;
        // Tested last with dx included, so the shift from the right cannot push the label out on
        // the left.
        if (labelRect.left - 3 + dx < tile.left) dx = tile.left - labelRect.left + 3;
        if (labelRect.bottom > tile.bottom) dy = tile.bottom - labelRect.bottom;
        if (labelRect.top + dy < tile.top) dy = tile.top - labelRect.top;
        labelRect = {labelRect.left + dx, labelRect.top + dy, labelRect.right + dx, labelRect.bottom + dy};
    }
    const RECT box{labelRect.left - 3, labelRect.top, labelRect.right + 3, labelRect.bottom};
    const COLORREF boxColour = mode == kDrawStandard ? 0x00EEFFFF : lineColour;
    const COLORREF textColour = mode == kDrawStandard ? 0 : labelColour;
    dc->FillSolidRect(box, boxColour);
    const COLORREF previousText = dc->SetTextColor(textColour);
    RECT r = labelRect;
    dc->DrawText(labelText, r, DT_LEFT | DT_NOPREFIX);
    dc->FrameRect(box, textColour);
    dc->SetTextColor(previousText);
    dc->SelectFont(previous);
}

void CMeasureTool::DrawEndMark(CDC* dc, int x, int y, const CDC::Pen& pen) const {
    const RECT& tile = GetDestinationRect();
    // One percent of the tile's shorter side, held between 1 and 8 pixels: 600 by 400 gives 4.
    const int arm = std::clamp(static_cast<int>(std::min(tile.Width(), tile.Height()) * 0.01), 1, 8);
    dc->Line(x, y, x + arm, y, pen);
    dc->Line(x, y, x - arm, y, pen);
    dc->Line(x, y, x, y + arm, pen);
    dc->Line(x, y, x, y - arm, pen);
}

// Tests a band that reaches the handle size to either side: (0,0)-(100,0) with size 5 has the
// corners (100,5), (100,-5), (0,-5) and (0,5). They must go round in order, or the band would
// cross itself.
bool CMeasureTool::PointInPolygon(int x, int y, int startX, int startY, int endX, int endY) const {
    const POINT s = ImageToScreen(startX, startY), e = ImageToScreen(endX, endY);
    const double dx = e.x - s.x, dy = e.y - s.y, length = std::hypot(dx, dy);
    // Too short to have a useful direction; this also keeps the divisions below away from zero.
    if (length < 2) return false;
    const double g = GetHandleSize();
    const int nx = static_cast<int>(-dy / length * g), ny = static_cast<int>(dx / length * g);
    const POINT polygon[4] = {{e.x + nx, e.y + ny}, {e.x - nx, e.y - ny}, {s.x - nx, s.y - ny}, {s.x + nx, s.y + ny}};
    return InsidePolygon(polygon, 4, x, y);
}

// Both positions are clamped, so dragging on beyond an edge adds nothing in that direction.
void CMeasureTool::MoveLabel(int x, int y, int previousX, int previousY) {
    const POINT to = ClampToImage(ScreenToImage(x, y)), from = ClampToImage(ScreenToImage(previousX, previousY));
    labelOffset.x += to.x - from.x;
    labelOffset.y += to.y - from.y;
}

void CMeasureTool::MoveLabelAndRedraw(int x, int y, int previousX, int previousY) {
    MoveLabel(x, y, previousX, previousY);
    if (view) view->RedrawNow();
}

LinearMeasureTool::LinearMeasureTool(const LinearMeasureTool& other, bool keepIdentity)
    : CMeasureTool(other, keepIdentity),
      start(other.start),
      end(other.end),
      previousStart(other.previousStart),
      previousEnd(other.previousEnd),
      startMark(other.startMark),
      endMark(other.endMark),
      previousStartMark(other.previousStartMark),
      previousEndMark(other.previousEndMark),
      activeHandle(other.activeHandle) {}

// The kind is checked before the base call, so a tool that does not match leaves this one
// unchanged, not half copied.
void LinearMeasureTool::CopyGeometry(InteractiveGraphic* other) {
    auto* o = dynamic_cast<LinearMeasureTool*>(other);
    if (!o || o->GetKind() != GetKind()) return;
    CMeasureTool::CopyGeometry(other);
    start = o->start, end = o->end, previousStart = o->previousStart, previousEnd = o->previousEnd;
    startMark = o->startMark, endMark = o->endMark;
    previousStartMark = o->previousStartMark, previousEndMark = o->previousEndMark;
    activeHandle = o->activeHandle;
}

}  // namespace korvia::viewer::tools
