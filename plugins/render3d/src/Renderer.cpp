/*
 * Turns 16-bit slice data into a volume on a RenderDevice and draws it into a view window or an
 * off-screen picture. Initialize must succeed before a frame can be drawn; the load methods then
 * fill the volumes and end in FinishVolume, which sizes the box, sets the zoom and uploads the
 * voxels. The setters don't draw: they change state_, rotation_ or the bands and raise flags.
 * Render later reads these flags, rebuilds the colour table if needed and hands the device one
 * FrameRequest. Recoverable device loss is handled in CheckDevice, which both Render and
 * GetRenderImage pass through.
 */
#include "Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ModuleResources.h"
#include "RendererLog.h"
#include "VolumeBuilder.h"

namespace korvia::render3d {

namespace {

// The maker lives in a function-local static, so it is constructed on first use and can be
// registered even while other static objects are still being initialised.
RenderDeviceMaker& DeviceMaker() {
    static RenderDeviceMaker maker;
    return maker;
}

// Rotation about X, then Y, then Z, in degrees, row-major 4 x 4.
void RotationMatrix(const float angles[3], float out[16]) {
    // Factor from degrees to radians, since std::sin and std::cos take radians.
    const double k = 3.14159265358979 / 180;
    double cx = std::cos(angles[0] * k), sx = std::sin(angles[0] * k);
    double cy = std::cos(angles[1] * k), sy = std::sin(angles[1] * k);
    double cz = std::cos(angles[2] * k), sz = std::sin(angles[2] * k);
    // The rows are the images of the axes, for row vectors multiplied from the left. With a Z
    // angle of 90 and the others 0, the first row becomes (0, 1, 0): X turns into Y. RotateAbout
    // relies on this convention when it multiplies a further turn on the right.
    double m[9] = {cy * cz,
                   cy * sz,
                   -sy,
                   sx * sy * cz - cx * sz,
                   sx * sy * sz + cx * cz,
                   sx * cy,
                   cx * sy * cz + sx * sz,
                   cx * sy * sz - sx * cz,
                   cx * cy};
    std::fill(out, out + 16, 0.0f);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r * 4 + c] = static_cast<float>(m[r * 3 + c]);
    out[15] = 1.0f;
}

}  // namespace

void SetRenderDeviceMaker(RenderDeviceMaker maker) { DeviceMaker() = std::move(maker); }

// With no maker set, or one that returns null, the result is null, which Initialize reports as
// kFail.
std::unique_ptr<RenderDevice> MakeRenderDevice() { return DeviceMaker() ? DeviceMaker()() : nullptr; }

CKorviaD3DRender::CKorviaD3DRender()
    : volume_(std::make_unique<CKorviaVolumeData>()), halfVolume_(std::make_unique<CKorviaVolumeData>()) {
    bands_.SetBands(RendererDefaultBands());
    // Both widths start at a value other than the 768 that Initialize sets, so its setter calls
    // are not dropped as unchanged.
    state_.displayWidth = 1;
    state_.opacityWidth = 1;
    state_.eye[0] = 0, state_.eye[1] = 0, state_.eye[2] = -2;
    state_.method = 0;
    tracker_.SetRenderer(this);
}

CKorviaD3DRender::~CKorviaD3DRender() {
    // The editors go first because FinishVolume gave them a pointer to the histogram inside
    // volume_. Members would otherwise be destroyed in reverse order of declaration, which the
    // explicit resets make visible here.
    editors_.reset();
    halfVolume_.reset();
    volume_.reset();
    device_.reset();
}

std::int32_t CKorviaD3DRender::Initialize(ViewHandle view) {
    view_ = view;
    device_ = MakeRenderDevice();
    if (!device_) {
        RendererLog().LogError("No render device", kFail, "KorviaD3DRender", __LINE__);
        return kFail;
    }
    std::int32_t result = device_->Create(view);
    if (result != 0) {
        RendererLog().LogError("Cann't create the device!", result, "KorviaD3DRender", __LINE__);
        // device_ is cleared again so that the null checks elsewhere treat a device that failed to
        // create as absent.
        device_.reset();
        return result;
    }
    // A volume edge is capped at 256 even if the device can take more: 512 gives 256, 128 stays
    // 128. Until this line has run, the small default from the header applies.
    maxVolumeExtent_ = std::min(device_->MaxVolumeExtent(), 256);
    std::fill(rotation_, rotation_ + 16, 0.0f);
    rotation_[0] = rotation_[5] = rotation_[10] = rotation_[15] = 1.0f;
    SetWindowLevel(768, 1558);
    SetOpacityWindow(768, 1558);
    return 0;
}

std::int32_t CKorviaD3DRender::IsSupported() { return device_ && device_->SupportsVolumeShading() ? 1 : 0; }

void CKorviaD3DRender::ResetViewForVolume() {
    state_.eye[0] = 0, state_.eye[1] = 0, state_.eye[2] = -2;
    state_.zoom = 1.0f;
    std::fill(state_.translation, state_.translation + 3, 0.0f);
    std::fill(state_.angles, state_.angles + 3, 0.0f);
}

// Common end of the load methods. It expects volume_, and halfVolume_ if withHalf is set, to be
// filled already. Without a device the upload is skipped, the tiles are kept and the load still
// succeeds.
std::int32_t CKorviaD3DRender::FinishVolume(int w, int h, float d, float zoomFactor, bool withHalf,
                                            ProgressWindow* progress) {
    float m = std::max({static_cast<float>(w), static_cast<float>(h), d});
    // The longest edge is the divisor below, so a volume without any extent is refused here.
    if (!(m > 0)) return kFail;
    float s = 0.5f * 2.0f / 5.0f;
    // These are half extents, scaled so that the longest edge gets 0.2 and the proportions are
    // kept. A volume of 512 x 512 with depth 256 gives 0.2, 0.2 and 0.1, so the box runs from -0.2
    // to 0.2 in X and from -0.1 to 0.1 in Z.
    float ex = s * static_cast<float>(w) / m, ey = s * static_cast<float>(h) / m, ez = s * d / m;
    // Fit the box to the view: the window's width when it is known, else the picture's.
    int clientWidth = targetWidth_, clientHeight = 0;
    // A window that exists but reports no width must not decide the zoom, or the product below
    // would be 0 and end at SetZoom's lower limit.
    if (windows_ && windows_->ClientSize(view_, clientWidth, clientHeight) && clientWidth <= 0)
        clientWidth = targetWidth_;
    // Since ex is 0.2 * w / m, this comes to 0.4 * zoomFactor * clientWidth / m. A 512 wide window
    // and a longest edge of 512 give 0.4 at factor 1.
    SetZoom(zoomFactor * 2.0f * ex * static_cast<float>(clientWidth) / static_cast<float>(w));
    volumeBox_ = CKorvia3DBox(-ex, -ey, -ez, ex, ey, ez);
    if (device_) {
        if (progress) {
            progress->SetCaption(ModuleResources::Get().Text(kTextRebuildingVolume));
            progress->SetStep(20);
        }
        // A failed upload returns before the tiles are freed and before volumeLoaded_ is set.
        if (!device_->LoadVolume(*volume_, volumeBox_, false, progress)) return kFail;
        if (withHalf && !device_->LoadVolume(*halfVolume_, volumeBox_, true, progress)) return kFail;
        // the voxels live in the textures from here on
        volume_->FreeTiles();
        if (withHalf) {
            // Only the half volume loses its histogram. The full volume's must stay, because the
            // editors are given a pointer to it below.
            halfVolume_->FreeTiles();
            halfVolume_->ClearHistogram();
        }
    }
    volumeLoaded_ = true;
    needRender_ = true;
    if (editors_) editors_->SetVolumeData(&volume_->Histogram());
    return 0;
}

// Loads the full and the half volume in one pass through the builder. The view is reset first, so
// it is back at its defaults even if the load then fails. The progress window is owned by this
// function and disappears on every return after its creation.
std::int32_t CKorviaD3DRender::LoadVolume(std::vector<VolumeSlice*>& slices, int targetCount) {
    ResetViewForVolume();
    CKorviaVolumeBuilder builder;
    builder.SetVolumes(volume_.get(), halfVolume_.get());
    // Prepare comes before the progress window is made, so refused slices never open one. The step
    // and brick counts used for the range are read after it.
    if (!builder.Prepare(slices, targetCount, maxVolumeExtent_)) return kFail;
    builder.SetReference(presetContext_);
    std::unique_ptr<ProgressWindow> progress = progressMaker_ ? progressMaker_() : nullptr;
    if (progress) {
        progress->SetCaption(ModuleResources::Get().Text(kTextLoadingVolume));
        // The range covers the builder's steps, a fixed 10 and 20 for each brick. With 100 steps
        // and 8 bricks the upper end is 270.
        progress->SetRange(0, builder.GetProgressSteps() + 10 + 20 * builder.GetBrickCount());
        progress->SetStep(1);
    }
    if (!builder.Build(slices, progress.get())) return kFail;
    return FinishVolume(builder.GetWidth(), builder.GetHeight(), static_cast<float>(targetCount), 1.0f, true,
                        progress.get());
}

std::int32_t CKorviaD3DRender::SetVolumeFromSlices(const std::vector<const std::uint16_t*>& slices, int columns,
                                                   int rows, int count, float depthExtent) {
    ResetViewForVolume();
    if (static_cast<int>(slices.size()) < count) return kFail;  // the list must hold every slice it names
    volume_->Allocate(columns, rows, count, maxVolumeExtent_, 1);
    if (!volume_->LoadFromSliceArray(slices)) return kFail;
    return FinishVolume(columns, rows, depthExtent, 1.0f, false, nullptr);
}

std::int32_t CKorviaD3DRender::SetVolumeFromBuffer(const std::uint16_t* buffer, int columns, int rows, int count,
                                                   float depthExtent) {
    ResetViewForVolume();
    volume_->Allocate(columns, rows, count, maxVolumeExtent_, 1);
    if (!volume_->LoadFromBuffer(buffer)) return kFail;
    return FinishVolume(columns, rows, depthExtent, 1.0f, false, nullptr);
}

std::int32_t CKorviaD3DRender::SetVolumeFromFiles(const std::string& prefix, int columns, int rows, int count,
                                                  float depthExtent) {
    ResetViewForVolume();
    volume_->Allocate(columns, rows, count, maxVolumeExtent_, 1);
    if (!volume_->LoadFromFiles(prefix)) return kFail;
    // Factor 2 starts this kind of volume at twice the zoom of the other loads: 0.8 instead of 0.4
    // for a 512 window and a longest edge of 512.
    return FinishVolume(columns, rows, depthExtent, 2.0f, false, nullptr);
}

// A result of 0 or more means the device can draw now. A device that is still lost gives kFail;
// one that is ready for a reset is released, reset and restored within this call.
std::int32_t CKorviaD3DRender::CheckDevice() {
    if (!device_) return kFail;
    const std::int32_t hr = device_->TestCooperativeLevel();
    if (hr >= 0) return hr;
    RendererLog().LogError("Cann't TestCooperativeLevel!", hr, "KorviaD3DRender", __LINE__);
    if (hr == kDeviceLost) {
        // nothing can be done until the device may be reset; the next frame tests again
        RendererLog().LogError("Device Lost!", hr, "KorviaD3DRender", __LINE__);
        return kFail;
    }
    if (hr != kDeviceNotReset) return hr;
    // The order matters: Direct3D refuses to reset a device while resources in its default memory
    // pool still exist, so they are released first and restored only after the reset has
    // succeeded.
    device_->ReleaseDeviceObjects();
    const std::int32_t r = device_->Reset();
    if (r != 0) {
        const char* text = r == kInvalidCall        ? "Invalid Call!"
                           : r == kOutOfMemory      ? "Out of memory!"
                           : r == kOutOfVideoMemory ? "Out of video memory!"
                                                    : "Unknown!";
        RendererLog().LogError(text, r, "KorviaD3DRender", __LINE__);
        // a success code other than 0 is not a reset either: no frame until one succeeds
        return r < 0 ? r : kFail;
    }
    if (!device_->RestoreDeviceObjects()) {
        RendererLog().LogError("cann't RestoreDeviceObjects!", 0, "KorviaD3DRender", __LINE__);
        return kFail;
    }
    // The reset lost the last picture, so a new one is due even if no setter was called.
    // GetRenderImage also depends on this flag to notice that its picture must be drawn again.
    needRender_ = true;
    deviceRestored_ = true;
    return 0;
}

// One frame: drawn only when something changed since the last one; otherwise the view window
// is shown the last frame again and the off-screen picture stays as it is.
std::int32_t CKorviaD3DRender::Render(int interactive) {
    // The value 1 selects the off-screen picture, whose size is targetWidth_ by targetHeight_ and
    // which GetRenderImage reads back. No window is asked for its size or shown anything in this
    // mode.
    const bool offscreen = state_.renderParameter == 1;
    int width = 0, height = 0;
    // a window of another process (or none) is drawn for at the device's own size, shown nowhere
    const bool window = !offscreen && windows_ && windows_->ClientSize(view_, width, height);
    // A window without area, for instance a minimised one, leaves before any flag is touched, so a
    // pending change is still drawn once the window has a size again.
    if (window && (width <= 0 || height <= 0)) return 0;
    // Going from quick to full drawing counts as a change by itself. That is how the last quick
    // frame of a drag is replaced by a full one when the caller comes back with 0.
    if ((interactive != 0) != interactive_) {
        interactive_ = interactive != 0;
        needRender_ = true;
    }
    // the editors' changes are taken also while nothing can be drawn
    if (editors_) editors_->Poll(*this);
    if (!device_) return 0;
    if (CheckDevice() < 0) return 0;  // lost, or not back yet: no frame
    bool resized = false;
    if (window && (width != clientWidth_ || height != clientHeight_)) {
        clientWidth_ = width, clientHeight_ = height;
        // the first frame at a new size is the quick one; the next one is drawn in full
        resized = true;
        interactive_ = true;
    }
    // Nothing changed. The kept picture is shown only if its length matches the client area; after
    // a failed draw it is empty, so no outdated frame appears.
    if (!needRender_ && !resized) {
        if (window &&
            presented_.size() == static_cast<std::size_t>(clientWidth_) * static_cast<std::size_t>(clientHeight_)) {
            ++framesPresentedAgain_;
            windows_->Present(view_, presented_.data(), clientWidth_, clientHeight_);
        }
        interactive_ = interactive != 0;
        return 0;
    }
    deviceRestored_ = false;
    FrameRequest frame;
    {
        // The frame points at state_, table_ and volumeBox_ instead of copying them, so these
        // members must stay in place until DrawFrame returns. The lock keeps a setter on another
        // thread from changing them while the table is built and the request is filled.
        std::lock_guard<std::recursive_mutex> hold(cs_);
        // The table is built here and not in the setters, so several window changes between two
        // frames cost one rebuild. The flag stays up until after the draw, because the device is
        // told through frame.tableDirty that the table is new.
        if (tableDirty_) RebuildTable();
        frame.state = &state_;
        frame.table = &table_;
        frame.tableDirty = tableDirty_;
        frame.interactive = interactive_;
        frame.volumeBox = &volumeBox_;
        frame.rotation = rotation_;
        frame.patientRow = patientRow_, frame.patientColumn = patientColumn_;
        if (offscreen) {
            frame.width = targetWidth_, frame.height = targetHeight_;
            frame.mirrored = mirrored_;
        } else if (window) {
            frame.width = width, frame.height = height;
        }
        FillOverlay(frame);
    }
    std::int32_t result = device_->DrawFrame(frame);
    // Counts attempts, including failed ones. GetRenderImage compares this counter before and
    // after Render to learn whether a draw took place, and then looks at frameFailed_.
    ++framesDrawn_;
    frameFailed_ = result != 0;
    overlayDirty_ = false;
    // Only a full frame updates the plane count, which SetSlab uses as its limit. A quick frame
    // leaves the earlier count alone.
    if (int planes = device_->PlaneCount(); planes > 0 && !interactive_) slabPlanes_ = planes;
    tableDirty_ = false;
    // a frame at a new size was the quick one: the next one is drawn in full
    needRender_ = resized && interactive == 0;
    // The frame has taken the change: the slab drawing may use the view again.
    viewUnchanged_ = true;
    if (result != 0) RendererLog().LogError("Cann't draw the frame!", result, "KorviaD3DRender", __LINE__);
    if (window) {
        if (result == 0)
            Present(width, height);
        else
            presented_.clear();
    }
    // A resize may have forced the quick mode for this frame only, so the caller's own mode is
    // stored again for the comparison in the next call.
    interactive_ = interactive != 0;
    return 0;
}

void CKorviaD3DRender::Present(int width, int height) {
    // The picture is kept as a member so that Render can show it again without drawing.
    presented_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    if (device_->ReadFrame(presented_.data(), width, height) != 0) return;
    windows_->Present(view_, presented_.data(), width, height);
}

// Gives the off-screen picture, so renderParameter must be 1, and both edges must be even and at
// least 4. A new size or mirroring only raises needRender_; the drawing itself is left to Render.
std::int32_t CKorviaD3DRender::GetRenderImage(std::uint32_t* pixels, int width, int height, int mirrored) {
    if (!device_ || !pixels || width < 4 || height < 4 || width % 2 != 0 || height % 2 != 0 ||
        state_.renderParameter != 1)
        return kFail;
    if (width != targetWidth_ || height != targetHeight_) {
        targetWidth_ = width, targetHeight_ = height;
        needRender_ = true;
    }
    if ((mirrored != 0) != mirrored_) {
        mirrored_ = mirrored != 0;
        needRender_ = true;
    }
    // If the counter has not moved after Render, the picture is still good unless a redraw is
    // pending. If it has moved, frameFailed_ decides.
    const int drawn = framesDrawn_;
    // Render returns 0 even when the device is lost, so its result cannot tell. The check is made
    // here first, and a device restored by it also raises needRender_ before Render runs.
    if (CheckDevice() < 0) return kFail;  // no picture: the caller's buffer stays as it was
    Render(0);
    // a frame that could not be drawn leaves no picture
    if (framesDrawn_ == drawn ? needRender_ : frameFailed_) return kFail;
    // a picture that could not be read is a failure, and the caller's buffer stays as it was
    return device_->ReadFrame(pixels, width, height) == 0 ? 0 : kFail;
}

std::int32_t CKorviaD3DRender::ShowEditor(int) {
    // The method is switched first: method 0 has the opacity controls disabled and the colour
    // editor hidden, while method 1 enables the controls before the editor opens. The argument
    // plays no part; state_.editorType picks the editor.
    SetRenderMethod(1);
    if (editors_) editors_->ShowEditor(state_.editorType, view_);
    return 0;
}

std::int32_t CKorviaD3DRender::HideColorEditor() {
    if (editors_) editors_->HideColorEditor();
    return 0;
}

// The crop box and its mouse handling come with the wire frame of the device.
// 1 when the crop box took the event; a press changes the highlighted face, a move the volume.
int CKorviaD3DRender::ApplyCropMouse(const CropMouse& mouse) {
    if (state_.cropMode == 0 || !device_) return 0;
    const int result = device_->CropMouseEvent(mouse);
    if (result == kCropNotHandled) return 0;
    // A press that was taken always asks for a new frame, but a drag does so only if it really
    // moved something. A drag that was taken without moving still returns 1.
    if (!mouse.dragging || result == kCropMoved) needRender_ = true;
    return 1;
}

std::int32_t CKorviaD3DRender::CropMouseDown(Point3D point) {
    CropMouse mouse;
    mouse.currentX = point.x, mouse.currentY = point.y;
    return ApplyCropMouse(mouse);
}

// The result is the reverse of CropMouseDown's: 0 when the crop box took the drag and 1 when it
// did not.
std::int32_t CKorviaD3DRender::CropDrag(Point3D current, Point3D previous) {
    CropMouse mouse{previous.x, previous.y, current.x, current.y, true};
    return ApplyCropMouse(mouse) ? 0 : 1;
}

std::int32_t CKorviaD3DRender::HitTestCrop(Point3D point, int tolerance) {
    if (!device_) return -1;
    bool changed = false;
    // Hovering happens on many mouse moves, so a redraw is requested only when the device reports
    // a change. Without a device the answer is -1.
    const int face = device_->CropHover(point.x, point.y, tolerance, changed);
    if (changed) needRender_ = true;
    return face;
}

std::int32_t CKorviaD3DRender::ResetCrop() {
    if (device_) device_->ResetCrop();
    needRender_ = true;
    return 0;
}

// For changes of the view itself, such as rotation, zoom or shift. viewUnchanged_ stays false
// until Render has drawn a frame; changes that leave the view alone raise needRender_ directly.
void CKorviaD3DRender::MarkViewChanged() {
    viewUnchanged_ = false;
    needRender_ = true;
}

std::int32_t CKorviaD3DRender::SetRotation(float x, float y, float z) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    state_.angles[0] = x, state_.angles[1] = y, state_.angles[2] = z;
    // The matrix is built anew from the three angles, so turns added earlier by RotateX, RotateY
    // or RotateZ are discarded.
    RotationMatrix(state_.angles, rotation_);
    MarkViewChanged();
    return 0;
}

std::int32_t CKorviaD3DRender::SetWindowLevel(int width, int centre) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    // An unchanged pair returns before the editors are told, so a value they hand back to the
    // renderer does not travel in circles. SetOpacityWindow keeps the same rule.
    if (width == state_.displayWidth && centre == state_.displayCentre) return 0;
    state_.displayWidth = width, state_.displayCentre = centre;
    tableDirty_ = true;
    needRender_ = true;
    if (editors_) editors_->SetWindowLevel(width, centre);
    return 0;
}

std::int32_t CKorviaD3DRender::SetOpacityWindow(int width, int centre) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    if (width == state_.opacityWidth && centre == state_.opacityCentre) return 0;
    state_.opacityWidth = width, state_.opacityCentre = centre;
    tableDirty_ = true;
    needRender_ = true;
    if (editors_) editors_->SetOpacityWindow(width, centre);
    return 0;
}

std::int32_t CKorviaD3DRender::SetZoom(float zoom) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    // The lower limit keeps the zoom above zero: 0.01 and -3 both become 0.05. The comparison
    // comes after it, so repeated values below the limit cause no further redraw.
    zoom = std::max(zoom, 0.05f);
    if (zoom != state_.zoom) {
        state_.zoom = zoom;
        MarkViewChanged();
    }
    return 0;
}

std::int32_t CKorviaD3DRender::SetTranslation(float x, float y, float z) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    if (x != state_.translation[0] || y != state_.translation[1] || z != state_.translation[2]) {
        state_.translation[0] = x, state_.translation[1] = y, state_.translation[2] = z;
        MarkViewChanged();
    }
    return 0;
}

// Turns the volume further about a screen axis: the rotation so far is applied first, then this
// one. The angles keep the last absolute rotation.
std::int32_t CKorviaD3DRender::RotateAbout(int axis, float degrees) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    if (degrees == 0) return 0;
    float angles[3] = {0, 0, 0};
    // axis is used as an index and must be 0, 1 or 2 for X, Y or Z.
    angles[axis] = degrees;
    // The product needs its own array because rotation_ is still being read while the result is
    // formed. With row vectors, rotation_ times turn applies the old rotation first.
    float turn[16], product[16];
    RotationMatrix(angles, turn);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += rotation_[r * 4 + k] * turn[k * 4 + c];
            product[r * 4 + c] = sum;
        }
    std::memcpy(rotation_, product, sizeof rotation_);
    MarkViewChanged();
    return 0;
}

std::int32_t CKorviaD3DRender::RotateX(float d) { return RotateAbout(0, d); }
std::int32_t CKorviaD3DRender::RotateY(float d) { return RotateAbout(1, d); }
std::int32_t CKorviaD3DRender::RotateZ(float d) { return RotateAbout(2, d); }

std::int32_t CKorviaD3DRender::SetSlab(int first, int count) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    // The count is 0 until a full frame has reported its planes, and calls before that are
    // ignored.
    if (slabPlanes_ <= 0) return 0;  // no texture manager yet
    // With 200 planes, a first of 250 becomes 199 and a count of 0 becomes 1. The comparison uses
    // the limited values, so a request that ends up at the current slab causes no redraw.
    first = std::clamp(first, 0, slabPlanes_ - 1);
    count = std::max(count, 1);
    if (first != state_.slabFirst || count != state_.slabCount) {
        state_.slabFirst = first, state_.slabCount = count;
        needRender_ = true;
    }
    return 0;
}

std::int32_t CKorviaD3DRender::SetEditorType(int type) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    if (type != 0 && type != 1) return 0;
    if (type != state_.editorType) {
        state_.editorType = type;
        // The type decides which branch RebuildTable takes, colour bands for 1 and gray ramps for
        // 0, so the table is out of date as well.
        tableDirty_ = true;
        needRender_ = true;
    }
    return 0;
}

std::int32_t CKorviaD3DRender::SetCropMode(int mode) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    if (mode < 0 || mode > 3) return 0;
    if (mode != state_.cropMode) {
        state_.cropMode = mode;
        needRender_ = true;
    }
    return 0;
}

std::int32_t CKorviaD3DRender::ShowOverlay(int visible) {
    // Reduced to 0 or 1 before comparing, so that 1 followed by 5 is not seen as a change.
    int v = visible ? 1 : 0;
    if (v != state_.overlayVisible) {
        state_.overlayVisible = v;
        needRender_ = true;
    }
    return 0;
}

void CKorviaD3DRender::FillOverlay(FrameRequest& frame) {
    // Without an image the overlay fields of the request keep their defaults. Otherwise the frame
    // points into overlay_, and overlayDirty says whether the image is new since the last draw.
    if (overlay_.empty()) return;
    frame.overlay = overlay_.data();
    frame.overlayWidth = overlayWidth_;
    frame.overlayHeight = overlayHeight_;
    frame.overlayDirty = overlayDirty_;
}

std::int32_t CKorviaD3DRender::SetOverlayImage(const std::uint32_t* pixels, int width, int height) {
    needRender_ = true;
    if (!pixels || width < 16 || height < 16 || width % 2 != 0 || height % 2 != 0) return kFail;
    // The pixels are copied, so the caller may free its buffer afterwards. A refused image leaves
    // the earlier one in place.
    overlay_.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    overlayWidth_ = width, overlayHeight_ = height;
    overlayDirty_ = true;
    return 0;
}

// Values outside 0 to 2 are ignored and still return 0. The lock is recursive because this method
// calls SetEditorType, which takes it again.
std::int32_t CKorviaD3DRender::SetRenderMethod(int method) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    if (method < 0 || method > 2) return 0;
    state_.method = method;
    // Method 2 has no colour table of its own: RebuildTable uses the last method that was 0 or 1.
    if (method != 2) lastMethod_ = method;
    if (method == 0) {
        // maximum intensity shows the gray window only: the colour editor and the opacity go
        SetEditorType(0);
        if (editors_) editors_->HideColorEditor(), editors_->SetOpacityEnabled(false);
    } else if (method == 1 && editors_) {
        editors_->SetOpacityEnabled(true);
    }
    tableDirty_ = true;
    MarkViewChanged();
    return 0;
}

std::int32_t CKorviaD3DRender::SetRenderParameter(int parameter) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    if (parameter != state_.renderParameter) {
        state_.renderParameter = parameter;
        needRender_ = true;
    }
    return 0;
}

std::int32_t CKorviaD3DRender::SetPatientOrientation(const float row[3], const float column[3], const float normal[3]) {
    if (!row || !column || !normal) return kFail;
    // a zero direction keeps the one before
    auto keep = [](const float* in, float* out) {
        // Directions are stored with unit length: (0, 0, 2) becomes (0, 0, 1). Row and column are
        // judged separately, so a zero row keeps the old row while the column may still change.
        const float length = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
        if (length > 0)
            for (int i = 0; i < 3; ++i) out[i] = in[i] / length;
    };
    {
        std::lock_guard<std::recursive_mutex> hold(cs_);
        keep(row, patientRow_);
        keep(column, patientColumn_);
    }
    needRender_ = true;
    return 0;
}

std::int32_t CKorviaD3DRender::HandleMouseEvent(Rect3D view, int x, int y, int moving, int keyFlags,
                                                const std::string& button, const std::string& action, int toolMode) {
    tracker_.HandleEvent(view, x, y, moving != 0, keyFlags, button, action, toolMode);
    return 0;
}

// The cube knows the standard views; without one nothing changes. The angles keep the last
// absolute rotation.
std::int32_t CKorviaD3DRender::SetOrientation(int viewCode) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    // The device writes into a local matrix, so a view code it does not know leaves rotation_ as
    // it was.
    float rotation[16];
    if (!device_ || !device_->PresetRotation(viewCode, patientRow_, patientColumn_, rotation)) return 0;
    std::copy(rotation, rotation + 16, rotation_);
    MarkViewChanged();
    return 0;
}

std::int32_t CKorviaD3DRender::SetWindow(ViewHandle view) {
    // A refused handle gives 1, not kFail, and the old window stays in use. Without windows_, any
    // handle other than 0 is accepted.
    if (view == 0) return 1;
    if (windows_ && !windows_->IsWindow(view)) return 1;
    if (editors_) editors_->SetWindow(view);
    view_ = view;
    return 0;
}

std::int32_t CKorviaD3DRender::SetColorBands(const std::vector<ColorOpacityBand>& bands) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    bands_.SetBands(bands);
    tableDirty_ = true;
    needRender_ = true;
    return 0;
}

std::int32_t CKorviaD3DRender::SetPresetContext(const PresetContext& context) {
    // The context is kept twice: presetContext_ serves the gray ramps and the volume builder, and
    // the copy in bands_ goes along into FillColorTable.
    presetContext_ = context;
    bands_.context = context;
    tableDirty_ = true;
    if (editors_) editors_->SetPresetContext(context);
    return 0;
}

std::int32_t CKorviaD3DRender::SelectPreset(const std::string& name) {
    if (editors_) editors_->SelectPreset(state_.editorType, name);
    return 0;
}

std::int32_t CKorviaD3DRender::GetPresetName(std::string& name) {
    name = editors_ ? editors_->PresetName(state_.editorType) : std::string();
    return 0;
}

std::int32_t CKorviaD3DRender::GetRotation(float& x, float& y, float& z) {
    // These are the angles of the last SetRotation, or those from a view state or a reset. Turns
    // added through RotateAbout are only in the matrix.
    x = state_.angles[0], y = state_.angles[1], z = state_.angles[2];
    return 0;
}

std::int32_t CKorviaD3DRender::GetWindowLevel(int& width, int& centre) {
    width = state_.displayWidth, centre = state_.displayCentre;
    return 0;
}

std::int32_t CKorviaD3DRender::GetOpacityWindow(int& width, int& centre) {
    width = state_.opacityWidth, centre = state_.opacityCentre;
    return 0;
}

std::int32_t CKorviaD3DRender::GetTranslation(float& x, float& y, float& z) {
    x = state_.translation[0], y = state_.translation[1], z = state_.translation[2];
    return 0;
}

std::uint64_t CKorviaD3DRender::GetAvailableTextureMemory() { return device_ ? device_->AvailableTextureMemory() : 0; }

std::int32_t CKorviaD3DRender::GetPresetNames(std::vector<std::string>& names) {
    return editors_ ? editors_->PresetNames(state_.editorType, names) : 0;
}

std::uint64_t CKorviaD3DRender::GetRequiredTextureMemory(const std::vector<VolumeSlice*>& slices, int targetCount) {
    // Before Initialize the extent is only 16, so at least 64 is used for the estimate.
    int edge = std::max(maxVolumeExtent_, 64);
    CKorviaVolumeData full, half;
    std::uint64_t a = full.EstimateTextureMemory(slices, targetCount, edge, 1.0f);
    std::uint64_t b = half.EstimateTextureMemory(slices, targetCount, edge, 2.0f);
    return a + b + 399216;
}

std::int32_t CKorviaD3DRender::GetViewState(RenderViewState& out) {
    // The working rotation and bands live outside state_, so they are copied in before it is
    // handed out. SetViewState spreads them out again in the same way.
    std::memcpy(state_.rotation, rotation_, sizeof rotation_);
    state_.bands = bands_.Bands();
    out = state_;
    return 0;
}

std::int32_t CKorviaD3DRender::SetViewState(const RenderViewState& in) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    // The whole state is replaced without passing through the single setters, so lastMethod_ and
    // the dirty flags have to be updated here.
    state_ = in;
    std::memcpy(rotation_, in.rotation, sizeof rotation_);
    bands_.SetBands(in.bands);
    if (in.method != 2) lastMethod_ = in.method;
    tableDirty_ = true;
    MarkViewChanged();
    return 0;
}

std::int32_t CKorviaD3DRender::SetClipToWindow(int clip) {
    std::lock_guard<std::recursive_mutex> hold(cs_);
    bool c = clip != 0;
    if (c != clipToWindow_) {
        clipToWindow_ = c;
        tableDirty_ = true;
        needRender_ = true;
    }
    return 0;
}

namespace {

// A window in modality values as its two ends in stored values, truncated toward zero.
void WindowEnds(const PresetContext& context, int width, int centre, int& low, int& high) {
    // Width 768 and centre 1558 give 1174 to 1942. An odd width puts the extra value above the
    // centre: 5 around 10 gives 8 to 13. A negative width swaps the ends, which FillRamp can take.
    const int lowValue = centre - width / 2;
    low = static_cast<int>(ValueToStored(context, static_cast<float>(lowValue)));
    high = static_cast<int>(ValueToStored(context, static_cast<float>(lowValue + width)));
}

// 0 to 255 over [low, high) by stored value; a window with high below low falls instead.
void FillRamp(std::uint8_t* plane, int low, int high) {
    std::fill(plane, plane + 65536, std::uint8_t{0});
    if (high > low) {
        // For 100 to 200 the scale is 2.55, so 150 becomes 127 after truncation, values below 100
        // stay 0 and those from 200 on are 255.
        const float scale = 255.0f / static_cast<float>(high - low);
        const int end = std::min(high, 65536);
        // The loop is held within the table, but the ramp still counts from the true low end: for
        // -100 to 100, index 0 already has 127.
        for (int v = std::max(low, 0); v < end; ++v)
            plane[v] = static_cast<std::uint8_t>(static_cast<float>(v - low) * scale);
        // The clamp covers a window that ends below 0, where the whole plane becomes 255.
        std::fill(plane + std::clamp(end, 0, 65536), plane + 65536, std::uint8_t{255});
    } else if (high == low) {
        // Equal ends would divide by zero, so they form a step: 0 below the value and 255 from it
        // on.
        std::fill(plane + std::clamp(high, 0, 65536), plane + 65536, std::uint8_t{255});
    } else {
        // A falling window with low 200 and high 100 gives 255 below 100, 128 at 150 and, from the
        // initial fill, 0 from 200 on.
        const float scale = 255.0f / static_cast<float>(low - high);
        const int start = std::clamp(high, 0, 65536);
        std::fill(plane, plane + start, std::uint8_t{255});
        const int end = std::min(low, 65536);
        for (int v = start; v < end; ++v)
            plane[v] = static_cast<std::uint8_t>(255 - static_cast<int>(static_cast<float>(v - high) * scale));
    }
}

}  // namespace

void CKorviaD3DRender::RebuildTable() {
    if (state_.editorType == 1) {
        int method = state_.method == 2 ? lastMethod_ : state_.method;
        FillColorTable(bands_, method, table_);
        return;
    }
    // grayscale mode: a gray ramp over the display window and an opacity ramp, by stored value
    std::uint8_t* r = table_.plane(0);
    // Planes 0 to 2 get the same ramp, which makes the colour gray, and plane 3 gets the opacity
    // from its own window. A plane has 65536 entries, one for each 16-bit stored value.
    int low = 0, high = 0;
    WindowEnds(presetContext_, state_.displayWidth, state_.displayCentre, low, high);
    FillRamp(r, low, high);
    std::copy(r, r + 65536, table_.plane(1));
    std::copy(r, r + 65536, table_.plane(2));
    std::uint8_t* a = table_.plane(3);
    WindowEnds(presetContext_, state_.opacityWidth, state_.opacityCentre, low, high);
    FillRamp(a, low, high);
    if (clipToWindow_) {
        // the opacity is cut to the display window
        const int w = std::abs(state_.displayWidth);
        // The absolute width is used so that an inverted display window cuts at the same two
        // values as an upright one.
        int clipLow = 0, clipHigh = 0;
        WindowEnds(presetContext_, w, state_.displayCentre, clipLow, clipHigh);
        // Both ends are limited to the plane before they serve as pointer offsets. An end of 65536
        // is allowed and leaves nothing to clear above it.
        clipLow = std::clamp(clipLow, 0, 65536), clipHigh = std::clamp(clipHigh, 0, 65536);
        std::fill(a, a + clipLow, std::uint8_t{0});
        std::fill(a + clipHigh, a + 65536, std::uint8_t{0});
    }
}

}  // namespace korvia::render3d
