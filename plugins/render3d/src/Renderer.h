// CKorviaD3DRender: the 3-D manager's state, setters and view state, the volume hand-over and
// the colour table, drawing through a RenderDevice. Called from the view's thread; the setters
// take the renderer lock so a caller on another thread sees whole changes.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Bands.h"
#include "Box.h"
#include "MouseTracker.h"
#include "RenderDevice.h"
#include "VolumeData.h"

namespace korvia::render3d {

// The transfer-function editors as the renderer drives them (the Qt dialogs fill it).
class EditorHost {
public:
    virtual ~EditorHost() = default;
    virtual void ShowEditor(int editorType, ViewHandle view) = 0;
    virtual void HideColorEditor() = 0;
    virtual void SetPresetContext(const PresetContext& context) = 0;
    virtual void SelectPreset(int editorType, const std::string& name) = 0;
    virtual std::string PresetName(int editorType) = 0;
    virtual int PresetNames(int editorType, std::vector<std::string>& names) = 0;
    // The full volume's histogram for the editors' curve views (kept by the renderer).
    virtual void SetVolumeData(const CValueHistogram* histogram) = 0;
    // Before each frame: the editors' changes and switch requests go to the renderer.
    virtual void Poll(Ckv3DManager& renderer) = 0;
    // The renderer's windows for the grayscale editor (kept for it until it is made).
    virtual void SetWindowLevel(int width, int centre) = 0;
    virtual void SetOpacityWindow(int width, int centre) = 0;
    // Whether the opacity controls apply (not under maximum intensity).
    virtual void SetOpacityEnabled(bool enabled) = 0;
    // The view window moved to another handle: the editors follow it.
    virtual void SetWindow(ViewHandle view) = 0;
};

// The host's view windows as the renderer sees them (the Qt layer finds them by their handle).
class ViewWindows {
public:
    virtual ~ViewWindows() = default;
    virtual bool IsWindow(ViewHandle view) = 0;
    // The client area's size; false when the handle names no window of this process.
    virtual bool ClientSize(ViewHandle view, int& width, int& height) = 0;
    // Shows a finished frame (32-bit words, blue lowest, rows top first) in the window.
    virtual void Present(ViewHandle view, const std::uint32_t* pixels, int width, int height) = 0;
};

// Makes the progress window of a volume load (the Qt dialog fills it); null shows none.
class ProgressWindow : public ProgressSink {
public:
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetRange(int low, int high) = 0;
    virtual void SetStep(int step) = 0;
};
using ProgressMaker = std::function<std::unique_ptr<ProgressWindow>()>;

class CKorviaD3DRender final : public Ckv3DManager {
public:
    CKorviaD3DRender();
    ~CKorviaD3DRender() override;

    void SetEditorHost(std::unique_ptr<EditorHost> host) { editors_ = std::move(host); }
    void SetProgressMaker(ProgressMaker maker) { progressMaker_ = std::move(maker); }
    void SetViewWindows(std::unique_ptr<ViewWindows> windows) { windows_ = std::move(windows); }

    std::int32_t Initialize(ViewHandle view) override;
    std::int32_t IsSupported() override;
    std::int32_t LoadVolume(std::vector<VolumeSlice*>& slices, int targetCount) override;
    std::int32_t SetVolumeFromSlices(const std::vector<const std::uint16_t*>& slices, int columns, int rows, int count,
                                     float depthExtent) override;
    std::int32_t SetVolumeFromBuffer(const std::uint16_t* buffer, int columns, int rows, int count,
                                     float depthExtent) override;
    std::int32_t SetVolumeFromFiles(const std::string& prefix, int columns, int rows, int count,
                                    float depthExtent) override;
    std::int32_t Render(int interactive) override;
    std::int32_t GetRenderImage(std::uint32_t* pixels, int width, int height, int mirrored) override;
    std::int32_t ShowEditor(int unused) override;
    std::int32_t HideColorEditor() override;
    std::int32_t CropMouseDown(Point3D point) override;
    std::int32_t CropDrag(Point3D current, Point3D previous) override;
    std::int32_t ResetCrop() override;
    std::int32_t HitTestCrop(Point3D point, int tolerance) override;
    std::int32_t SetRotation(float x, float y, float z) override;
    std::int32_t SetWindowLevel(int width, int centre) override;
    std::int32_t SetOpacityWindow(int width, int centre) override;
    std::int32_t SetZoom(float zoom) override;
    std::int32_t SetTranslation(float x, float y, float z) override;
    std::int32_t RotateX(float degrees) override;
    std::int32_t RotateY(float degrees) override;
    std::int32_t RotateZ(float degrees) override;
    std::int32_t SetSlab(int first, int count) override;
    std::int32_t SetEditorType(int type) override;
    std::int32_t SetCropMode(int mode) override;
    std::int32_t ShowOverlay(int visible) override;
    std::int32_t SetOverlayImage(const std::uint32_t* pixels, int width, int height) override;
    std::int32_t SetRenderMethod(int method) override;
    std::int32_t SetRenderParameter(int parameter) override;
    std::int32_t SetPatientOrientation(const float row[3], const float column[3], const float normal[3]) override;
    std::int32_t HandleMouseEvent(Rect3D view, int x, int y, int moving, int keyFlags, const std::string& button,
                                  const std::string& action, int toolMode) override;
    std::int32_t SetOrientation(int viewCode) override;
    std::int32_t SetWindow(ViewHandle view) override;
    std::int32_t SetColorBands(const std::vector<ColorOpacityBand>& bands) override;
    std::int32_t SetPresetContext(const PresetContext& context) override;
    std::int32_t SelectPreset(const std::string& name) override;
    std::int32_t GetPresetName(std::string& name) override;
    std::int32_t GetEditorType() override { return state_.editorType; }
    float GetZoom() override { return state_.zoom; }
    std::int32_t GetCropMode() override { return state_.cropMode; }
    std::int32_t GetRotation(float& x, float& y, float& z) override;
    std::int32_t GetWindowLevel(int& width, int& centre) override;
    std::int32_t GetOpacityWindow(int& width, int& centre) override;
    std::int32_t GetTranslation(float& x, float& y, float& z) override;
    std::uint64_t GetAvailableTextureMemory() override;
    std::int32_t GetRenderMethod() override { return state_.method; }
    std::int32_t GetPresetNames(std::vector<std::string>& names) override;
    std::uint64_t GetRequiredTextureMemory(const std::vector<VolumeSlice*>& slices, int targetCount) override;
    std::int32_t GetViewState(RenderViewState& state) override;
    std::int32_t SetViewState(const RenderViewState& state) override;
    std::int32_t SetClipToWindow(int clip) override;

    // For the tests and the device: what the next frame will use.
    bool NeedRender() const { return needRender_; }
    void ClearNeedRender() { needRender_ = false; }
    bool ViewUnchanged() const { return viewUnchanged_; }
    bool DeviceRestored() const { return deviceRestored_; }
    const ColorTable& Table() const { return table_; }
    const CColorOpacityPreset& BandList() const { return bands_; }
    const CKorviaVolumeData& FullVolume() const { return *volume_; }
    const CKorviaVolumeData& HalfVolume() const { return *halfVolume_; }
    const CKorvia3DBox& VolumeBox() const { return volumeBox_; }
    int SlabPlaneCount() const { return slabPlanes_; }
    void SetSlabPlaneCount(int planes) { slabPlanes_ = planes; }
    int MaxVolumeExtent() const { return maxVolumeExtent_; }
    // Frames drawn and frames shown again unchanged, in the view window.
    int FramesDrawn() const { return framesDrawn_; }
    int FramesPresentedAgain() const { return framesPresentedAgain_; }

private:
    void MarkViewChanged();
    int ApplyCropMouse(const CropMouse& mouse);
    // Negative when the frame must not be drawn; brings a device that can be reset back.
    std::int32_t CheckDevice();
    std::int32_t RotateAbout(int axis, float degrees);
    void RebuildTable();
    void ResetViewForVolume();
    std::int32_t FinishVolume(int w, int h, float d, float zoomFactor, bool withHalf, ProgressWindow* progress);
    void Present(int width, int height);

    std::unique_ptr<RenderDevice> device_;
    bool needRender_ = true;
    bool deviceRestored_ = false;  // the device came back after a reset; the next frame takes it
    bool viewUnchanged_ = true;
    bool tableDirty_ = true;
    int lastMethod_ = 0;
    std::recursive_mutex cs_;
    ViewHandle view_ = 0;
    std::unique_ptr<CKorviaVolumeData> volume_;
    std::unique_ptr<CKorviaVolumeData> halfVolume_;
    int maxVolumeExtent_ = 16;
    bool clipToWindow_ = false;
    float eye_[3] = {0, 0, -2};
    float rotation_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float patientRow_[3] = {1, 0, 0}, patientColumn_[3] = {0, 1, 0};
    CColorOpacityPreset bands_;
    RenderViewState state_;
    ColorTable table_;
    bool interactive_ = false;
    std::unique_ptr<ViewWindows> windows_;
    int clientWidth_ = 0, clientHeight_ = 0;      // the view window's client area as last drawn
    int targetWidth_ = 512, targetHeight_ = 510;  // the off-screen picture
    bool mirrored_ = false;
    bool frameFailed_ = false;
    std::vector<std::uint32_t> presented_;
    int framesDrawn_ = 0, framesPresentedAgain_ = 0;
    PresetContext presetContext_;
    CKorvia3DBox volumeBox_;
    int slabPlanes_ = 0;
    bool volumeLoaded_ = false;
    std::unique_ptr<EditorHost> editors_;
    ProgressMaker progressMaker_;
    CKorvia3DMouseTracker tracker_;
    std::vector<std::uint32_t> overlay_;
    int overlayWidth_ = 0, overlayHeight_ = 0;
    bool overlayDirty_ = false;
    void FillOverlay(FrameRequest& frame);
};

}  // namespace korvia::render3d
