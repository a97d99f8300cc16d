// What the renderer needs of a drawing device (the OpenGL device fills it). The renderer owns
// the state; the device draws it and keeps the textures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Bands.h"
#include "Box.h"
#include "VolumeData.h"
#include "korvia/render3d/Manager3D.h"

namespace korvia::render3d {

struct FrameRequest {
    const RenderViewState* state = nullptr;
    const ColorTable* table = nullptr;
    bool tableDirty = false;
    bool interactive = false;  // draw the half-resolution volume
    bool mirrored = false;
    const CKorvia3DBox* volumeBox = nullptr;
    const float* rotation = nullptr;  // 4 x 4, row vectors; null is the identity
    // The volume's unit row and column directions in patient space, which turn the orientation
    // cube; null: the volume lies along the patient's axes.
    const float* patientRow = nullptr;
    const float* patientColumn = nullptr;
    int width = 0, height = 0;        // off-screen target size; 0 keeps the device's
    // The overlay image laid over the frame (32-bit, blue lowest, rows top first).
    const std::uint32_t* overlay = nullptr;
    int overlayWidth = 0, overlayHeight = 0;
    bool overlayDirty = false;
};

// A press (not dragging) or a drag on the crop box, in the view's pixels.
struct CropMouse {
    std::int32_t previousX = 0, previousY = 0, currentX = 0, currentY = 0;
    bool dragging = false;
};
inline constexpr std::int32_t kDeviceLost = static_cast<std::int32_t>(0x88760868u);
inline constexpr std::int32_t kDeviceNotReset = static_cast<std::int32_t>(0x88760869u);
inline constexpr std::int32_t kInvalidCall = static_cast<std::int32_t>(0x8876086Cu);
inline constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0x8007000Eu);
inline constexpr std::int32_t kOutOfVideoMemory = static_cast<std::int32_t>(0x8876017Cu);

enum CropMouseResult : int { kCropNotHandled = 0, kCropHandled = 1, kCropMoved = 3 };

class RenderDevice {
public:
    virtual ~RenderDevice() = default;
    // 0 when the device is ready on the view.
    virtual std::int32_t Create(ViewHandle view) = 0;
    virtual bool SupportsVolumeShading() const = 0;
    virtual int MaxVolumeExtent() const = 0;
    virtual std::uint64_t AvailableTextureMemory() const = 0;
    // Takes the bricks of a volume into textures; `half` is the quick interactive one.
    virtual bool LoadVolume(CKorviaVolumeData& volume, const CKorvia3DBox& box, bool half, ProgressSink* progress) = 0;
    virtual std::int32_t DrawFrame(const FrameRequest& frame) = 0;
    // Copies the last off-screen frame as 32-bit pixels.
    virtual std::int32_t ReadFrame(std::uint32_t* pixels, int width, int height) = 0;
    // Slicing planes of the last frame (the range of the slab's first plane).
    virtual int PlaneCount() const { return 0; }
    // The crop box's faces under the mouse (as last drawn); a drag that moves one crops the volume.
    virtual int CropMouseEvent(const CropMouse&) { return kCropNotHandled; }
    // The face a drag from the point would move (-1 none); `changed` when the highlight changed.
    virtual int CropHover(int /*x*/, int /*y*/, int /*tolerance*/, bool& changed) {
        changed = false;
        return -1;
    }
    // The whole volume drawn again.
    virtual void ResetCrop() {}
    // The rotation that shows the standard view `viewCode` of a volume lying along the given unit
    // row and column directions (4 x 4, row vectors). False when the device has no orientation cube.
    virtual bool PresetRotation(int /*viewCode*/, const float* /*patientRow*/, const float* /*patientColumn*/,
                                float* /*out*/) {
        return false;
    }

    // Whether the device can draw now: 0, kDeviceLost (wait) or kDeviceNotReset (reset it).
    // Off-screen GL contexts are never lost; a stand-in device plays the other states.
    virtual std::int32_t TestCooperativeLevel() { return 0; }
    // Brings a device that can be reset back; 0 or the failure's code.
    virtual std::int32_t Reset() { return 0; }
    // What a reset loses (vertex buffers, the render target) is released first and made again after.
    virtual bool ReleaseDeviceObjects() { return true; }
    virtual bool RestoreDeviceObjects() { return true; }
};

// Makes the device for a new renderer; none is installed until the device library sets one.
using RenderDeviceMaker = std::function<std::unique_ptr<RenderDevice>()>;
void SetRenderDeviceMaker(RenderDeviceMaker maker);
std::unique_ptr<RenderDevice> MakeRenderDevice();

}  // namespace korvia::render3d
