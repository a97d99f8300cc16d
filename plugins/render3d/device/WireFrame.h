// The crop box the user edits on screen: the faces of a box picked and dragged in window pixels
// (CKorvia3DSurfaceManager), and the outline of the volume and of the crop box with the face a
// drag would move (CKorvia3DWireFrame), kept as line lists for the render pass.
#pragma once

#include <cstdint>
#include <vector>

#include "Box.h"
#include "RowMatrix.h"
#include "TextureManager.h"

namespace korvia::render3d {

// The transforms of the frame on screen, through which the faces are projected.
struct SurfaceView {
    Viewport viewport;
    Mat4 world, view, projection;
};

struct CropMouseRecord {
    std::int32_t previousX = 0, previousY = 0, currentX = 0, currentY = 0;
    bool dragging = false;
    std::int32_t button = 1;
};

// Squared distance from p to the segment a-b; -1 when a = b or the foot of p lies off the segment.
double SegmentDistanceSquared(int ax, int ay, int bx, int by, int px, int py);

class CKorvia3DSurface {
public:
    bool Init(CKorvia3DBox* crop, CKorvia3DBox* volume, int index);
    void Project(const SurfaceView& view);
    bool HitTest(int x, int y);
    int HitEdge(int x, int y, int tolerance) const;
    bool Drag(const SurfaceView& view, const CropMouseRecord& record);

    Vec3 projected[4];
    bool visible = false;
    bool hit = false;
    int index = 0;

private:
    CKorvia3DBox* crop_ = nullptr;
    CKorvia3DBox* volume_ = nullptr;
};

class CKorvia3DSurfaceManager {
public:
    bool Init(const SurfaceView* view, CKorvia3DBox* volume, CKorvia3DBox* crop);
    bool SetVisibleFaces(const Vec3& eye);
    bool HandleMouse(const CropMouseRecord& record);
    int PickEdge(int x, int y, int tolerance);

    CKorvia3DSurface faces[6];
    int selectedFace = -1;
    int adjacentFace = -1;
    bool moved = false;

private:
    const SurfaceView* view_ = nullptr;
    CKorvia3DBox* crop_ = nullptr;
    CKorvia3DBox* volume_ = nullptr;
};

class CKorvia3DWireFrame {
public:
    CKorvia3DWireFrame() = default;
    // The surface manager points at this object's own boxes.
    CKorvia3DWireFrame(const CKorvia3DWireFrame&) = delete;
    CKorvia3DWireFrame& operator=(const CKorvia3DWireFrame&) = delete;
    static constexpr std::uint32_t kVolumeColour = 0xFF7A8586u, kCropColour = 0xFF86B1B7u,
                                   kHighlightColour = 0xFF00FFFFu;

    bool Init(const SurfaceView* view, const CKorvia3DBox& box);
    bool SetCropBox(const CKorvia3DBox& box);
    bool HandleMouse(const CropMouseRecord& record);
    // Hovering at (x, y): the face a drag from there would move, -1 for none.
    int Hover(int x, int y, int tolerance);
    void SetMode(int mode);
    bool Update(const Vec3& eye, const Vec3& second);
    CKorvia3DBox GetCropBounds() const;
    CKorvia3DBox GetVolumeBox() const;

    const std::vector<SliceVertex>& Lines() const { return lines_; }
    int LineCount() const { return lineCount_; }
    bool Dirty() const { return dirty_; }
    bool Moved() const { return surfaces_.moved; }
    int Mode() const { return mode_; }
    CKorvia3DSurfaceManager& Surfaces() { return surfaces_; }
    CKorvia3DBox& CropBox() { return crop_; }

private:
    CKorvia3DSurfaceManager surfaces_;
    const SurfaceView* view_ = nullptr;
    CKorvia3DBox volume_, crop_;
    std::vector<SliceVertex> lines_;
    int lineCount_ = 0;
    Vec3 lastEye_, lastSecond_;
    bool dirty_ = true;
    int mode_ = 3;
};

}  // namespace korvia::render3d
