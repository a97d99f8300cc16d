// CKorvia3DMouseTracker: turns the 3-D view's mouse drags into the renderer's own operations
// (rotate, zoom, pan, display and opacity windows, crop box, slab). It holds no lock: the
// operations it calls take the renderer's.
#pragma once

#include <cstdint>
#include <functional>

#include "korvia/render3d/Manager3D.h"

namespace korvia::render3d {

struct MouseRecord {
    std::int32_t prevX = 0, prevY = 0, lastX = 0, lastY = 0;
    std::uint32_t flag = 0;
    std::int32_t keyFlags = 0, toolMode = 0;
};

class CKorvia3DMouseTracker {
public:
    enum Tool { kRotate = 0, kZoom = 1, kPan = 2, kDisplayWindow = 3, kOpacityWindow = 4, kCrop = 5, kSlab = 6 };

    int SetRenderer(Ckv3DManager* renderer);
    // Where crop-box presses and drags go (none until the crop box has a handler).
    void SetCropHandler(std::function<void(const MouseRecord&)> handler) { crop_ = std::move(handler); }
    void SetViewRect(int left, int top, int right, int bottom);
    bool BeginDrag(int keyFlags, int x, int y, int toolMode);
    bool BeginRotateDrag(int keyFlags, int x, int y, int toolMode);
    void EndDrag() { dragging_ = false; }
    bool DragMove(int keyFlags, int x, int y, int toolMode);
    // The renderer's HandleMouseEvent: button "LEFT"/"RIGHT", action "DOWN"/"UP".
    void HandleEvent(const Rect3D& view, int x, int y, bool moving, int keyFlags, const std::string& button,
                     const std::string& action, int toolMode);

    bool Dragging() const { return dragging_; }
    const MouseRecord& Record() const { return record_; }

private:
    bool Inside(int x, int y) const { return left_ < x && x < right_ && top_ < y && y < bottom_; }
    void Rotate(const RenderViewState& state, int x, int y, int dx, int dy);

    Ckv3DManager* renderer_ = nullptr;
    bool dragging_ = false;
    MouseRecord record_;
    int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
    std::function<void(const MouseRecord&)> crop_;
};

}  // namespace korvia::render3d
