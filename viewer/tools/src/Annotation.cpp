/*
 * Draws a text box on an image and handles its moving, hit testing and optional tie to an arrow.
 * position and corner are in image pixels, while textRect is in screen pixels; Draw measures the
 * text and refreshes corner and textRect, so hit tests, nudging and KeepInImage depend on an
 * earlier Draw. UpdateLayout gets the same result without a visible target. When ownerArrow is
 * set, highlight and link changes are shared with the arrow, and one side calls the base class
 * version directly so that the two don't call each other forever.
 */
#include "korvia/viewer/tools/Annotation.h"

#include <algorithm>
#include <cmath>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/tools/ArrowTool.h"
#include "korvia/viewer/tools/Geometry2D.h"

namespace korvia::viewer::tools {

CImageAnnotation::CImageAnnotation(GraphicHost* host) : view(host) { canSelect = false; }

CImageAnnotation::CImageAnnotation(GraphicHost* host, InteractiveGraphic* parentGraphic)
    : InteractiveGraphic(parentGraphic), editable(0), view(host) {
    canSelect = false;
}

// ownerArrow is not copied in this list. CArrowTool's copy constructor sets it on the label it
// clones, so that the copy points to the new arrow.
CImageAnnotation::CImageAnnotation(const CImageAnnotation& other, bool keepIdentity)
    : InteractiveGraphic(other, keepIdentity),
      position(other.position),
      corner(other.corner),
      boxSize(other.boxSize),
      textRect(other.textRect),
      text(other.text),
      textColour(other.textColour),
      backColour(other.backColour),
      frameColour(other.frameColour),
      fontSize(other.fontSize),
      editable(other.editable),
      view(other.view) {
    canSelect = false;
}

void CImageAnnotation::AttachToArrow() {
    // The arrow owns its text from now on; the caller hands over ownership.
    if (ownerArrow && ownerArrow->label.get() != this) ownerArrow->label.reset(this);
}

// Releases without deleting, so after this call the caller is responsible for the object's
// lifetime.
void CImageAnnotation::DetachFromArrow() {
    if (ownerArrow && ownerArrow->label.get() == this) static_cast<void>(ownerArrow->label.release());
}

int CImageAnnotation::GetPointSize(CDC*, int mode) const {
    const double tile = GetDestinationRect().Width();
    double size;
    if (mode == kDrawImageResolution) {
        // fontSize acts as a percentage of the image width here: 2 on an image 1000 wide gives 20.
        size = fontSize / 100.0 * (bounds_.right - bounds_.left);
    } else {
        double width = tile, columns = 1;
        if (view) {
            width = view->GetClientWidth() > 0 ? view->GetClientWidth() : tile;
            columns = std::max(1, view->GetTileColumns());
        }
        // Scales the font by the tile's share of its column. With a client width of 1000, two
        // columns, a tile of 500 and fontSize 1.5, the size is 500 / 500 * 1.5 * 10 = 15. Without
        // a view the ratio is 1, and the result never drops below 8.
        size = width > 0 ? tile / (width / columns) * fontSize * 10 : 8;
    }
    return std::max(8, static_cast<int>(size));
}

void CImageAnnotation::SetHighlighted(bool on, bool notify) {
    InteractiveGraphic::SetHighlighted(on, notify);
    if (ownerArrow) ownerArrow->SetHighlighted(on, false);
}

bool CImageAnnotation::SyncFrom(InteractiveGraphic* other, bool notify) {
    if (!InteractiveGraphic::SyncFrom(other, notify)) return false;
    if (ownerArrow) ownerArrow->InteractiveGraphic::SyncFrom(ownerArrow, false);
    return true;
}

void CImageAnnotation::ClearLinked() {
    linked = false;
    if (ownerArrow) ownerArrow->linked = false;
}

void CImageAnnotation::SetLinked(bool on, bool notify) {
    // The arrow's SetLinked updates this label through the base class, so nothing more is needed
    // here.
    if (ownerArrow) return ownerArrow->SetLinked(on, false);
    InteractiveGraphic::SetLinked(on, notify);
}

void CImageAnnotation::Nudge(int distance) {
    const POINT p1{textRect.left, textRect.top}, p2{textRect.right, textRect.bottom};
    const SIZE d = NudgeOffset(p1, p2, GetDestinationRect(), distance, false);
    FireMoved();
    MoveBy(p1.x + d.cx, p1.y + d.cy, p1.x, p1.y, true, true);
}

// Applies the difference between the two points, so it doesn't matter where the text was grabbed.
// Clamping limits those points, not the resulting position.
void CImageAnnotation::MoveBy(int toX, int toY, int fromX, int fromY, bool noClamp, bool fromScreen) {
    POINT to{toX, toY}, from{fromX, fromY};
    if (fromScreen) to = ScreenToImage(toX, toY), from = ScreenToImage(fromX, fromY);
    if (!noClamp) to = ClampToImage(to), from = ClampToImage(from);
    position.x += to.x - from.x;
    position.y += to.y - from.y;
    // Shifts the screen rectangle by the same amount, so that hit tests match before the next
    // Draw.
    const SIZE s = ImageToScreenSize(to.x - from.x, to.y - from.y);
    textRect = {textRect.left + s.cx, textRect.top + s.cy, textRect.right + s.cx, textRect.bottom + s.cy};
    FireMoved();
}

bool CImageAnnotation::UpdateLayout() {
    if (!view || !Display().bitmapDC) return false;
    const RECT tile = GetDestinationRect();
    // The bitmap reaches from the origin to the tile's right and bottom edges, because Draw uses
    // the tile's own coordinates. A tile from 500 to 1000 across and 400 high needs 1000 * 400 * 4
    // bytes.
    const int w = std::max(1, tile.right), h = std::max(1, tile.bottom);
    // Declared before the device context that draws into it, so it is destroyed after it.
    std::vector<unsigned char> bits(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    std::unique_ptr<CDC> dc = Display().bitmapDC(bits.data(), w, h, 32);
    if (!dc) return false;
    Draw(dc.get(), kDrawStandard);
    return true;
}

void CImageAnnotation::KeepInImage() {
    const POINT at = ImageToScreen(position.x, position.y);
    const POINT far = ScreenToImage(at.x + textRect.Width(), at.y + textRect.Height());
    if (far.x > bounds_.right) position.x -= far.x - bounds_.right;
    if (far.y > bounds_.bottom) position.y -= far.y - bounds_.bottom;
    // This last clamp wins when the text is larger than the image: the top left corner stays
    // inside and the far side sticks out.
    position = ClampToImage(position);
}

void CImageAnnotation::Draw(CDC* dc, int mode) {
    if (!dc) return;
    const RECT clip = dc->GetClipBox();
    const RECT tile = GetDestinationRect();
    dc->SetClip(&tile);
    // The font must be selected before the text is measured, since the extent sets the background,
    // corner and textRect.
    const FontSpec previous = dc->SelectFont({GetPointSize(dc, mode), Tools().fontFace, false});
    const POINT at = ImageToScreen(position.x, position.y);
    const SIZE ext = dc->GetTextExtent(text);
    // Opaque background under the text.
    dc->FillSolidRect(RECT{at.x, at.y, at.x + ext.cx, at.y + ext.cy}, backColour);
    const COLORREF previousText = dc->SetTextColor(textColour);
    dc->TextOut(at.x, at.y, text);
    corner = ScreenToImage(at.x + ext.cx, at.y + ext.cy);
    textRect = {at.x - 1, at.y - 1, at.x + ext.cx + 1, at.y + ext.cy + 1};
    // The box size is taken from the first drawing and then kept; a text of 100 by 20 gives 150 by
    // 22.
    if (boxSize.cx == 0 && boxSize.cy == 0) boxSize = {static_cast<int>(ext.cx * 1.5), static_cast<int>(ext.cy * 1.1)};
    dc->FrameRect(textRect, frameColour);
    dc->SetTextColor(previousText);
    dc->SelectFont(previous);
    dc->SetClip(&clip);
}

int CImageAnnotation::HitTest(int x, int y) {
    if (!IsOnGraphic(x, y)) return kHitNone;
    return ownerArrow ? kHitLabel : kHitBody;
}

bool CImageAnnotation::IsOnGraphic(int x, int y) {
    const int g = GetHandleSize();
    // The margin is one handle size on each side, with the left and top edges included and the
    // right and bottom ones excluded.
    return x >= textRect.left - g && x < textRect.right + g && y >= textRect.top - g && y < textRect.bottom + g;
}

void CImageAnnotation::CopyGeometry(InteractiveGraphic* other) {
    if (auto* o = dynamic_cast<CImageAnnotation*>(other)) position = o->position;
}

double CImageAnnotation::GetValue() { return Distance(position, corner); }

}  // namespace korvia::viewer::tools
