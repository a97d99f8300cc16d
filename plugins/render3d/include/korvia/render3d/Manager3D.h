// The 3-D renderer as the viewer drives it: the manager interface that DeepView's factory makes,
// and the records that cross between the viewer and the plug-in. The viewer and the plug-in are
// built apart and meet only through this table of virtual operations, so the slot order below
// is binding: add nothing in the middle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvia/dsx/ObjectFactory.h"

namespace korvia::render3d {

// The host's 3-D view window: a window handle of the viewer's message relay
// (korvia::viewer::WindowHandle); 0 is no window.
using ViewHandle = std::uintptr_t;

// Posted to the view window to have a frame drawn (wParam, lParam as the view reads them).
inline constexpr unsigned kRedrawMessage = 0x0400 + 1001;

inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);

// One colour/opacity band; bounds in modality values (stored values in the renderer's own list).
struct ColorOpacityBand {
    float Hue = 0;          // 0..255, 255 standing for 360 degrees
    float Staturation = 0;  // 0..255
    float Luminance = 0;    // 0..255
    std::int32_t red = 0, green = 0, blue = 0;  // derived from the three above
    float Leftbound = 0;
    float Rightbound = 0;
    float Opacity = 0;    // percent at the band's middle
    float Sharpness = 0;  // -100..100
};
static_assert(sizeof(ColorOpacityBand) == 40);

// The study context of a volume: how stored values become modality values.
struct PresetContext {
    std::string modality;
    std::string bodyPart;
    std::int32_t isSigned = 0;
    float slope = 1.0f;
    float intercept = 0.0f;
    std::int32_t windowWidth = 0;   // the image's own window
    std::int32_t windowCentre = 0;
    std::int32_t bitsStored = 16;
    std::int32_t bitsAllocated = 16;
};

// Every view setting the viewer saves and restores. Copies are deep (bands are values).
struct RenderViewState {
    std::int32_t displayWidth = 0;   // negative: inverted ramp
    std::int32_t displayCentre = 0;
    std::int32_t opacityWidth = 0;   // negative: falling ramp
    std::int32_t opacityCentre = 0;
    float eye[3] = {0, 0, 0};
    float zoom = 1.0f;
    float translation[3] = {0, 0, 0};
    float angles[3] = {0, 0, 0};     // degrees about X, Y, Z
    std::int32_t slabFirst = 0;
    std::int32_t slabCount = 1;
    std::int32_t editorType = 0;     // 0 grayscale/opacity, 1 colour/opacity
    std::int32_t method = 1;         // 0 maximum intensity, 1 composite, 2 slab
    std::int32_t renderParameter = 0;  // 0 view window, 1 off-screen target
    std::int32_t cropMode = 3;       // 1 volume box, 2 crop box, 3 both, 0 none
    std::int32_t overlayVisible = 0;
    float rotation[16] = {};
    std::vector<ColorOpacityBand> bands;
};

// One slice of the viewer's series for LoadVolume, in ascending position order. A slice that
// owns its pixels hands them over: they were made with new std::uint16_t[] and the builder
// deletes them once it is past the slice.
struct VolumeSlice {
    std::uint16_t* pixels = nullptr;
    float position = 0;
    std::int32_t reserved = 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    float tilt = 0;  // gantry tilt, degrees
    std::int32_t bitDepth = 16;
    float slope = 1.0f;
    float intercept = 0.0f;
    std::int32_t ownsPixels = 0;
};

struct Point3D {
    std::int32_t x = 0, y = 0;
};
struct Rect3D {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class Ckv3DManager {
public:
    virtual ~Ckv3DManager() = default;                                                      // 0
    virtual std::int32_t Initialize(ViewHandle view) = 0;                                   // 1
    virtual std::int32_t IsSupported() = 0;                                                 // 2
    virtual std::int32_t LoadVolume(std::vector<VolumeSlice*>& slices, int targetCount) = 0;  // 3
    virtual std::int32_t SetVolumeFromSlices(const std::vector<const std::uint16_t*>& slices, int columns, int rows,
                                             int count, float depthExtent) = 0;             // 4
    virtual std::int32_t SetVolumeFromBuffer(const std::uint16_t* buffer, int columns, int rows, int count,
                                             float depthExtent) = 0;                        // 5
    virtual std::int32_t SetVolumeFromFiles(const std::string& prefix, int columns, int rows, int count,
                                            float depthExtent) = 0;                         // 6
    virtual std::int32_t Render(int interactive) = 0;                                       // 7
    virtual std::int32_t GetRenderImage(std::uint32_t* pixels, int width, int height, int mirrored) = 0;  // 8
    virtual std::int32_t ShowEditor(int unused) = 0;                                        // 9
    virtual std::int32_t HideColorEditor() = 0;                                             // 10
    virtual std::int32_t CropMouseDown(Point3D point) = 0;                                  // 11
    virtual std::int32_t CropDrag(Point3D current, Point3D previous) = 0;                   // 12
    virtual std::int32_t ResetCrop() = 0;                                                   // 13
    virtual std::int32_t HitTestCrop(Point3D, int /*tolerance*/) { return 0; }              // 14
    virtual std::int32_t SetRotation(float x, float y, float z) = 0;                        // 15
    virtual std::int32_t SetWindowLevel(int width, int centre) = 0;                         // 16
    virtual std::int32_t SetOpacityWindow(int width, int centre) = 0;                       // 17
    virtual std::int32_t SetZoom(float zoom) = 0;                                           // 18
    virtual std::int32_t SetTranslation(float x, float y, float z) = 0;                     // 19
    virtual std::int32_t RotateX(float degrees) = 0;                                        // 20
    virtual std::int32_t RotateY(float degrees) = 0;                                        // 21
    virtual std::int32_t RotateZ(float degrees) = 0;                                        // 22
    virtual std::int32_t SetSlab(int first, int count) = 0;                                 // 23
    virtual std::int32_t SetEditorType(int type) = 0;                                       // 24
    virtual std::int32_t SetCropMode(int mode) = 0;                                         // 25
    virtual std::int32_t ShowOverlay(int visible) = 0;                                      // 26
    virtual std::int32_t SetOverlayImage(const std::uint32_t*, int, int) { return 0; }      // 27
    virtual std::int32_t SetRenderMethod(int method) = 0;                                   // 28
    virtual std::int32_t SetRenderParameter(int parameter) = 0;                             // 29
    virtual std::int32_t SetPatientOrientation(const float row[3], const float column[3], const float normal[3]) = 0;  // 30
    virtual std::int32_t HandleMouseEvent(Rect3D view, int x, int y, int moving, int keyFlags, const std::string& button,
                                          const std::string& action, int toolMode) = 0;    // 31
    virtual std::int32_t SetOrientation(int viewCode) = 0;                                  // 32
    virtual std::int32_t SetWindow(ViewHandle view) = 0;                                    // 33
    virtual std::int32_t SetColorBands(const std::vector<ColorOpacityBand>& bands) = 0;     // 34
    virtual std::int32_t SetPresetContext(const PresetContext& context) = 0;                // 35
    virtual std::int32_t SelectPreset(const std::string& name) = 0;                         // 36
    virtual std::int32_t GetPresetName(std::string& name) = 0;                              // 37
    virtual std::int32_t GetEditorType() = 0;                                               // 38
    virtual float GetZoom() = 0;                                                            // 39
    virtual std::int32_t GetCropMode() = 0;                                                 // 40
    virtual std::int32_t GetRotation(float& x, float& y, float& z) = 0;                     // 41
    virtual std::int32_t GetWindowLevel(int& width, int& centre) = 0;                       // 42
    virtual std::int32_t GetOpacityWindow(int& width, int& centre) = 0;                     // 43
    virtual std::int32_t GetTranslation(float& x, float& y, float& z) = 0;                  // 44
    virtual std::uint64_t GetAvailableTextureMemory() = 0;                                  // 45
    virtual std::int32_t GetRenderMethod() = 0;                                             // 46
    virtual std::int32_t GetPresetNames(std::vector<std::string>& names) = 0;               // 47
    virtual std::uint64_t GetRequiredTextureMemory(const std::vector<VolumeSlice*>& slices, int targetCount) = 0;  // 48
    virtual std::int32_t GetViewState(RenderViewState& state) = 0;                          // 49
    virtual std::int32_t SetViewState(const RenderViewState& state) = 0;                    // 50
    virtual std::int32_t SetClipToWindow(int clip) = 0;                                     // 51

protected:
    Ckv3DManager() = default;
    Ckv3DManager(const Ckv3DManager&) = default;
    Ckv3DManager& operator=(const Ckv3DManager&) = default;
};

// DeepView's factory: GetIdentifier answers the renderer's name, CreateManager a new renderer
// that belongs to the caller (null when none can be made).
class Ckv3DObjectFactory : public CObjectFactory {
public:
    virtual Ckv3DManager* CreateManager() = 0;
    std::string& GetName(std::string& out) { return out = GetIdentifier(); }
};

inline constexpr const char* kRendererName = "Korvia D3D8 Volume Rendering";
inline constexpr const char* kPluginFile = "libDeepView.so";

}  // namespace korvia::render3d
