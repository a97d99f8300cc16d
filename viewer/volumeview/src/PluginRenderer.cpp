/*
 * Joins a series view to a 3-D volume renderer. BuildVolume sorts the chosen images along their
 * normal and loads them as slices; Update then draws to the window, and DrawToBuffer draws off
 * screen into a bitmap. Mouse input turns, crops or pans the volume and leaves marks in flags_,
 * which the next Update consumes to pick a reduced or full picture. Window/level and pan are
 * compared with what this renderer last received, held in a list shared by the program. Drawing
 * needs both a renderer and a view and returns false without them.
 */
#include "korvia/viewer/volumeview/PluginRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "korvia/viewer/AutoWL.h"
#include "korvia/viewer/DeviceContext.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/volumeview/SliceChooser.h"
#include "korvia/viewer/volumeview/VolumeInterface.h"
#include "korvia/viewer/volumeview/VolumeOverlay.h"

namespace korvia::viewer::volumeview {

namespace {

// What the renderers of all 3-D views last received. They are shared by design (one set for the
// program) but kept per renderer below, so that a second view is not starved of the values a
// first one was sent: a value counts as pushed only to the renderer that took it.
struct PushedValues {
    render3d::Ckv3DManager* renderer = nullptr;
    int mode = 0;
    // Two sets are kept apart: the float values belong to draws through Update, the whole-number
    // ones below to draws through DrawToBuffer.
    float width = 0, centre = 0;
    int invert = 0;
    int widthInt = 0, centreInt = 0, invertInt = 0;
    bool sent = false, sentInt = false;  // whether each set was ever pushed
    POINT pan{0, 0};
};
// Crop handle under the pointer, -1 for none. It is one value for the whole program, so moving
// between views replaces it.
int g_hoveredHandle = -1;
std::vector<PushedValues>& Pushed() {
    static std::vector<PushedValues> values;
    return values;
}
// Finds the renderer's entry or adds an empty one. The reference stays good until another entry is
// added or one is removed, since either can move the vector's elements; looking up the same
// renderer again, as PushWindowLevel does during Update, leaves it valid.
PushedValues& PushedTo(render3d::Ckv3DManager* renderer) {
    for (PushedValues& v : Pushed())
        if (v.renderer == renderer) return v;
    Pushed().push_back(PushedValues{});
    Pushed().back().renderer = renderer;
    return Pushed().back();
}
// Entries are found by address. One left behind could be matched by a later renderer placed at the
// same address, which would then miss values it was never sent.
void Forget(render3d::Ckv3DManager* renderer) {
    auto& all = Pushed();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const PushedValues& v) { return v.renderer == renderer; }),
              all.end());
}

constexpr int kCursorHandle = 409, kCursorRotate = 441, kCursorPan = 1032;
// The button bits of a Windows mouse message. The tool types below name the same four buttons to
// the activeTool callback.
constexpr unsigned kMkLeft = 0x1, kMkRight = 0x2, kMkExtra1 = 0x20, kMkExtra2 = 0x40;
constexpr int kToolTypeLeft = 1, kToolTypeRight = 4, kToolTypeExtra1 = 32, kToolTypeExtra2 = 64;

// No renderer reads as mode 0, and every mode other than 0 and 1 is shown as MPR.
const char* ModeText(render3d::Ckv3DManager* renderer) {
    const int mode = renderer ? renderer->GetRenderMethod() : 0;
    return mode == 0 ? "MIP" : mode == 1 ? "VOLUME" : "MPR";
}

struct Axis {
    float x = 0, y = 0, z = 0;
};
// For row and column directions this gives the slice normal: (1,0,0) and (0,1,0) yield (0,0,1).
Axis Cross(const Axis& a, const Axis& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The distance of a point along n, which is how slices are put in order and spaced.
float Dot(const CVector& p, const Axis& n) {
    return static_cast<float>(p.x * n.x + p.y * n.y + p.z * n.z);
}
// Right and bottom are exclusive, as usual for a RECT: one from 1 to 99 has its right edge drawn
// at 98.
void Outline(CDC& dc, const RECT& r, const CDC::Pen& pen) {
    dc.Line(r.left, r.top, r.right - 1, r.top, pen);
    dc.Line(r.right - 1, r.top, r.right - 1, r.bottom - 1, pen);
    dc.Line(r.right - 1, r.bottom - 1, r.left, r.bottom - 1, pen);
    dc.Line(r.left, r.bottom - 1, r.left, r.top, pen);
}

int MarkedOfTile(view::SeriesView* view) {
    CImageAttributes* a = view ? view->GetTileAttributes(0, 0) : nullptr;
    return a ? a->marked : 0;
}

}  // namespace

// Limits the longer side to 1024 and makes it even, and keeps the proportions once the limit is
// reached. 1600 by 1200 becomes 1024 by 768; 600 by 1500 becomes 409 by 1024; 801 by 600 becomes
// 800 by 600. The shorter side can come out odd, which DrawToBuffer evens out. An empty area gives
// 0 by 0.
SIZE OffscreenRenderSize(int width, int height) {
    if (width <= 0 || height <= 0) return {0, 0};
    const double a = static_cast<double>(height) / width;
    int w = width, h = height;
    if (a <= 1) {
        w = std::min(width, 1024);
        w -= w % 2;
        h = w == 1024 ? static_cast<int>(a * 1024) : height;
    } else {
        h = std::min(height, 1024);
        h -= h % 2;
        w = h == 1024 ? static_cast<int>(1024 / a) : width;
    }
    return {w, h};
}

// Rounds odd sides up, so the window covers the whole tile: 801 by 600 becomes 802 by 600.
SIZE ClientRenderSize(int width, int height) { return {width + width % 2, height + height % 2}; }

bool SpacingDiffers(double first, double other) {
    // exactly 2 per cent still agrees: the bound takes the rounding of the decimal values
    return std::fabs(other - first) > first / 50 * (1 + 1e-9);
}

// Handed to the slice chooser as its estimate of the texture memory a selection needs. Returns 0
// when no renderer can be made.
double RendererMemoryRequirement(const std::vector<CImage*>& images, const std::vector<double>& distances, int depth) {
    if (!VolumeViewEnv().makeRenderer) return 0;
    // a renderer of its own for the estimate, made and dropped here
    std::unique_ptr<render3d::Ckv3DManager> renderer(VolumeViewEnv().makeRenderer());
    if (!renderer) return 0;
    // Sized once before the loop, because slices keeps pointers into it; growing it inside the
    // loop would leave them dangling.
    std::vector<render3d::VolumeSlice> records(images.size());
    std::vector<render3d::VolumeSlice*> slices;
    for (std::size_t i = 0; i < images.size(); ++i) {
        render3d::VolumeSlice& s = records[i];
        s.pixels = reinterpret_cast<std::uint16_t*>(CImage::GetPixelData(images[i]));
        s.position = static_cast<float>(i < distances.size() ? distances[i] : 0.0);
        s.columns = images[i]->columns, s.rows = images[i]->rows;
        s.tilt = images[i]->gantryTilt;
        s.bitDepth = 0, s.slope = 0, s.intercept = 0;
        slices.push_back(&s);
    }
    return static_cast<double>(renderer->GetRequiredTextureMemory(slices, depth));
}

C3DPluginRenderer::C3DPluginRenderer() = default;

// The shared entry is found through the renderer's address, so it has to go before the renderer is
// released.
C3DPluginRenderer::~C3DPluginRenderer() {
    Forget(renderer_.get());
    renderer_.reset();
    reference_.reset();
}

int C3DPluginRenderer::HoveredHandle() { return g_hoveredHandle; }

void C3DPluginRenderer::ResetSharedState() {
    g_hoveredHandle = -1;
    Pushed().clear();
}

// Replaces a renderer this object already has. The old one's pushed values are forgotten first, so
// the new one starts with an empty record and gets its values afresh.
bool C3DPluginRenderer::Create(std::uintptr_t window) {
    const VolumeViewEnvironment& env = VolumeViewEnv();
    if (!env.makeRenderer) return false;
    Forget(renderer_.get());
    renderer_.reset(env.makeRenderer());
    if (!renderer_) return false;
    window_ = window;
    return renderer_->Initialize(window) == 0;
}

// Attaches another view without reloading the volume. If the view has no window of its own yet,
// the renderer keeps the one it has.
bool C3DPluginRenderer::SetView(view::SeriesView* view) {
    if (!view) return false;
    view_ = view;
    if (renderer_ && VolumeViewEnv().pluginWindows) {
        const std::uintptr_t window = VolumeViewEnv().pluginWindows->WindowOf(*view);
        if (window) window_ = window, renderer_->SetWindow(window);
    }
    return true;
}

// Makes a new renderer, lets the slices be chosen, checks and orders them, loads their pixels and
// hands them over with the view's window. False means that a stage failed or that no slices were
// chosen. The renderer is replaced before the choice is made, so a false result does not bring the
// former volume back.
bool C3DPluginRenderer::BuildVolume(view::SeriesView* view) {
    if (!view) return false;
    const VolumeViewEnvironment& env = VolumeViewEnv();
    const std::uintptr_t window = env.pluginWindows ? env.pluginWindows->WindowOf(*view) : 0;
    if (!Create(window)) return false;
    view_ = view;

    std::vector<CImage*> images;
    for (int i = 0; i < view->GetImageCount(); ++i)
        if (CImage* image = view->GetImage(i)) images.push_back(image);
    SliceChooser chooser(true);
    chooser.rendererEstimate = RendererMemoryRequirement;
    chooser.Build(images, view->GetCurrentImage(), false);
    chooser.Update(env.availableMemory ? env.availableMemory() : AvailableMemoryBytes());
    if (!env.chooseSlices || !env.chooseSlices(*view, chooser)) return false;
    std::vector<CImage*> chosen = chooser.Chosen();
    if (chosen.empty()) return false;

    // Keeps an own copy of the first slice, which the overlay reads long after this method has
    // ended. It is taken again if the order is reversed, because positions are measured from the
    // reference.
    auto takeReference = [&] {
        chosen.front()->LoadAttributes();
        reference_ = std::make_unique<CImage>(*chosen.front());
        std::array<std::string, 4> labels;
        reference_->GetOrientationLabel(1, 1, 1, labels);
    };
    takeReference();
    // Attributes have to be loaded for all chosen images before their spacings and positions are
    // compared.
    for (CImage* image : chosen) image->LoadAttributes();
    const double s0 = chosen.front()->rowSpacing;
    for (CImage* image : chosen)
        if (SpacingDiffers(s0, image->rowSpacing)) {
            if (env.message) env.message(ViewerText(59462).empty() ? "The images differ in pixel spacing." : ViewerText(59462), "Korvia", 0x30);
            return false;
        }

    const Axis r{static_cast<float>(reference_->rowDirection.x), static_cast<float>(reference_->rowDirection.y),
                 static_cast<float>(reference_->rowDirection.z)};
    const Axis c{static_cast<float>(reference_->columnDirection.x), static_cast<float>(reference_->columnDirection.y),
                 static_cast<float>(reference_->columnDirection.z)};
    const Axis n = Cross(r, c);
    // The signed way from the first to the last slice along the normal. For slices running from
    // 100 down to 0 it is -100; the list is then reversed, so that the positions given to the
    // renderer rise from 0 to 100.
    float d = Dot(chosen.back()->imagePosition, n) - Dot(chosen.front()->imagePosition, n);
    if (d < 0) {
        std::reverse(chosen.begin(), chosen.end());
        d = -d;
        takeReference();
    }

    // Notes which images had pixels before loading, so that release unloads just those loaded here
    // and leaves the ones the viewer was already using. It is filled after the reversal, since
    // both lists are matched by index.
    std::vector<bool> hadPixels;
    for (CImage* image : chosen) hadPixels.push_back(CImage::GetPixelData(image) != nullptr);
    auto release = [&] {
        for (std::size_t i = 0; i < chosen.size(); ++i)
            if (!hadPixels[i]) chosen[i]->UnloadImage();
    };
    bool loaded = false;
    try {
        if (env.loadImages) {
            loaded = env.loadImages(chosen);
        } else {
            loaded = true;
            for (CImage* image : chosen) {
                // Held over both the test and the load, so that no other holder of the lock can
                // load or drop the pixels in between.
                std::lock_guard lock(image->GetPixelLock());
                if (!CImage::GetPixelData(image) && image->LoadImage(0, 1, 0, 1) != 1) loaded = false;
            }
        }
    } catch (const KorviaException& e) {
        if (env.message) env.message(e.GetMessage(), "Korvia", 0x10);
        release();
        return false;
    }
    if (!loaded) {
        release();
        return false;
    }

    // Full size from the start, because slices points into it until LoadVolume returns.
    std::vector<render3d::VolumeSlice> records(chosen.size());
    std::vector<render3d::VolumeSlice*> slices;
    render3d::PresetContext info;
    info.modality = reference_->modality;
    info.bodyPart = reference_->bodyPartExamined;
    info.isSigned = reference_->pixelRepresentation;
    info.slope = 0.0f, info.intercept = 0.0f;
    info.windowWidth = static_cast<int>(reference_->windowWidth);
    info.windowCentre = static_cast<int>(reference_->windowCentre);
    info.bitsAllocated = reference_->bitsAllocated;
    info.bitsStored = 0;
    // Subtracted from each position, so that the reference slice lies at 0.
    const float base = Dot(reference_->imagePosition, n);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        CImage* image = chosen[i];
        render3d::VolumeSlice& s = records[i];
        // the renderer copies the pixels; the image keeps its own buffer
        s.pixels = reinterpret_cast<std::uint16_t*>(CImage::GetPixelData(image));
        s.position = Dot(image->imagePosition, n) - base;
        s.reserved = static_cast<int>(i);
        s.columns = image->columns, s.rows = image->rows;
        s.tilt = image->gantryTilt;
        s.bitDepth = image->bitsStored;
        s.slope = static_cast<float>(image->rescaleSlope), s.intercept = static_cast<float>(image->rescaleIntercept);
        s.ownsPixels = 0;
        // The preset context gets the slope and the intercept of greatest size with their signs
        // kept: of intercepts 0 and -1024 it takes -1024. That is why both start at 0. The two may
        // come from different slices.
        if (std::fabs(s.slope) > std::fabs(info.slope)) info.slope = s.slope;
        if (std::fabs(s.intercept) > std::fabs(info.intercept)) info.intercept = s.intercept;
        info.bitsStored = std::max(info.bitsStored, image->bitsStored);
        slices.push_back(&s);
    }
    // The number of in-plane pixels that fit in the stack's length, which gives voxels of about
    // equal sides: a stack 198 long with a spacing of 0.5 has a depth of 396. If the column
    // spacing is missing the row spacing serves, and without either the slice count does.
    const double columnSpacing = reference_->columnSpacing > 0 ? reference_->columnSpacing : reference_->rowSpacing;
    const int depth = columnSpacing > 0 ? static_cast<int>(std::fabs(d) / columnSpacing) : static_cast<int>(chosen.size());

    renderer_->SetPresetContext(info);
    // The result is kept and returned at the end; the settings below are applied in either case.
    const bool ok = renderer_->LoadVolume(slices, depth) == 0;
    const float row[3] = {r.x, r.y, r.z}, column[3] = {c.x, c.y, c.z}, normal[3] = {n.x, n.y, n.z};
    renderer_->SetPatientOrientation(row, column, normal);
    renderer_->SetRenderMethod(1);
    renderer_->SetCropMode(3);
    renderer_->SetRenderParameter(0);
    renderer_->ShowOverlay(1);
    int w = static_cast<int>(view->GetWindowWidth());
    const int l = static_cast<int>(view->GetWindowCenter());
    // The renderer has no separate switch for inversion: a negative width carries it, so an
    // inverted 400 is sent as -400. PushWindowLevel and the window/level message follow the same
    // convention.
    if (view->IsInverted()) w = -w;
    renderer_->SetWindowLevel(w, l);
    renderer_->SetOpacityWindow(w, l);
    return ok;
}

// ---- drawing

RECT C3DPluginRenderer::ClientRect() const {
    return RECT{0, 0, view_ ? view_->ClientWidth() : 0, view_ ? view_->ClientHeight() : 0};
}

void C3DPluginRenderer::Redraw() {
    if (!view_) return;
    view_->MarkDirty();
    view_->UpdateView();
}

void C3DPluginRenderer::Cursor(int id) {
    if (VolumeViewEnv().setCursor) VolumeViewEnv().setCursor(id);
}

// Works in two directions. With no editor active a changed window goes from the view to the
// renderer; with one active the view is set back to the last values sent. The renderer and view
// must exist, which both callers check.
void C3DPluginRenderer::PushWindowLevel(bool integerSet) {
    PushedValues& last = PushedTo(renderer_.get());
    const float width = view_->GetWindowWidth(), centre = view_->GetWindowCenter();
    const int invert = view_->IsInverted() ? 1 : 0;
    // The whole-number set compares truncated values, so a change from 400.2 to 400.6 counts for
    // Update but not for DrawToBuffer.
    const bool differs = integerSet ? (static_cast<int>(width) != last.widthInt ||
                                       static_cast<int>(centre) != last.centreInt || invert != last.invertInt)
                                    : (width != last.width || centre != last.centre || invert != last.invert);
    if (!differs) return;
    render3d::RenderViewState state;
    renderer_->GetViewState(state);
    if (state.editorType == 0) {
        if (integerSet) {
            last.widthInt = static_cast<int>(width), last.centreInt = static_cast<int>(centre), last.invertInt = invert;
            last.sentInt = true;
        } else {
            last.width = width, last.centre = centre, last.invert = invert;
            last.sent = true;
        }
        const int w = static_cast<int>(width);
        renderer_->SetWindowLevel(invert ? -w : w, static_cast<int>(centre));
        return;
    }
    // The colour table decides the picture: window/level and inversion stay as they were sent.
    // A set never pushed holds no window: the other set's values are the ones the renderer has
    // (an off-screen draw of a video after the screen's), and with neither the view keeps its own.
    const bool ints = integerSet ? last.sentInt : !last.sent && last.sentInt;
    // If Update has sent a window and DrawToBuffer has not, an off-screen draw falls back on
    // Update's values, and the other way round.
    if (!ints && !last.sent) return;
    const float keptWidth = ints ? static_cast<float>(last.widthInt) : last.width;
    const float keptCentre = ints ? static_cast<float>(last.centreInt) : last.centre;
    const int keptInvert = ints ? last.invertInt : last.invert;
    view_->SetWindowWidth(keptWidth);
    view_->SetWindowCenter(keptCentre);
    // ToggleInvert flips the state and cannot set it, so it may run just when the two differ; the
    // menu item is brought into line first.
    if (invert != keptInvert) {
        if (VolumeViewEnv().setInvertItem) VolumeViewEnv().setInvertItem(keptInvert != 0);
        view_->ToggleInvert();
    }
}

// Sends the renderer what has changed in the view, draws, and copies the frame into the buffer if
// a buffer, a tile and a frame are at hand. A true result does not promise that copy: without a
// frame the window has still been drawn.
bool C3DPluginRenderer::Update(bool force, view::BackBuffer* buffer, const RECT* tile) {
    if (!renderer_ || !view_) return false;
    // Read before the marks are cleared on the next line. One interaction thus gives one reduced
    // frame, and the next draw without input is in full again.
    bool interactive = (flags_ & (kHandleMoved | kWindowLevelTool | kPanned | kZoomTool)) != 0;
    flags_ = 0;
    bool changed = (view_->IsSelected() ? 1 : 0) != shownSelected_ || MarkedOfTile(view_) != shownMarked_;
    PushedValues& last = PushedTo(renderer_.get());
    if (const int mode = renderer_->GetRenderMethod(); mode != last.mode) last.mode = mode, changed = true;
    const int crop = VolumeViewEnv().cropOn && VolumeViewEnv().cropOn() ? 1 : 0;
    if (crop != cropShown_) {
        cropShown_ = crop;
        renderer_->SetCropMode(crop ? 3 : 2);
        // Switching the crop box on or off is drawn in full even if a drag mark was pending,
        // unless the caller forces a reduced frame or a drag is still going on.
        interactive = false;
    }
    // A view on its default window gets one computed from the current image's pixels. This has to
    // come before PushWindowLevel, so that the new values reach the renderer in the same frame.
    if (view_->GetDefaultWindowLevelFlag()) {
        CImage* image = view_->GetCurrentImage();
        if (image && CImage::GetPixelData(image)) {
            CAutoWL autoWL(image->rows, image->columns, image->pixelRepresentation, image->highBit,
                           image->photometric, image->rescaleSlope, image->rescaleIntercept, image->modality,
                           CImage::GetPixelData(image));
            float width = 0.0f, centre = 1.0f;
            autoWL.GetWindowLevel(&width, &centre, CAutoWL::kFullRange);
            view_->SetWindowWidth(width);
            view_->SetWindowCenter(centre);
        }
    }
    PushWindowLevel(false);
    // Zoom can be read back from the renderer, so it is compared directly and needs no entry in
    // the shared record.
    if (view_->GetZoom() != renderer_->GetZoom()) renderer_->SetZoom(view_->GetZoom()), changed = true;
    const POINT pan{view_->GetPanX(), view_->GetPanY()};
    if (pan.x != last.pan.x || pan.y != last.pan.y) {
        last.pan = pan;
        // Other pan values are noted but not sent, because MouseMove has already moved the volume.
        // A view whose pan is back at 0,0, as after a reset, centres it again.
        if (pan.x == 0 && pan.y == 0) renderer_->SetTranslation(0, 0, 0);
    }
    const RECT client = tile ? *tile : ClientRect();
    if (client.left != client_.left || client.top != client_.top || client.right != client_.right ||
        client.bottom != client_.bottom)
        changed = true;
    // Unlike the test above, this ignores a tile that merely moved; a new size is what makes the
    // second render necessary.
    const bool resized = client.right - client.left != client_.right - client_.left ||
                         client.bottom - client.top != client_.bottom - client_.top;
    client_ = client;
    const SIZE size = ClientRenderSize(client.right - client.left, client.bottom - client.top);
    if (window_ && VolumeViewEnv().pluginWindows) VolumeViewEnv().pluginWindows->SetClientSize(window_, size.cx, size.cy);
    const bool textShown = view_->GetOverlayLevel() != 0;
    renderer_->ShowOverlay(textShown ? 1 : 0);
    const int reduced = force || interactive || draggingHandle_ || rotating_ ? 1 : 0;
    // The overlay states the resolution, so it must be drawn again when that switches. The
    // comparison has to come before reduced_ is overwritten.
    const bool flipped = reduced != reduced_;
    // stored before the overlay is drawn, so that its resolution line tells this frame's
    reduced_ = reduced;
    if ((changed || flipped) && textShown) RenderOverlayText(size.cx, size.cy, true);
    renderer_->Render(reduced);
    // The renderer draws its first frame at a new size as a quick one and the next in full; that
    // next one is asked for at once, so that the tile never keeps the quick frame (its overlay
    // cut at the right) until something else is drawn.
    if (resized && !reduced) renderer_->Render(0);
    if (!buffer || !tile || !buffer->HasBitmap() || !window_ || !VolumeViewEnv().pluginWindows) return true;
    std::vector<std::uint32_t> frame;
    int fw = 0, fh = 0;
    if (!VolumeViewEnv().pluginWindows->TakeFrame(window_, frame, fw, fh)) return true;
    const int bytes = buffer->bitsPerPixel / 8;
    const int stride = buffer->width * bytes;
    for (int y = 0; y < std::min(fh, static_cast<int>(tile->bottom - tile->top)); ++y) {
        const int by = tile->top + y;
        if (by < 0 || by >= buffer->height) continue;
        // The bitmap's rows run from the bottom up: in a buffer 600 high, row 0 of the screen is
        // stored as row 599.
        unsigned char* row = buffer->bits.data() + static_cast<std::size_t>(buffer->height - 1 - by) * stride;
        for (int x = 0; x < std::min(fw, static_cast<int>(tile->right - tile->left)); ++x) {
            const int bx = tile->left + x;
            if (bx < 0 || bx >= buffer->width) continue;
            const std::uint32_t v = frame[static_cast<std::size_t>(y) * fw + x] & 0x00FFFFFF;
            // A 32-bit buffer takes the pixel as it is. Any other depth is written as one grey
            // byte, the mean of the three colours: pure red becomes 85.
            if (bytes == 4) std::memcpy(row + bx * 4, &v, 4);
            else row[bx] = static_cast<unsigned char>(((v >> 16 & 0xFF) + (v >> 8 & 0xFF) + (v & 0xFF)) / 3);
        }
    }
    return true;
}

// Draws at a size of at most 1024 and stretches the picture over the target by taking the nearest
// earlier pixel. It leaves the window and the marks in flags_ alone, so it can run between two
// screen draws.
bool C3DPluginRenderer::DrawToBuffer(view::BackBuffer& buffer, const RECT& target) {
    if (!renderer_ || !view_) return false;
    PushWindowLevel(true);
    if (view_->GetZoom() != renderer_->GetZoom()) renderer_->SetZoom(view_->GetZoom());
    SIZE size = OffscreenRenderSize(target.right - target.left, target.bottom - target.top);
    // the renderer draws off screen at even sizes only: the shorter side loses its odd pixel too
    size.cx -= size.cx % 2, size.cy -= size.cy % 2;
    if (size.cx <= 0 || size.cy <= 0 || !buffer.HasBitmap()) return false;
    const bool textShown = view_->GetOverlayLevel() != 0;
    renderer_->ShowOverlay(textShown ? 1 : 0);
    if (textShown) RenderOverlayText(size.cx, size.cy, false);
    std::vector<std::uint32_t> bits(static_cast<std::size_t>(size.cx) * size.cy, 0);
    // bottom-up rows, as the bitmap holds them
    if (renderer_->GetRenderImage(bits.data(), size.cx, size.cy, 1) != 0) return false;
    const int tw = target.right - target.left, th = target.bottom - target.top;
    const int bytes = buffer.bitsPerPixel / 8;
    const int stride = buffer.width * bytes;
    for (int y = 0; y < th; ++y) {
        const int by = target.top + y;
        if (by < 0 || by >= buffer.height) continue;
        // Turns the row round, as the rendered bits are bottom-up. For a target 1200 high and a
        // picture of 900, y = 0 reads row 899 and y = 1199 row 0. As y stays below th the result
        // stays in range, and long long keeps the product from overflowing.
        const int sy = size.cy - 1 - static_cast<int>(static_cast<long long>(y) * size.cy / th);
        unsigned char* row = buffer.bits.data() + static_cast<std::size_t>(buffer.height - 1 - by) * stride;
        for (int x = 0; x < tw; ++x) {
            const int bx = target.left + x;
            if (bx < 0 || bx >= buffer.width) continue;
            const int sx = static_cast<int>(static_cast<long long>(x) * size.cx / tw);
            const std::uint32_t v = bits[static_cast<std::size_t>(sy) * size.cx + sx] & 0x00FFFFFF;
            if (bytes == 4) std::memcpy(row + bx * 4, &v, 4);
            else row[bx] = static_cast<unsigned char>(((v >> 16 & 0xFF) + (v >> 8 & 0xFF) + (v & 0xFF)) / 3);
        }
    }
    return true;
}

// Draws texts and frame into a separate bitmap that the renderer lays over the volume. It needs
// reference_, so nothing is drawn before BuildVolume has taken one. Update passes true to lay the
// text out in the current tile, DrawToBuffer false to use the whole picture.
bool C3DPluginRenderer::RenderOverlayText(int width, int height, bool useClientRect) {
    if (!reference_ || !renderer_ || width <= 0 || height <= 0) return false;
    // Starts as zeros, which the conversion at the end turns into transparent pixels.
    std::vector<unsigned char> bits(static_cast<std::size_t>(width) * height * 4, 0);
    std::unique_ptr<CDC> dc = Display().bitmapDC ? Display().bitmapDC(bits.data(), width, height, 32)
                                                 : std::make_unique<CBufferDC>(bits.data(), width, height, 32);
    const RECT area = useClientRect ? client_ : RECT{0, 0, width, height};
    RECT r{area.left + 5, area.top + 5, area.right - 5, area.bottom - 5};
    FontSpec font;
    font.tenthsOfPoint = std::max(10, VolumeOverlayFontSize(r.right - r.left, r.bottom - r.top, VolumeViewEnv().overlayTextFactor));
    font.face = VolumeViewEnv().overlayFontFace;
    font.forScreen = true;
    dc->SelectFont(font);
    dc->SetTextColor(RGBColour(255, 255, 255));
    VolumeOverlayFacts facts;
    facts.withSize = false;
    facts.modeText = ModeText(renderer_.get());
    // Reads reduced_, so Update has to store the new frame's value before it calls this method.
    facts.fullResolution = reduced_ == 0;
    CSeriesNode* series = view_ ? view_->GetSeries() : nullptr;
    CStudyNode* study = series ? series->GetParent() : nullptr;
    facts.seriesCount = study ? study->GetSeriesCount() : 1;
    facts.zoom = view_ ? view_->GetZoom() : 1.0;
    facts.windowWidth = view_ ? static_cast<int>(view_->GetWindowWidth()) : 0;
    facts.windowLevel = view_ ? static_cast<int>(view_->GetWindowCenter()) : 0;
    const VolumeOverlayTexts t = MakeVolumeOverlayTexts(*reference_, facts);
    RECT top = r;
    if (!t.topLeft.empty()) dc->DrawText(t.topLeft, top, DT_LEFT | DT_NOPREFIX);
    top = r;
    dc->DrawText(t.topRight, top, DT_RIGHT | DT_NOPREFIX);
    if (!t.bottomLeft.empty()) {
        // Measures first: DT_CALCRECT gives the text's height without drawing. The block is then
        // placed up from the lower edge, so that more lines grow upwards: a height of 36 above a
        // bottom of 595 starts at 559.
        RECT measure{r.left, 0, r.right, 0};
        const int h = dc->DrawText(t.bottomLeft, measure, DT_LEFT | DT_CALCRECT | DT_NOPREFIX);
        RECT bottom{r.left, r.bottom - h, r.right, r.bottom};
        dc->DrawText(t.bottomLeft, bottom, DT_LEFT | DT_NOPREFIX);
    }
    if (drawFrame_) {
        const int fw = useClientRect ? client_.right - client_.left : width;
        const int fh = useClientRect ? client_.bottom - client_.top : height;
        RECT frame{1, 1, fw - 1, fh - 1};
        DrawFrame(*dc, frame);
    }
    dc.reset();  // a context over a copy writes it back
    // the renderer takes rows top first; a drawn pixel is opaque, an untouched one transparent
    std::vector<std::uint32_t> overlay(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = bits.data() + static_cast<std::size_t>(height - 1 - y) * width * 4;
        for (int x = 0; x < width; ++x) {
            std::uint32_t v;
            std::memcpy(&v, row + x * 4, 4);
            v &= 0x00FFFFFF;
            // Zero marks an untouched pixel, so something drawn in pure black becomes transparent
            // too, while white text turns into 0xFFFFFFFF.
            overlay[static_cast<std::size_t>(y) * width + x] = v ? v | 0xFF000000u : 0;
        }
    }
    return renderer_->SetOverlayImage(overlay.data(), width, height) >= 0;
}

// Also records the selection and mark it has drawn. Update compares these with the view's present
// state to learn that the overlay is out of date.
bool C3DPluginRenderer::DrawFrame(CDC& dc, const RECT& frame) {
    const bool selected = view_ && view_->IsSelected();
    CDC::Pen pen;
    pen.colour = selected ? RGBColour(0, 255, 0) : RGBColour(255, 255, 255);
    pen.dotted = selected;
    Outline(dc, frame, pen);
    shownSelected_ = selected ? 1 : 0;
    int marked = 0;
    if (view_ && view_->GetTileAttributes(0, 0)) marked = shownMarked_ = MarkedOfTile(view_);
    const RECT corner{frame.right - 15, frame.bottom - 15, frame.right, frame.bottom};
    // Filled before the corner is outlined, as the fill would otherwise cover the outline's
    // pixels.
    if (marked) dc.FillSolidRect(corner, RGBColour(255, 165, 0));
    Outline(dc, corner, pen);
    return true;
}

// ---- input

bool C3DPluginRenderer::HandleMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam, int tool) {
    if (!renderer_ || message > kWindowLevelMessage) return false;
    // Each coordinate is a signed 16-bit half of lParam. The cast keeps positions left of or above
    // the window negative: 0xFFFB is -5 and not 65531.
    const POINT point{static_cast<short>(lParam & 0xFFFF), static_cast<short>(lParam >> 16 & 0xFFFF)};
    switch (message) {
    case kWindowLevelMessage: {
        if (!view_) return false;
        const int width = static_cast<int>(wParam), centre = static_cast<int>(lParam);
        // A width of 0 or 1 with a centre of 0 is not taken as a window: the view keeps its own
        // and is just redrawn.
        if ((width == 0 || width == 1) && centre == 0) return Redraw(), true;
        // The sign of the width carries inversion, as in the calls to the renderer, so the view
        // gets the absolute width and the sign separately.
        const bool inverted = width < 0;
        if (inverted == view_->IsInverted() && std::abs(width) == static_cast<int>(view_->GetWindowWidth()) &&
            centre == static_cast<int>(view_->GetWindowCenter()))
            return Redraw(), true;
        view_->SetWindowWidth(static_cast<float>(std::abs(width)));
        view_->SetWindowCenter(static_cast<float>(centre));
        if (inverted != view_->IsInverted()) {
            if (VolumeViewEnv().setInvertItem) VolumeViewEnv().setInvertItem(inverted);
            view_->ToggleInvert();
        }
        Redraw();
        return true;
    }
    case kMouseMove: return MouseMove(static_cast<unsigned>(wParam), point, tool);
    case kLeftDown:
    case kRightDown:
    case kExtraDown: return ButtonDown(tool, point);
    case kLeftUp:
    case kRightUp:
    case kExtraUp: return ButtonUp(tool, point);
    default: return false;
    }
}

bool C3DPluginRenderer::OnMouse(const view::VolumeMouse& m) {
    if (!renderer_) return false;
    const POINT point{m.x, m.y};
    switch (m.kind) {
    case view::VolumeMouse::kDown: return ButtonDown(m.tool, point);
    case view::VolumeMouse::kUp: return ButtonUp(m.tool, point);
    case view::VolumeMouse::kMove: {
        int tool = -1;
        // A tool is looked up when exactly one button is held. With none or several the type stays
        // 0 and the tool -1, which MouseMove treats as no tool.
        const unsigned held = m.flags & (kMkLeft | kMkRight | kMkExtra1 | kMkExtra2);
        const int type = held == kMkLeft ? kToolTypeLeft : held == kMkRight ? kToolTypeRight
                         : held == kMkExtra1 ? kToolTypeExtra1 : held == kMkExtra2 ? kToolTypeExtra2 : 0;
        if (type && VolumeViewEnv().activeTool) tool = VolumeViewEnv().activeTool(type);
        return MouseMove(m.flags, point, tool);
    }
    default: return false;
    }
}

bool C3DPluginRenderer::ButtonDown(int tool, POINT point) {
    // Both points start here: press_ stays for measuring the whole drag, current_ moves along with
    // the pointer.
    current_ = press_ = point;
    const bool crop = VolumeViewEnv().cropOn && VolumeViewEnv().cropOn();
    // While cropping is on, a handle under the pointer wins over the chosen tool. Returning here
    // keeps the press from starting a rotation as well.
    if (crop && renderer_->HitTestCrop(render3d::Point3D{point.x, point.y}, 25) != -1) {
        Cursor(kCursorHandle);
        draggingHandle_ = 1;
        Redraw();
        return false;
    }
    if (tool == ids::kVolumeSelectTool) {
        // Stays set until the button is released and makes Update draw reduced frames, even for
        // redraws that come between two moves.
        rotating_ = 1;
        Cursor(kCursorRotate);
    } else if (tool == ids::kCropTool && renderer_->HitTestCrop(render3d::Point3D{point.x, point.y}, 25) != -1) {
        flags_ |= kHandleMoved;
        Cursor(kCursorHandle);
        Redraw();
    }
    return false;
}

bool C3DPluginRenderer::ButtonUp(int tool, POINT point) {
    // Both drag states are cleared before the redraw, so that the picture after releasing the
    // button can be drawn in full.
    draggingHandle_ = 0;
    rotating_ = 0;
    current_ = point;
    if (tool == ids::kVolumeSelectTool || tool == ids::kCropTool) Redraw();
    return false;
}

// Returns true for moves it has dealt with. The window/level and zoom tools just leave a mark for
// a reduced frame and return false, so their moves are not claimed here.
bool C3DPluginRenderer::MouseMove(unsigned buttons, POINT point, int tool) {
    // Measured from the press and not from the last move, so a slow drag adds up: five moves of
    // one pixel in the same direction are enough.
    if (view_ && (std::abs(point.x - press_.x) >= 5 || std::abs(point.y - press_.y) >= 5) && VolumeViewEnv().markMoved)
        VolumeViewEnv().markMoved(*view_);
    const int dx = point.x - current_.x, dy = point.y - current_.y;
    // The former point is kept before current_ advances, because rotation and crop dragging need
    // both ends of the step.
    const POINT previous = current_;
    current_ = point;
    const bool moved2 = std::abs(dx) >= 2 || std::abs(dy) >= 2;
    auto dragBox = [&] {
        Cursor(kCursorHandle);
        // CropDrag is called for steps of at least 2 pixels, and the view is redrawn just when it
        // returns 0.
        if (moved2 && renderer_->CropDrag(render3d::Point3D{point.x, point.y}, render3d::Point3D{previous.x, previous.y}) == 0) {
            flags_ |= kHandleMoved;
            Redraw();
        }
        return true;
    };
    // A handle caught on the press keeps the drag until release, whatever tool is active.
    if (draggingHandle_) return dragBox();
    const unsigned held = buttons & (kMkLeft | kMkRight | kMkExtra1 | kMkExtra2);
    if (held == kMkLeft || held == kMkRight || held == kMkExtra1 || held == kMkExtra2) {
        switch (tool) {
        case ids::kVolumeSelectTool:
            if (moved2) {
                RotateByDrag(point, previous);
                Cursor(kCursorRotate);
                Redraw();
            }
            return true;
        case ids::kCropTool: return dragBox();
        case ids::kWindowLevelTool: flags_ |= kWindowLevelTool; return false;
        case ids::kZoomTool: flags_ |= kZoomTool; return false;
        case ids::kPanTool:
            if (std::abs(dx) > 2 || std::abs(dy) > 2) {
                float x = 0, y = 0, z = 0;
                renderer_->GetTranslation(x, y, z);
                const RECT client = ClientRect();
                const float zoom = renderer_->GetZoom();
                const float cw = static_cast<float>(std::max(1L, static_cast<long>(client.right - client.left)));
                const float ch = static_cast<float>(std::max(1L, static_cast<long>(client.bottom - client.top)));
                // Turns pixels into a share of the client area at the present zoom: 50 pixels at
                // zoom 2 in a client 500 wide add 0.05.
                if (zoom != 0) x += dx / (zoom * cw), y += dy / (zoom * ch);
                renderer_->SetTranslation(x, y, 0);
                // The view counts its pan in pixels. It is kept in step with the renderer because
                // Update centres the volume when the view's pan is 0,0.
                if (view_) view_->SetPanX(view_->GetPanX() + dx), view_->SetPanY(view_->GetPanY() + dy);
                flags_ |= kPanned;
                Cursor(kCursorPan);
                Redraw();
            }
            return true;
        default: return false;
        }
    }
    if (held != 0 && held != (buttons & held)) return false;
    if (held == 0 && (dx != 0 || dy != 0) && VolumeViewEnv().toolEnabled &&
        VolumeViewEnv().toolEnabled(ids::kCropTool)) {
        const int handle = renderer_->HitTestCrop(render3d::Point3D{point.x, point.y}, 25);
        if (handle != -1) {
            Cursor(kCursorHandle);
            // Redraws when the pointer enters another handle and not on each move over the same
            // one; leaving the last handle is treated the same way below.
            if (handle != g_hoveredHandle) {
                g_hoveredHandle = handle;
                Redraw();
                return true;
            }
        } else if (g_hoveredHandle != -1) {
            g_hoveredHandle = -1;
            Redraw();
            return true;
        }
    }
    return false;
}

// Mixes turning and rolling by where the pointer is. In a 400 by 400 client at zoom 1, moving 10
// pixels right at the centre turns the volume 2 degrees about y. Moving 10 down at the middle of
// the right edge gives no turn about x but -2 about z.
void C3DPluginRenderer::RotateByDrag(POINT point, POINT previous) {
    const RECT client = ClientRect();
    const int w = client.right - client.left, h = client.bottom - client.top;
    // The shorter side sets the scale, so that nx and ny reach 1 at the same distance from the
    // centre. The lower bound of 1 prevents a division by zero in an empty client.
    const float s = static_cast<float>(std::max(1, std::min(w, h)));
    const int cx = (client.left + client.right) / 2, cy = (client.top + client.bottom) / 2;
    const float z = view_ && view_->GetZoom() > 0 ? view_->GetZoom() : 1.0f;
    const float nx = std::clamp(2.0f * static_cast<float>(point.x - cx) / (z * s), -1.0f, 1.0f);
    const float ny = std::clamp(2.0f * static_cast<float>(point.y - cy) / (z * s), -1.0f, 1.0f);
    const float dx = static_cast<float>(point.x - previous.x), dy = static_cast<float>(point.y - previous.y);
    renderer_->RotateX(-dy / 5 * (1 - std::fabs(nx)));
    renderer_->RotateY(dx / 5 * (1 - std::fabs(ny)));
    renderer_->RotateZ(-dy / 5 * nx);
    renderer_->RotateZ(dx / 5 * ny);
}

// ---- forwarding

void C3DPluginRenderer::SetOrientation(int orientation) {
    if (renderer_) renderer_->SetOrientation(orientation);
}
void C3DPluginRenderer::SetProjectionMode(int mode) {
    if (renderer_) renderer_->SetRenderMethod(mode);
}
void C3DPluginRenderer::SetRenderParameter(int parameter) {
    if (!renderer_) return;
    renderer_->SetRenderParameter(parameter);
    // Emptying the remembered rectangle makes the next Update see a new size, so it renews the
    // overlay and, for a full frame, renders twice.
    client_ = RECT{0, 0, 0, 0};
}
// While the renderer's state reports an editor type other than 0, PushWindowLevel holds the view
// at the last window sent.
void C3DPluginRenderer::ShowOpacityEditor() {
    if (!renderer_) return;
    renderer_->SetEditorType(1);
    renderer_->ShowEditor(0);
}
void C3DPluginRenderer::RotateX(double degrees) {
    if (renderer_) renderer_->RotateX(static_cast<float>(degrees));
}
void C3DPluginRenderer::RotateY(double degrees) {
    if (renderer_) renderer_->RotateY(static_cast<float>(degrees));
}
void C3DPluginRenderer::RotateZ(double degrees) {
    if (renderer_) renderer_->RotateZ(static_cast<float>(degrees));
}
// The pointer stays owned by this object and holds until the next Create or the destructor.
// Without a renderer it is null and state is left as it was.
render3d::Ckv3DManager* C3DPluginRenderer::GetRenderState(render3d::RenderViewState* state) {
    if (renderer_ && state) renderer_->GetViewState(*state);
    return renderer_.get();
}
render3d::Ckv3DManager* C3DPluginRenderer::SetRenderState(const render3d::RenderViewState* state) {
    if (renderer_ && state) renderer_->SetViewState(*state);
    return renderer_.get();
}
void C3DPluginRenderer::ResetBox() {
    if (renderer_) renderer_->ResetCrop();
}
// Without a renderer the list is left untouched and the count is 0.
int C3DPluginRenderer::GetPresetNames(std::vector<std::string>& names) {
    if (!renderer_) return 0;
    renderer_->GetPresetNames(names);
    return static_cast<int>(names.size());
}
void C3DPluginRenderer::SelectPreset(const std::string& name) {
    if (renderer_) renderer_->SelectPreset(name);
}
std::string C3DPluginRenderer::GetPresetName() {
    std::string name;
    if (renderer_) renderer_->GetPresetName(name);
    return name;
}
void C3DPluginRenderer::SetWindowClip(bool clip) {
    if (renderer_) renderer_->SetClipToWindow(clip ? 1 : 0);
}

}  // namespace korvia::viewer::volumeview
