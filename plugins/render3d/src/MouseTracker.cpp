/*
 * Tracks one mouse drag at a time and turns each move into a change of the renderer's view.
 * HandleEvent stores the current view rectangle, then starts, continues or ends the drag; DragMove
 * works on the distance from the last recorded point and reads the renderer's state afresh, so
 * each change adds to what is in force. The shared record holds the last two points and is also
 * what the crop handler receives.
 */
#include "MouseTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvia::render3d {

namespace {
// Whole degrees: the value plus a half, truncated toward zero.
float Degrees(double v) { return static_cast<float>(std::trunc(v + 0.5)); }
}  // namespace

// Null is refused and leaves the earlier renderer in place. The pointer is not owned, so the
// renderer must outlive its use here.
int CKorvia3DMouseTracker::SetRenderer(Ckv3DManager* renderer) {
    if (!renderer) return 0;
    renderer_ = renderer;
    return 1;
}

void CKorvia3DMouseTracker::SetViewRect(int left, int top, int right, int bottom) {
    left_ = left, top_ = top, right_ = right, bottom_ = bottom;
}

bool CKorvia3DMouseTracker::BeginDrag(int keyFlags, int x, int y, int toolMode) {
    if (dragging_ || !Inside(x, y)) return false;
    record_.keyFlags = keyFlags, record_.toolMode = toolMode;
    dragging_ = true;
    record_.prevX = x, record_.prevY = y;
    record_.flag = 0;
    if (toolMode == kCrop)
        record_.lastX = x, record_.lastY = y;
    else
        record_.lastX = record_.lastY = -10000;
    // The handler hears of presses with every tool, not just kCrop. For the others lastX and lastY
    // read -10000 during this call, and the press point is in prevX and prevY.
    if (crop_) crop_(record_);
    // The first DragMove measures from here, so this must follow the handler call.
    record_.lastX = x, record_.lastY = y;
    return true;
}

bool CKorvia3DMouseTracker::BeginRotateDrag(int keyFlags, int x, int y, int toolMode) {
    if (dragging_ || !Inside(x, y)) return false;
    record_.keyFlags = keyFlags, record_.toolMode = toolMode;
    dragging_ = true;
    record_.prevX = record_.lastX = x;
    record_.prevY = record_.lastY = y;
    record_.flag = 0;
    return true;
}

void CKorvia3DMouseTracker::Rotate(const RenderViewState& state, int x, int y, int dx, int dy) {
    // Offsets from the view centre are scaled by half of s and held to -1..1. In a 400 x 400 view
    // at zoom 1, a point 100 pixels right of the centre has cx 0.5 and cy 0; a move of dx -20, dy
    // -10 then turns X by 1, Y by 4 and Z by 0 and 1 degrees.
    double s = state.zoom * std::min(right_ - left_, bottom_ - top_);
    if (!(s > 0)) return;
    double cx = std::clamp(2.0 * (x - (left_ + right_) / 2) / s, -1.0, 1.0);
    double cy = std::clamp(2.0 * (y - (top_ + bottom_) / 2) / s, -1.0, 1.0);
    renderer_->RotateX(Degrees((1 - std::abs(cx)) * -dy / 5.0));
    renderer_->RotateY(Degrees((1 - std::abs(cy)) * -dx / 5.0));
    renderer_->RotateZ(Degrees(cy * dx / 5.0));
    renderer_->RotateZ(Degrees(cx * -dy / 5.0));
}

bool CKorvia3DMouseTracker::DragMove(int keyFlags, int x, int y, int toolMode) {
    // Inside also guarantees that w and h below are above zero. A move outside the view leaves the
    // record alone, so the next one inside covers the whole gap.
    if (!dragging_ || !Inside(x, y) || !renderer_) return false;
    const int dx = x - record_.lastX, dy = y - record_.lastY;
    if (dx == 0 && dy == 0) return false;
    RenderViewState state;
    renderer_->GetViewState(state);
    const double w = right_ - left_, h = bottom_ - top_;
    const double zoom = state.zoom;
    if (keyFlags == 2 && toolMode == kRotate) {
        Rotate(state, x, y, dx, dy);
    } else if (keyFlags == 1) {
        switch (toolMode) {
        case kZoom:
            // A drag over the full view height changes the zoom by 1.
            if (dy != 0) renderer_->SetZoom(static_cast<float>(zoom + dy / h));
            break;
        case kPan:
            renderer_->SetTranslation(static_cast<float>(state.translation[0] + dx / (4 * w * zoom)),
                                      static_cast<float>(state.translation[1] - dy / (4 * h * zoom)), 0);
            break;
        case kDisplayWindow:
            renderer_->SetWindowLevel(state.displayWidth + 4 * dx, state.displayCentre + 4 * dy);
            break;
        case kOpacityWindow:
            if (state.method == 1 || state.method == 2)
                renderer_->SetOpacityWindow(state.opacityWidth + 4 * dx, state.opacityCentre + 4 * dy);
            break;
        case kCrop:
            // The record is moved on before the call, so the handler sees the step from the
            // previous point to this one.
            record_.prevX = record_.lastX, record_.prevY = record_.lastY;
            record_.lastX = x, record_.lastY = y;
            record_.flag = 1, record_.keyFlags = 1, record_.toolMode = kCrop;
            if (crop_) crop_(record_);
            break;
        case kSlab:
            // The first plane shifts by at most one per move, and only when dy is beyond 1 either
            // way; the count changes by half of dx and stays at least 1. With dx -7 and dy 5,
            // first grows by 1 and count drops by 3.
            if (state.method == 2 && (dy != 0 || std::abs(dx) >= 2)) {
                int first = state.slabFirst + (dy > 1 ? 1 : dy < -1 ? -1 : 0);
                int count = std::max(state.slabCount + dx / 2, 1);
                renderer_->SetSlab(first, count);
            }
            break;
        default: break;
        }
    }
    record_.prevX = record_.lastX, record_.prevY = record_.lastY;
    record_.lastX = x, record_.lastY = y;
    return true;
}

void CKorvia3DMouseTracker::HandleEvent(const Rect3D& view, int x, int y, bool moving, int keyFlags,
                                        const std::string& button, const std::string& action, int toolMode) {
    // Done before the press or move is handled, since Inside tests against this rectangle.
    SetViewRect(view.left, view.top, view.right, view.bottom);
    if (button == "LEFT" && action == "DOWN" && !moving) {
        BeginDrag(keyFlags, x, y, toolMode);
        return;
    }
    if (button == "LEFT" && action == "UP" && !moving) {
        EndDrag();
        return;
    }
    if (button == "RIGHT" && action == "DOWN" && !moving) BeginRotateDrag(keyFlags, x, y, toolMode);
    if (button != "LEFT" && button != "RIGHT") return;
    if (moving && action == "DOWN") DragMove(keyFlags, x, y, toolMode);
}

}  // namespace korvia::render3d
