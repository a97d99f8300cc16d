/*
 * Renders volume frames off screen by binding an OSMesa context to a vector of 32-bit words and
 * handing the drawing to a GlVolumePass. Create builds the context, loads the GL entry points and
 * initializes the pass; a pass exists only while a context does, so the forwarding methods test
 * pass_ and give a neutral answer without one. DrawFrame sizes the buffer, draws and records
 * whether the picture is valid, and ReadFrame copies it out only if that record and the size
 * agree.
 */
#include "OsMesaDevice.h"

// first: it declares the extension prototypes the table's types are taken from
#include "GlApi.h"
// after the table's types
#include <GL/osmesa.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "RendererLog.h"

namespace korvia::render3d {

namespace {
constexpr const char* kModule = "KorviaD3DRender";
constexpr std::int32_t kNoDevice = static_cast<std::int32_t>(0x8000CA03u);
constexpr std::int32_t kNoShaders = static_cast<std::int32_t>(0x8000CA0Au);
}  // namespace

OsMesaDevice::OsMesaDevice() = default;

OsMesaDevice::~OsMesaDevice() { Release(); }

void OsMesaDevice::Release() {
    if (!context_) return;
    // GL deletions act on the current context, so it is made current before the pass goes, and the
    // pass goes before the context.
    MakeCurrent(width_, height_);
    pass_.reset();
    OSMesaDestroyContext(static_cast<OSMesaContext>(context_));
    context_ = nullptr;
}

bool OsMesaDevice::MakeCurrent(int width, int height) {
    if (!context_) return false;
    const auto needed = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (width != width_ || height != height_ || frame_.size() != needed) {
        // The first call lands here even at the default size, because the vector starts empty. The
        // old picture is lost, so ReadFrame refuses until a draw succeeds.
        frame_.assign(needed, 0);
        width_ = width, height_ = height;
        frameReady_ = false;
    }
    // The buffer is bound anew on each call, since assign may have moved its storage.
    return OSMesaMakeCurrent(static_cast<OSMesaContext>(context_), frame_.data(), GL_UNSIGNED_BYTE, width_, height_) ==
           GL_TRUE;
}

std::int32_t OsMesaDevice::Create(ViewHandle) {
    Release();
    // BGRA bytes are the 32-bit A8R8G8B8 words the viewer takes (blue lowest)
    const int attributes[] = {OSMESA_FORMAT,
                              OSMESA_BGRA,
                              OSMESA_DEPTH_BITS,
                              0,
                              OSMESA_STENCIL_BITS,
                              0,
                              OSMESA_PROFILE,
                              OSMESA_COMPAT_PROFILE,
                              OSMESA_CONTEXT_MAJOR_VERSION,
                              2,
                              OSMESA_CONTEXT_MINOR_VERSION,
                              1,
                              0};
    context_ = OSMesaCreateContextAttribs(attributes, nullptr);
    // Loading entry points and compiling shaders below need a current context, so the last known
    // size is bound at once.
    if (!context_ || !MakeCurrent(width_, height_)) {
        RendererLog().LogError("Can't create device!", kNoDevice, kModule, __LINE__);
        Release();
        return kNoDevice;
    }
    pass_ = std::make_unique<GlVolumePass>();
    if (!LoadGlApi(OSMesaGetProcAddress) || !pass_->Initialize()) {
        RendererLog().LogError("Cann't InitPixelShadeObjects", 0, kModule, __LINE__);
        Release();
        return kNoShaders;
    }
    return 0;
}

bool OsMesaDevice::SupportsVolumeShading() const {
    return pass_ && pass_->Supported() && pass_->MaxTextureExtent() > 0;
}

int OsMesaDevice::MaxVolumeExtent() const { return pass_ ? pass_->MaxTextureExtent() : 0; }

std::uint64_t OsMesaDevice::AvailableTextureMemory() const {
    // the software rasteriser keeps textures in system memory
    long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell, which is reported as 0 bytes. Widening comes
    // before the product: 2,000,000 pages of 4,096 bytes make 8,192,000,000, beyond 32 bits.
    return pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
}

bool OsMesaDevice::LoadVolume(CKorviaVolumeData& volume, const CKorvia3DBox& box, bool half, ProgressSink* progress) {
    if (!pass_ || !MakeCurrent(width_, height_)) return false;
    return pass_->LoadVolume(volume, box, half, progress);
}

std::int32_t OsMesaDevice::DrawFrame(const FrameRequest& frame) {
    // A side that is zero or negative keeps its last size, decided for width and height
    // separately.
    int w = frame.width > 0 ? frame.width : width_, h = frame.height > 0 ? frame.height : height_;
    if (!pass_ || !MakeCurrent(w, h)) return kFail;
    std::int32_t result = pass_->Draw(frame, w, h);
    // A failed draw also withdraws the previous picture, whose buffer it may have drawn over.
    frameReady_ = result == 0;
    mirrored_ = frame.mirrored;
    return result;
}

std::int32_t OsMesaDevice::ReadFrame(std::uint32_t* pixels, int width, int height) {
    if (!pixels || !frameReady_ || width != width_ || height != height_) {
        RendererLog().LogError("Cann't LockRect Surface!", kFail, kModule, __LINE__);
        return kFail;
    }
    // The buffer's first row is the bottom one; the picture goes top row first, and the mirrored
    // one is the same frame upside down.
    const auto row = static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
        // With 510 rows, output row 0 comes from buffer row 509, or from row 0 when mirrored.
        int from = mirrored_ ? y : height - 1 - y;
        std::memcpy(pixels + static_cast<std::size_t>(y) * row, frame_.data() + static_cast<std::size_t>(from) * row,
                    row * sizeof(std::uint32_t));
    }
    return 0;
}

int OsMesaDevice::PlaneCount() const { return pass_ ? pass_->PlaneCount() : 0; }

int OsMesaDevice::CropMouseEvent(const CropMouse& mouse) {
    return pass_ ? pass_->CropMouseEvent(mouse) : kCropNotHandled;
}

int OsMesaDevice::CropHover(int x, int y, int tolerance, bool& changed) {
    changed = false;
    return pass_ ? pass_->CropHover(x, y, tolerance, changed) : -1;
}

void OsMesaDevice::ResetCrop() {
    if (pass_) pass_->ResetCrop();
}

bool OsMesaDevice::PresetRotation(int viewCode, const float* patientRow, const float* patientColumn, float* out) {
    return pass_ && pass_->PresetRotation(viewCode, patientRow, patientColumn, out);
}

// Without a pass there is nothing to lose, which counts as success.
bool OsMesaDevice::ReleaseDeviceObjects() { return !pass_ || pass_->ReleaseDeviceObjects(); }

bool OsMesaDevice::RestoreDeviceObjects() { return !pass_ || pass_->RestoreDeviceObjects(); }

void InstallOsMesaDevice() {
    SetRenderDeviceMaker([] { return std::make_unique<OsMesaDevice>(); });
}

}  // namespace korvia::render3d
