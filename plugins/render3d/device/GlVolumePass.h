// The drawing of one frame in OpenGL 2.1 with GLSL 1.20, for whatever context is current (the
// off-screen one of the headless device, or a widget's on screen): brick textures, the colour
// table, the slicing polygons with the method's blending, and the volume outline. Composite
// blending takes each pixel's ray through a brick in one fragment, sampled on the same planes,
// bricks nearest first into a 16-bit target, so a low opacity is not rounded away plane by plane;
// a ray stops once it is all but opaque.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "RenderDevice.h"
#include "RowMatrix.h"
#include "Cube.h"
#include "TextureManager.h"
#include "WireFrame.h"

namespace korvia::render3d {

// The transforms of one frame, from the view state and the target size.
struct FrameTransforms {
    Mat4 world, view, projection;
    Viewport viewport;
    Vec3 eye;  // the camera seen from the volume, for the slicing
};
FrameTransforms ComputeFrameTransforms(const RenderViewState& state, const float* rotation, int width, int height);

struct HullPoint;

class GlVolumePass {
public:
    GlVolumePass();
    ~GlVolumePass();
    GlVolumePass(const GlVolumePass&) = delete;
    GlVolumePass& operator=(const GlVolumePass&) = delete;

    // Compiles the shaders and makes the colour-table texture; false when the context cannot.
    bool Initialize();
    bool Supported() const { return tableProgram_ != 0; }
    int MaxTextureExtent() const { return max3D_; }
    // Uploads and frees the bricks' texels. `half` selects the quick interactive manager; a new
    // full volume drops the previous volume's quick one so interactive frames never show it.
    bool LoadVolume(CKorviaVolumeData& volume, const CKorvia3DBox& box, bool half, ProgressSink* progress);
    // Draws into the current framebuffer of width x height; 0 on success.
    std::int32_t Draw(const FrameRequest& frame, int width, int height);
    int PlaneCount() const { return active_ ? active_->PlaneCount() : 0; }
    CKorviaVolumeTextureManager* Manager(bool half) { return half ? half_.get() : full_.get(); }
    CKorvia3DWireFrame& WireFrame() { return wire_; }
    CKorviaD3DCube& Cube() { return cube_; }
    // False before the cube is made.
    bool PresetRotation(int viewCode, const float* patientRow, const float* patientColumn, float* out);
    std::uint32_t LineProgram() const { return diffuseProgram_; }
    // What a device reset loses: the cube's vertex buffers.
    bool ReleaseDeviceObjects();
    bool RestoreDeviceObjects();
    int CropMouseEvent(const CropMouse& mouse);
    int CropHover(int x, int y, int tolerance, bool& changed);
    void ResetCrop();

private:
    void UploadTable(const ColorTable& table);
    void ShowValues(CKorviaVolumeTextureManager& manager);
    void UploadBricks(CKorviaVolumeTextureManager& manager);
    void ReleaseBricks(CKorviaVolumeTextureManager* manager);
    void DrawOutline(const Mat4& mvp);
    void ClipTo(const CKorvia3DBox& box);
    void DrawOverlay(const FrameRequest& frame);
    void CentreCropBox(const RenderViewState& state, const float* rotation, FrameTransforms& t) const;
    void DrawBackToFront(int method, int first, int last);
    bool PrepareTarget(int width, int height);
    void ReleaseTarget();
    void DrawFrontToBack(int first, int last, const Mat4& mvp);
    void MarkOpaque(const std::vector<std::vector<HullPoint>>& hulls);
    bool UploadShownCells(CVolumeBrick& brick);
    void LayOut(CKorviaVolumeTextureManager& manager, int fastest);

    std::unique_ptr<CKorviaVolumeTextureManager> full_, half_;
    CKorviaVolumeTextureManager* active_ = nullptr;
    std::uint32_t tableProgram_ = 0, diffuseProgram_ = 0, imageProgram_ = 0, tableTexture_ = 0, overlayTexture_ = 0;
    int max3D_ = 0;
    // The composite target: 16-bit colour with a depth buffer whose nearest depth marks the pixels
    // already opaque; the mark framebuffer writes that depth and the opacity gathered so far.
    std::uint32_t frontProgram_ = 0, markProgram_ = 0, resolveProgram_ = 0;
    std::uint32_t accumTexture_ = 0, depthBuffer_ = 0, accumFramebuffer_ = 0, markFramebuffer_ = 0;
    // The opacity gathered before the brick being drawn, as last marked: where its rays start.
    std::uint32_t beforeTexture_ = 0;
    std::vector<int> marchUniforms_;
    int tableFastest_ = -1;
    int targetWidth_ = 0, targetHeight_ = 0;
    bool targetFailed_ = false;
    int blendMethod_ = 1;  // slab keeps the blending of the method drawn before it
    bool tableLoaded_ = false;
    // What the loaded table draws under over and under maximum blending; the bricks are cut to
    // it again when the table or the blending changes.
    ShownValues shownOver_, shownMax_;
    bool shownDirty_ = false;
    // The last frame's transforms, through which the crop box is picked and dragged.
    SurfaceView frameView_;
    CKorvia3DWireFrame wire_;
    CKorviaD3DCube cube_;
    bool cubeReady_ = false;
};

}  // namespace korvia::render3d
