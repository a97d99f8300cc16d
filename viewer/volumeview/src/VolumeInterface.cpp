/*
 * Connects a series view with a 3-D volume: it builds the volume from chosen images, draws it,
 * turns mouse and command input into changes, and keeps a derived MPR series in step with a
 * cutting plane. The work goes either to the plug-in's renderer_ or to the built-in pair of
 * context_ and volume_. On the built-in path, handlers store in level_ how much has to be redone
 * and call Paint; Draw acts on it and sets it back to kShowLast. The plane refers to the context
 * and the context to the volume, so they must be released in that order.
 */
#include "korvia/viewer/volumeview/VolumeInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/volumeview/VolumeOverlay.h"
#include "korvia/volume/ImagePainter.h"
#include "korvia/volume/OrientCube.h"

namespace korvia::viewer::volumeview {

// One environment shared by all volume views. Its hooks may be left empty, so each is tested
// before it is called.
VolumeViewEnvironment& VolumeViewEnv() {
    static VolumeViewEnvironment env;
    return env;
}

namespace {

// Loaded once by the constructor for Text(). The ids 59454 to 59456 are not among them, which is
// why CreateVolume fetches those with LoadText.
constexpr unsigned kTextIds[] = {59459, 59460, 59461, 59462, 59463, 59464, 59465, 59470, 59471, 59472, 59473,
                                 59474, 59475, 59477, 59513, 59514, 59515, 59522, 59523, 59516, 59517, 59518};

// Texts the table may lack.
const char* BuiltInText(unsigned id) {
    switch (id) {
    case 59454: return "The series type is not MR, CT or PT: no volume can be made from it.";
    case 59455: return "A volume needs at least 3 images.";
    case 59456: return "%s series cannot be displayed as a volume.";
    case 59459: return "Loading volume data...";
    case 59460: return "These images can only be displayed in 2-D: their image orientation (0020,0037) differs.";
    case 59461: return "The images have no pixel spacing (0028,0030).";
    case 59462: return "The images differ in pixel spacing.";
    case 59463: return "The images do not have square pixels.";
    case 59464: return "The volume cannot be loaded.";
    case 59465: return "An error has occurred while modifying the volume.";
    default: return "";
    }
}

// The viewer's own text wins; the built-in one fills in only when that is empty, and an id unknown
// to both gives an empty string.
std::string LoadText(unsigned id) {
    std::string text = ViewerText(id);
    return text.empty() ? BuiltInText(id) : text;
}

// Reads attributes that LoadAttributes must have filled in before. The orientation is left empty
// for the caller to set from JoinedLabels.
StackSlice SliceOf(const CImage& image) {
    StackSlice s;
    s.rows = image.rows, s.columns = image.columns;
    s.bitsAllocated = image.bitsAllocated, s.bitsStored = image.bitsStored;
    s.pixelRepresentation = image.pixelRepresentation;
    s.rowSpacing = image.rowSpacing, s.columnSpacing = image.columnSpacing;
    s.position = {image.imagePosition.x, image.imagePosition.y, image.imagePosition.z};
    s.rowDirection = {image.rowDirection.x, image.rowDirection.y, image.rowDirection.z};
    s.columnDirection = {image.columnDirection.x, image.columnDirection.y, image.columnDirection.z};
    s.gantryTilt = image.gantryTilt;
    s.slope = image.rescaleSlope, s.intercept = image.rescaleIntercept;
    return s;
}

// The joined string serves only for comparison: StackBuild refuses a stack in which it differs
// from the first slice's.
std::string JoinedLabels(CImage& image) {
    std::array<std::string, 4> labels;
    image.GetOrientationLabel(1, 1, 1, labels);
    return labels[0] + labels[1] + labels[2] + labels[3];
}

// The render thread's notices, handed to the user-interface thread.
class PostedNotice : public IkvNotifyWindow {
public:
    PostedNotice(std::weak_ptr<CkvVolumeInterface*> target, std::function<void(CkvVolumeInterface&, unsigned, std::intptr_t)> handle)
        : target_(std::move(target)), handle_(std::move(handle)) {}
    // Without a post hook the notice is dropped. The posted function carries its own copies of
    // target and handler, so it does not depend on this object still being there when it runs.
    void PostMessage(unsigned message, std::uintptr_t, std::intptr_t lParam) override {
        if (!VolumeViewEnv().post) return;
        VolumeViewEnv().post([target = target_, handle = handle_, message, lParam] {
            // Two tests are needed: lock() fails once the interface is gone, and the pointer
            // inside is null as soon as its destructor has begun.
            if (auto alive = target.lock(); alive && *alive) handle(**alive, message, lParam);
        });
    }

private:
    std::weak_ptr<CkvVolumeInterface*> target_;
    std::function<void(CkvVolumeInterface&, unsigned, std::intptr_t)> handle_;
};

}  // namespace

CkvVolumeInterface::CkvVolumeInterface() : alive_(std::make_shared<CkvVolumeInterface*>(this)) {
    for (unsigned id : kTextIds) texts_[id] = LoadText(id);
    // Asked once, here; the answer holds for the life of this object.
    pluginUsable_ = VolumeViewEnv().pluginReady && VolumeViewEnv().pluginReady() ? 1 : 0;
    notify_ = std::make_unique<PostedNotice>(alive_, [](CkvVolumeInterface& self, unsigned message, std::intptr_t lParam) {
        // A notice may arrive when there is no context to show, and is then ignored.
        if (!self.context_) return;
        if (message == kvProjectionReadyMessage) {
            self.level_ = kShowLast;
            self.Paint();
        } else if (message == kvProjectionProgressMessage) {
            // the progress is shown on the next quick draw; nothing to paint in between
            self.lastProgress_ = static_cast<int>(lParam);
        }
    });
}

CkvVolumeInterface::~CkvVolumeInterface() {
    *alive_ = nullptr;
    // By now alive_ holds null, so notices still queued do nothing. The render thread is stopped
    // before the plane, the context and the volume are freed, since it works on them.
    renderer_.reset();
    reference_.reset();
    if (context_) {
        context_->KillRenderThread(1);
        context_->m_mprPlane = nullptr;
    }
    plane_.reset();
    context_.reset();
    volume_.reset();
}

std::string CkvVolumeInterface::Text(unsigned id) const {
    auto it = texts_.find(id);
    return it == texts_.end() ? std::string() : it->second;
}

void CkvVolumeInterface::Message(const std::string& text, const std::string& caption, int icon) const {
    if (VolumeViewEnv().message) VolumeViewEnv().message(text, caption, icon);
}

// The count goes up even when there is no view to redraw.
void CkvVolumeInterface::Paint() {
    ++paints_;
    if (!view_) return;
    view_->MarkDirty();
    view_->UpdateView();
}

void CkvVolumeInterface::SetView(view::SeriesView* view) {
    view_ = view;
    if (renderer_) renderer_->SetView(view);
}

// The series argument is not used; the volume is made from the series the view shows.
bool CkvVolumeInterface::Load(CSeriesNode*, int renderMode) { return view_ && CreateVolume(*view_, renderMode); }

// Returns true only when a volume is ready, either in the plug-in's renderer or as volume_ and
// context_. Each refusal below leaves before those two are replaced, so a cancelled or failed
// build does not touch them.
bool CkvVolumeInterface::CreateVolume(view::SeriesView& view, int mode) {
    view_ = &view;
    CImage* current = view.GetCurrentImage();
    if (!current) return false;
    if (current->modality != "MR" && current->modality != "CT" && current->modality != "PT") {
        Message(LoadText(59454), "Korvia", 0x30);
        return false;
    }
    if (view.GetImageCount() < 3) {
        Message(LoadText(59455), "Korvia", 0x30);
        return false;
    }
    // Mode 4 takes the built-in path even where the plug-in is usable.
    if (pluginUsable_ && mode != 4) {
        // the plug-in's renderer builds and draws the volume; a failed build leaves none
        series_ = view.GetSeries();
        renderer_ = std::make_unique<C3DPluginRenderer>();
        if (renderer_->BuildVolume(&view)) return true;
        renderer_.reset();
        return false;
    }
    selected_.clear();
    series_ = view.GetSeries();
    CImage* first = view.GetImage(0);
    // This test stands after the plug-in branch and so applies to the built-in path only.
    if (first && (first->seriesDescription == "SCOUT" || first->seriesDescription == "SCRAPBOOK")) {
        char text[512];
        std::string upper = first->seriesDescription;
        std::snprintf(text, sizeof text, LoadText(59456).c_str(), upper.c_str());
        Message(text, "Korvia", 0x30);
        return false;
    }
    std::vector<CImage*> images;
    for (int i = 0; i < view.GetImageCount(); ++i) {
        CImage* image = view.GetImage(i);
        if (!image) continue;
        std::array<std::string, 4> labels;
        // The attributes have to be loaded before the labels and the plane name are read. Whatever
        // is neither Ax nor Sag counts as Cor.
        image->LoadAttributes();
        image->GetOrientationLabel(1, 1, 1, labels);
        if (image->planeName != "Ax" && image->planeName != "Sag") image->planeName = "Cor";
        images.push_back(image);
    }

    // The chooser gets the images first and the memory limit second; only then does the hook let
    // the choice be made. Without a hook, or when it returns false, no volume is built and no
    // message is shown.
    SliceChooser chooser(false);
    chooser.Build(images, current, false);
    chooser.Update(VolumeViewEnv().availableMemory ? VolumeViewEnv().availableMemory() : AvailableMemoryBytes());
    if (!VolumeViewEnv().chooseSlices || !VolumeViewEnv().chooseSlices(view, chooser)) return false;
    selected_ = chooser.Chosen();
    // Tested again, because null images were skipped and the choice may have left out more.
    if (selected_.size() < 3) {
        Message(LoadText(59455), "Korvia", 0x30);
        return false;
    }
    selected_.front()->LoadAttributes();
    // A copy of its own, kept for the overlay texts, the default window and CopyCurrentImage.
    reference_ = std::make_unique<CImage>(*selected_.front());
    spacing_ = chooser.InterpolationSpacing();
    acceptGaps_ = chooser.CheckOk().gapSlice ? 1 : 0;

    // Filled in the order of selected_, so that index i means the same image here, in sources and
    // in loadedHere.
    std::vector<StackSlice> slices;
    for (CImage* image : selected_) {
        image->LoadAttributes();
        StackSlice s = SliceOf(*image);
        s.orientation = JoinedLabels(*image);
        slices.push_back(std::move(s));
    }
    // Pixels are read on the build thread under each image's lock. An image that had none loads
    // them for the volume only: once its slice is in the volume it lets them go, so that the
    // series is not held twice, and afterwards it is reset to load afresh from its source.
    std::vector<CImage*> sources = selected_;
    // One flag per image, set when the loader had to load it. Both callbacks and this function
    // share the flags, as they are read again after the build.
    auto loadedHere = std::make_shared<std::vector<unsigned char>>(sources.size(), 0);
    StackBuild build(
        std::move(slices),
        [sources, loadedHere](std::size_t i) -> const std::uint16_t* {
            CImage* image = sources[i];
            std::lock_guard lock(image->GetPixelLock());
            if (!CImage::GetPixelData(image)) {
                if (image->LoadImage(0, 1, 0, 1) != 1) return nullptr;
                (*loadedHere)[i] = 1;
            }
            return reinterpret_cast<const std::uint16_t*>(CImage::GetPixelData(image));
        },
        spacing_,
        [sources, loadedHere](std::size_t i) {
            // an image someone else holds meanwhile keeps its pixels
            if ((*loadedHere)[i] && !sources[i]->UnloadImage()) (*loadedHere)[i] = 0;
        });
    bool finished;
    // The hook may run the build on its own thread and returns false when the wait was given up.
    // Without it the build runs right here, and the Join below has nothing to wait for.
    if (VolumeViewEnv().runBuild) {
        finished = VolumeViewEnv().runBuild(build);
    } else {
        build.Run();
        finished = true;
    }
    if (!finished) build.Cancel();
    // The build thread writes loadedHere and the result, so neither may be read before it has
    // ended.
    build.Join();
    // The images' own unloading freed what they loaded, so they go back as plainly loaded ones.
    std::vector<CImage*> shared;
    for (std::size_t i = 0; i < sources.size(); ++i)
        if ((*loadedHere)[i]) shared.push_back(sources[i]);
    if (!shared.empty()) CImage::LoadImages(shared);
    if (!build.Succeeded()) {
        const BuildFailure& f = build.Failure();
        // A cancelled build stays silent.
        if (!f.cancelled && finished) {
            // A failed modification can show two messages: first the volume's own text, then the
            // general one. With a text id of 0 the failure's own text is the only one.
            if (f.textId == kTextModifyFailed && !f.text.empty()) Message(f.text, f.caption, 0x10);
            const std::string text = f.textId == 0 ? f.text : f.textId == kTextModifyFailed ? Text(f.textId) : Text(f.textId);
            if (!text.empty() && !(f.textId == kTextCannotLoad && f.caption.empty())) Message(text, f.caption, 0x10);
        }
        return false;
    }
    // Ownership passes from the build to this object. The context refers to this very volume, so
    // the two are always taken together.
    volume_ = build.TakeVolume();
    context_ = build.TakeContext();
    centre_ = build.Centre();
    // The numbering differs: mode 0 of this class is mode 1 of the context, as in SetMIPMode.
    context_->SetMIPMode(1);
    mipMode_ = 0;
    level_ = kRecompute;
    return true;
}

// ---- drawing

void CkvVolumeInterface::StartBackgroundRender() {
    // The finished picture is announced through the post hook, so without one no background render
    // is started.
    if (VolumeViewEnv().post) context_->RenderInBackground(notify_.get());
}

void CkvVolumeInterface::DrawText(CDC& dc, const RECT& rect) {
    if (renderer_) return;  // the renderer lays its own overlay over the frame
    if (!context_ || (view_ && view_->GetOverlayLevel() == 0)) return;
    // Drawn twice, black and one pixel down and right, then white on top, so that it can be read
    // on bright and dark ground.
    RECT shadow{rect.left + 1, rect.top + 1, rect.right + 1, rect.bottom + 1};
    DrawTextOverlay(dc, shadow, RGBColour(0, 0, 0));
    DrawTextOverlay(dc, rect, RGBColour(255, 255, 255));
}

// Brings the context up to date with the view, picks how much to compute from level_, and copies
// the picture into the buffer. The settings come first because each change among them may raise
// level_, which the drag test and the switch then use.
void CkvVolumeInterface::Draw(view::BackBuffer& buffer, const RECT& rect) {
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (w <= 0 || h <= 0 || !buffer.HasBitmap()) return;
    if (pluginUsable_ && renderer_) {
        renderer_->SetWindowClip(windowClip_ != 0);
        // SetRenderParameter chooses between these two; DrawPicture uses it to get the frame into
        // a buffer of its own.
        if (drawIntoBuffer_) renderer_->DrawToBuffer(buffer, rect);
        else renderer_->Update(false, &buffer, &rect);
        return;
    }
    auto blit = [&](const CkvImagePainter& p) {
        for (int y = 0; y < h; ++y) {
            const int by = rect.top + y;
            if (by < 0 || by >= buffer.height) continue;
            unsigned char* row = buffer.bits.data() + static_cast<std::size_t>(buffer.height - 1 - by) * (buffer.width * buffer.bitsPerPixel / 8);
            for (int x = 0; x < w; ++x) {
                const int bx = rect.left + x;
                if (bx < 0 || bx >= buffer.width) continue;
                const std::uint32_t v = p.Pixel(x, y);
                // A 32-bit buffer takes the whole pixel, any other depth just its second-lowest
                // byte.
                if (buffer.bitsPerPixel == 32) std::memcpy(row + bx * 4, &v, 4);
                else row[bx] = static_cast<unsigned char>(v >> 8 & 0xFF);
            }
        }
    };
    if (!context_ || !volume_) {
        blit(CkvImagePainter(w, h, 0));
        return;
    }
    view::SeriesView* v = view_;
    const POINT pan{v ? v->GetPanX() : 0, v ? v->GetPanY() : 0};
    const CkvRect target{pan.x, pan.y, pan.x + w, pan.y + h};
    // The view's pan is applied by moving the context's rectangle, not the picture, so a pan alone
    // needs no new projection.
    if (!(context_->GetRect() == target)) context_->SetRect(target);
    if (pan.x != lastPan_.x || pan.y != lastPan_.y) lastPan_ = pan, level_ = std::max(level_, static_cast<int>(kShowLast));

    context_->SetSuperBlackMode(1);
    context_->m_drawCropBox = 1;
    context_->SetRotateMode(rotateDrag_);
    context_->SetWindowLevelMode(wlDrag_);
    const float zoom = v ? v->GetZoom() : 1.0f;
    if (zoom > 0 && context_->GetZoom() != zoom) {
        context_->SetZoom(zoom);
        if (level_ == kShowLast) level_ = kShowLast;
    }
    const int crop = VolumeViewEnv().cropOn && VolumeViewEnv().cropOn() ? 1 : 0;
    if (crop != context_->GetCropMode()) {
        // Switching the crop mode costs a new projection only when the context reports that
        // something is cropped.
        context_->SetCropMode(crop);
        if (context_->IsCropped()) level_ = kRecompute;
    }
    const int invert = v && v->IsInverted() ? 1 : 0;
    // This setting and the next two are compared before they are set; otherwise each draw would
    // ask for a new projection.
    if (invert != context_->GetInvert()) context_->SetInvert(invert), level_ = kRecompute;
    const int stereo = VolumeViewEnv().stereoOn && VolumeViewEnv().stereoOn() ? 1 : 0;
    if (stereo != context_->GetStereoMode()) context_->SetStereoMode(stereo), level_ = kRecompute;
    if (windowClip_ != context_->m_aboveWindowBlack) context_->m_aboveWindowBlack = windowClip_, level_ = kRecompute;

    int width = static_cast<int>(v ? v->GetWindowWidth() : 0), centre = static_cast<int>(v ? v->GetWindowCenter() : 0);
    // A width of 0 or less means that none is set. The reference image's window comes next, then
    // 2000 with centre 0. A view without a window and a reference of 400/40 thus give 400/40.
    if (width <= 0 && reference_) {
        width = static_cast<int>(reference_->windowWidth), centre = static_cast<int>(reference_->windowCentre);
    }
    if (width <= 0) width = 2000, centre = 0;
    // Has to be compared before SetWindowLevel, while the context still holds the previous values.
    if (width != context_->m_windowWidth || centre != context_->m_windowLevel) level_ = kRecompute;
    context_->SetWindowLevel(width, centre);
    // Comes after all the tests above so that a drag always gets the quick preview, whatever else
    // changed.
    if (wlDrag_ || rotateDrag_) level_ = kQuickPreview;
    // A background render begun with the old settings is stopped before the picture is made anew.
    if (level_ == kShowCropChanges || level_ == kRestartRender || level_ == kRecompute) context_->KillRenderThread(1);
    // With a post hook the full render goes to the background and its notice brings the next draw.
    // Without one, level_ stays as it is and the switch projects at once.
    if ((level_ == kStartFullRender || level_ == kRestartRender) && VolumeViewEnv().post) {
        StartBackgroundRender();
        level_ = kShowLast;
        // until the render is done the tile keeps the last picture
    }

    CkvImagePainter picture(w, h, 0);
    // Kept apart because level_ is reset at the end, while the steps after the switch still need
    // to know what was drawn.
    const int drawn = level_;
    switch (level_) {
    case kShowLast:
    case kShowCropChanges: context_->Display(&picture, 1, 1); break;
    case kQuickPreview:
        context_->DisplayProjection(&picture, firstDisplay_ ? 2 : 0, quality_, 1);
        firstDisplay_ = 0;
        break;
    case kRecompute: context_->DisplayProjection(&picture, 2, quality_, 1); break;
    default: context_->DisplayProjection(&picture, 1, quality_, 1); break;
    }
    // The orientation cube in the lower right, shadowed.
    CkvRect box{std::max(w - 100, w * 4 / 5), std::max(h - 100, h * 4 / 5), w, h};
    // The box is at most 100 pixels and at most a fifth of the tile on each side: a tile of 800 by
    // 600 gives left 700 and top 500, one of 300 by 300 gives 240 and 240.
    CkvOrientCube cube(context_->m_orientationVectors[0], context_->m_orientationVectors[1]);
    float m[3][3];
    context_->GetTMatrix(m);
    cube.SetRotationMatrix(m);
    cube.m_lineColor = 0x00000000;
    cube.DrawCube(&picture, CkvRect{box.left + 1, box.top + 1, box.right + 1, box.bottom + 1});
    // Called for its effect: the shadow's letters are dropped, so that the list read below holds
    // only those of the white cube.
    picture.TakeTexts();  // the letters are shadowed by the text overlay's own means
    cube.m_lineColor = 0x00FFFFFF;
    cube.DrawCube(&picture, box);
    cubeLetters_.clear();
    // The letters are kept in buffer coordinates, hence the offset by rect. DrawTextOverlay paints
    // them later, so Draw has to run before DrawText for them to match the cube.
    for (CkvImagePainter::Text& t : picture.TakeTexts())
        cubeLetters_.push_back({t.text, RECT{rect.left + t.box.left, rect.top + t.box.top, rect.left + t.box.right, rect.top + t.box.bottom}});
    blit(picture);
    if (plane_ && mprImage_ && (drawn == kQuickPreview || drawn == kRefreshMpr || drawn == kRecompute)) RefreshMpr(drawn);

    // The picture just shown was not of full quality, so the full one follows, in the background
    // if a notice can come back, otherwise at once.
    if (drawn == kRecompute && !context_->m_fullQuality) {
        if (VolumeViewEnv().post) {
            StartBackgroundRender();
        } else {
            // no thread to hand the notice back: the full picture now
            CkvImagePainter full(w, h, 0);
            context_->DisplayProjection(&full, 1, quality_, 1);
            cube.DrawCube(&full, box);
            blit(full);
        }
        pendingUp_ = false;
    }
    level_ = kShowLast;
}

// Runs twice for each frame, once for the shadow and once for the text itself. It leaves the
// device context with the font and colour it found.
void CkvVolumeInterface::DrawTextOverlay(CDC& dc, const RECT& rect, COLORREF colour) {
    if (!context_ || !reference_) return;
    RECT r{rect.left + 5, rect.top + 5, rect.right - 5, rect.bottom - 5};
    const int factor = VolumeViewEnv().overlayTextFactor;
    FontSpec font;
    // The size is never below 10 tenths, that is one point, however small the tile.
    font.tenthsOfPoint = std::max(10, VolumeOverlayFontSize(r.right - r.left, r.bottom - r.top, factor));
    font.face = VolumeViewEnv().overlayFontFace;
    font.forScreen = true;
    const FontSpec previous = dc.SelectFont(font);
    const COLORREF previousColour = dc.SetTextColor(colour);
    VolumeOverlayFacts facts;
    const double voxel = volume_ ? volume_->m_pixelSpacing : 1.0;
    // The extent of the cropped box, not of the whole volume: 200 voxels at 0.5 give 100.
    for (int k = 0; k < 3; ++k) facts.size[k] = (context_->m_cropMax[k] - context_->m_cropMin[k]) * voxel;
    facts.fullResolution = context_->m_fullQuality != 0;
    facts.mip = context_->GetMIPMode() != 0;
    CStudyNode* study = series_ ? series_->GetParent() : nullptr;
    facts.seriesCount = study ? study->GetSeriesCount() : 1;
    facts.zoom = view_ ? view_->GetZoom() : 1.0;
    facts.windowWidth = context_->m_windowWidth;
    facts.windowLevel = context_->m_windowLevel;
    const VolumeOverlayTexts t = MakeVolumeOverlayTexts(*reference_, facts);
    RECT top = r;
    dc.DrawText(t.topLeft, top, DT_LEFT | DT_NOPREFIX);
    top = r;
    dc.DrawText(t.topRight, top, DT_RIGHT | DT_NOPREFIX);
    if (!t.bottomLeft.empty()) {
        // The text is measured first because drawing starts at the top: with a bottom edge of 595
        // and a height of 60 it starts at 535 and ends on the edge.
        RECT measure{r.left, 0, r.right, 0};
        const int height = dc.DrawText(t.bottomLeft, measure, DT_LEFT | DT_CALCRECT | DT_NOPREFIX);
        RECT bottom{r.left, r.bottom - height, r.right, r.bottom};
        dc.DrawText(t.bottomLeft, bottom, DT_LEFT | DT_NOPREFIX);
    }
    // the orientation cube's letters, shadowed, in a small font of their own
    FontSpec small = font;
    small.tenthsOfPoint = 80;
    dc.SelectFont(small);
    for (const CubeLetter& l : cubeLetters_) {
        const int cx = (l.box.left + l.box.right) / 2, cy = (l.box.top + l.box.bottom) / 2;
        // Each letter is centred in a strip 40 pixels wide around the middle of its box.
        RECT measure{cx - 20, 0, cx + 20, 0};
        const int height = dc.DrawText(l.text, measure, DT_CENTER | DT_CALCRECT | DT_NOPREFIX);
        // The black copy, one pixel off, goes first so that the letter lies over it. These
        // positions come from the stored boxes, not from rect, so the second pass covers the first
        // exactly.
        for (const int shift : {1, 0}) {
            RECT at{cx - 20 + shift, cy - height / 2 + shift, cx + 20 + shift, cy + height - height / 2 + shift};
            dc.SetTextColor(shift ? 0 : colour);
            dc.DrawText(l.text, at, DT_CENTER | DT_NOPREFIX);
        }
    }
    dc.SetTextColor(previousColour);
    dc.SelectFont(previous);
}

// ---- commands

void CkvVolumeInterface::SetOrientation(int orientation) {
    if (renderer_) {
        renderer_->SetOrientation(orientation);
        Paint();
        return;
    }
    if (!context_) return;
    context_->SetOrientation(orientation);
    level_ = kRecompute;
    Paint();
}

// The renderer knows two projections: modes 0 and 1 give its 0, modes 2 and 3 its 1, and other
// values are only remembered. The built-in context accepts just 0 and 4; for the rest it returns 0
// and changes nothing. Nothing is painted here.
int CkvVolumeInterface::SetMIPMode(int mode) {
    if (renderer_) {
        if (mode >= 0 && mode <= 3) renderer_->SetProjectionMode(mode <= 1 ? 0 : 1);
        mipMode_ = mode;
        return 1;
    }
    if (!context_) {
        // With no volume yet the mode is merely stored.
        mipMode_ = mode;
        return 1;
    }
    if (mode == 0) context_->SetMIPMode(1);
    else if (mode == 4) context_->SetMIPMode(0);
    else return 0;
    mipMode_ = mode;
    return 1;
}

// The three rotation methods do not paint, so several turns can be joined in one redraw by the
// caller.
void CkvVolumeInterface::SetXRotation(int degrees) {
    rotationReset_ = 1;  // a turn by hand: the next cine sweep starts from here
    if (renderer_) renderer_->RotateX(degrees);
    else if (context_) context_->SetXRotation(degrees);
}
void CkvVolumeInterface::SetYRotation(int degrees) {
    rotationReset_ = 1;
    if (renderer_) renderer_->RotateY(degrees);
    else if (context_) context_->SetYRotation(degrees);
}
void CkvVolumeInterface::SetZRotation(int degrees) {
    rotationReset_ = 1;
    // the renderer turns the other way about the viewing axis
    if (renderer_) renderer_->RotateZ(-degrees);
    else if (context_) context_->SetZRotation(degrees);
}

void CkvVolumeInterface::ApplyRendererPreset(const std::string& name) {
    if (!renderer_) return;
    renderer_->SelectPreset(name);
    Paint();
}

// Returns the former value so that the caller can put it back, as DrawPicture does. Without a
// renderer nothing is changed and the result is 0.
int CkvVolumeInterface::SetRenderParameter(int value) {
    if (!renderer_) return 0;
    const int previous = drawIntoBuffer_;
    drawIntoBuffer_ = value;
    renderer_->SetRenderParameter(value);
    return previous;
}

// Renders one frame through the ordinary Draw into a private 32-bit buffer and moves its bytes out
// to the caller. It works only with the plug-in's renderer; otherwise bits is left alone.
bool CkvVolumeInterface::DrawPicture(std::vector<unsigned char>& bits, int width, int height) {
    if (!pluginUsable_ || !renderer_ || width <= 0 || height <= 0) return false;
    view::BackBuffer buffer;
    buffer.bitsPerPixel = 32;
    buffer.width = width, buffer.height = height;
    buffer.header.biWidth = width, buffer.header.biHeight = height, buffer.header.biBitCount = 32;
    buffer.bits.assign(static_cast<std::size_t>(width) * height * 4, 0);
    // Makes Draw take the DrawToBuffer branch; the former value is put back right after the frame.
    const int previous = SetRenderParameter(1);
    SetRenderOption(0);
    Draw(buffer, RECT{0, 0, width, height});
    SetRenderParameter(previous);
    SetRenderOption(1);
    bits = std::move(buffer.bits);
    return true;
}

void CkvVolumeInterface::SetRenderOption(int on) {
    frameDrawing_ = on;
    if (renderer_) renderer_->SetDrawFrame(on);
}

void CkvVolumeInterface::ShowOpacityEditor() {
    if (!renderer_) return;
    renderer_->ShowOpacityEditor();
    Paint();
}

void CkvVolumeInterface::ResetCropBox() {
    if (renderer_) return renderer_->ResetBox();
    if (!context_) return;
    // The crop limits go back to the limits of the whole box. Neither level_ nor the screen is
    // touched here.
    for (int k = 0; k < 3; ++k) {
        context_->m_cropMax[k] = context_->m_boxMax[k];
        context_->m_cropMin[k] = context_->m_boxMin[k];
    }
}

// One tick of the cine. The sweep is shared, so it moves on even when this object has only the
// built-in projection, which does not turn with it.
void CkvVolumeInterface::Update(bool redraw, const CineBar& bar) {
    if (!context_ && !renderer_) return;
    // the renderer's viewing state when the sweep began, shared like the sweep itself
    static render3d::RenderViewState sweepStart;
    CineState& cine = SharedCine();
    // The starting state has to be taken before Advance, since the branch below may return to it
    // in this same tick.
    if (rotationReset_ && renderer_) renderer_->GetRenderState(&sweepStart);
    const CineState::Step step = cine.Advance(bar, rotationReset_);
    // Only the plug-in renderer turns with the cine; the built-in projection keeps its place.
    if (!renderer_) return;
    if (step.axesChanged) {
        // new axes or a stop: back to where the sweep began. The sweep keeps the direction it
        // started in (the first tick always finds new axes, so "forward" here would lose a
        // reversed start).
        renderer_->SetRenderState(&sweepStart);
        cine.angle = 0;
        cine.reversed = bar.mode == 2;
    } else {
        // The axes are independent: with two of them on, both turns happen in one tick.
        if (bar.aboutX) renderer_->RotateX(step.applied);
        if (bar.aboutY) renderer_->RotateY(step.applied);
        if (bar.aboutZ) renderer_->RotateZ(step.applied);
    }
    if (redraw) Paint();
}

// ---- mouse

bool CkvVolumeInterface::OnMouse(const view::VolumeMouse& m) {
    if (renderer_) {
        // Dragging with this tool turns the volume by hand, so the cine must take a new starting
        // state at its next tick.
        if (m.tool == ids::kVolumeSelectTool && m.kind == view::VolumeMouse::kMove) rotationReset_ = 1;
        return renderer_->OnMouse(m);
    }
    if (!context_ || !volume_) return false;
    switch (m.kind) {
    case view::VolumeMouse::kDown: ButtonDown(m.tool, m.flags, m.x, m.y); return true;
    case view::VolumeMouse::kUp: ButtonUp(m.tool, m.flags, m.x, m.y); return true;
    case view::VolumeMouse::kMove: {
        // the button's tool: right before left
        int tool = -1;
        if (view_ && m.tool >= 0) tool = m.tool;
        return MouseMove(m.flags, m.x, m.y, tool) != 0;
    }
    case view::VolumeMouse::kWheel:
        if (!plane_) return false;
        // Whole-number division: a wheel delta of 120 moves the plane by 3, and anything under 40
        // does not move it at all.
        plane_->OffsetPlane(static_cast<float>(m.wheelDelta / 40));
        level_ = kRecompute;
        Paint();
        return true;
    }
    return false;
}

void CkvVolumeInterface::ButtonDown(int tool, unsigned flags, int x, int y) {
    if (flags == 5) return;
    down_ = last_ = POINT{x, y};
    if (view_ && !view_->IsSelected()) view_->SetSelected(true);
    // With cropping on, a crop line under the pointer wins over the current tool. The return keeps
    // the tool's own drag from starting as well.
    if (context_->GetCropMode() && context_->IsOverCropLine(CkvPoint{x - (view_ ? 0 : 0), y}, 5)) {
        cropDrag_ = 1;
        level_ = kShowCropChanges;
        Paint();
        return;
    }
    switch (tool) {
    // The drag flags set here steer MouseMove until ButtonUp clears them. Draw reads this one and
    // rotateDrag_ too, and holds to the quick preview while either is set.
    case ids::kWindowLevelTool: wlDrag_ = 1, dragState_ = 2; break;
    case ids::kZoomTool: zoomDrag_ = 1; break;
    case ids::kVolumeSelectTool: rotateDrag_ = 1, dragState_ = 2; break;
    case ids::kCropTool:
        // Reached with a hit only while the crop mode is off, because the test above has taken the
        // other case.
        if (context_->IsOverCropLine(CkvPoint{x, y}, 5)) cropDrag_ = 1, level_ = kShowCropChanges, Paint();
        break;
    default: break;
    }
}

// The cases are tried in a fixed order: turning the plane, turning the volume, cropping, window,
// zoom, and last the hover over the plane. 1 means that the move was used up, 0 that others may
// use it.
int CkvVolumeInterface::MouseMove(unsigned flags, int x, int y, int) {
    if (flags == 5) return 0;
    const int dx = x - last_.x, dy = y - last_.y;
    last_ = POINT{x, y};
    // A rotation begun over the plane turns the plane and leaves the volume where it is.
    if (mprHover_ && rotateDrag_ && plane_) {
        plane_->RotatePlaneX(dy / 5);
        plane_->RotatePlaneY(dx / 5);
        quality_ = 1, level_ = kQuickPreview;
        Paint();
        return 1;
    }
    if (rotateDrag_) {
        // The reference point is put back, so two moves of 2 pixels are not lost: the second one
        // sees 4 and turns the volume.
        if (std::abs(dx) < 3 && std::abs(dy) < 3) {
            last_ = POINT{x - dx, y - dy};  // small moves add up
            return 1;
        }
        RotateByDrag(x, y, dx, dy);
        quality_ = 1, level_ = kQuickPreview;
        Paint();
        return 1;
    }
    if (cropDrag_) {
        if (dx || dy) {
            const float zoom = view_ ? view_->GetZoom() : 1.0f;
            // Screen pixels are divided by the zoom so that the crop plane keeps up with the
            // pointer: 10 pixels at zoom 2 move it by 5.
            context_->MoveCropPlane(static_cast<int>(dx / zoom), static_cast<int>(dy / zoom));
            quality_ = 1, level_ = kShowCropChanges;
            Paint();
        }
        return 1;
    }
    if (wlDrag_ && view_ && (dx || dy)) {
        view_->ChangeWindowLevel(dx, dy, false);
        level_ = kQuickPreview;
        Paint();
        return 1;
    }
    if (zoomDrag_ && view_ && dy) {
        view_->ZoomBy(dy);
        // No new projection during the drag; that follows in ButtonUp.
        level_ = kShowLast;
        Paint();
        return 1;
    }
    if (plane_) {
        const int on = plane_->IsOverMPRPlane(CkvPoint{x, y});
        // Repaints only when the pointer enters or leaves the plane, not on each move over it.
        if (on && !mprHover_) {
            mprHover_ = 1;
            plane_->m_outlineColor = 0x0080FFFF;
            plane_->m_outlineWidth = 2;
            level_ = kShowLast;
            Paint();
        } else if (!on && mprHover_) {
            mprHover_ = 0;
            plane_->m_outlineColor = 0x0000FFFF;
            plane_->m_outlineWidth = 1;
            level_ = kShowLast;
            Paint();
        }
    }
    return 0;
}

void CkvVolumeInterface::ButtonUp(int tool, unsigned flags, int x, int y) {
    if (flags == 5) return;
    last_ = POINT{x, y};
    // A crop drag ends first, whatever the tool, since it may have begun under any of them.
    if (cropDrag_) {
        level_ = kRecompute, quality_ = 1, cropDrag_ = 0, dragState_ = 1, hoveredCropLine_ = -1, cropHover_ = 0;
        pendingUp_ = true;
        // With flags of 4 the paint is left out, but level_ stays at kRecompute, so the next draw
        // still does the work.
        if (flags != 4) Paint();
        return;
    }
    switch (tool) {
    case ids::kPanTool:
        if (mprHover_) level_ = kRecompute, quality_ = 1, Paint();
        break;
    case ids::kWindowLevelTool:
        dragState_ = 1;
        if (wlDrag_) {
            // Has to be cleared before Paint, because Draw forces the quick preview as long as it
            // is set.
            wlDrag_ = 0;
            level_ = kRecompute;
            if (view_) view_->EndWindowLevelDrag();
        }
        Paint();
        break;
    case ids::kZoomTool:
        dragState_ = 1;
        if (zoomDrag_) zoomDrag_ = 0, level_ = kRecompute, quality_ = 1;
        Paint();
        break;
    case ids::kVolumeSelectTool:
        if (rotateDrag_) {
            rotateDrag_ = 0;
            if (flags != 4) {
                level_ = kRecompute;
                // The MPR images follow the new position only now, not during the drag.
                if (mprSeries_) UpdateMPRSeries(mprSeries_);
                Paint();
            }
        }
        dragState_ = 1;
        break;
    default:
        // a drag that began under another tool still ends
        if (wlDrag_ || rotateDrag_ || zoomDrag_) {
            wlDrag_ = rotateDrag_ = zoomDrag_ = 0;
            level_ = kRecompute;
            Paint();
        }
        break;
    }
}

// Splits a drag by where the pointer is: near the middle it turns about X and Y, towards the edges
// more and more about Z. In a 500 by 500 tile at zoom 1, dragging up by 10 at the centre gives u =
// 0 and 2 degrees about X; at the right edge u is 1 and the same drag gives 0 about X and 2 about
// Z.
void CkvVolumeInterface::RotateByDrag(int x, int y, int dx, int dy) {
    rotationReset_ = 1;
    const CkvRect& r = context_->GetRect();
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    // At least 1, so that an empty rectangle does not lead to a division by zero.
    const double size = std::max(1, std::min(r.Width(), r.Height()));
    const double zoom = view_ ? view_->GetZoom() : 1.0;
    const double u = std::clamp(2 * (x - cx) / (zoom * size), -1.0, 1.0);
    const double v = std::clamp(2 * (y - cy) / (zoom * size), -1.0, 1.0);
    const int a = -dy / 5, b = -dx / 5, c = dx / 5;
    context_->SetXRotation(static_cast<int>(a * (1 - std::fabs(u)) + 0.5));
    context_->SetYRotation(static_cast<int>(b * (1 - std::fabs(v)) + 0.5));
    context_->SetZRotation(static_cast<int>(c * v + 0.5));
    context_->SetZRotation(static_cast<int>(a * u + 0.5));
}

// ---- MPR

void CkvVolumeInterface::VolumeToPatient(float v[3], bool point) const {
    if (!context_) return;
    CkvPatientFrame frame;
    for (int k = 0; k < 3; ++k) {
        frame.row[k] = context_->m_orientationVectors[0][k];
        frame.column[k] = context_->m_orientationVectors[1][k];
        frame.normal[k] = context_->m_orientationVectors[2][k];
        frame.centre[k] = centre_[static_cast<std::size_t>(k)];
    }
    frame.voxelSize = volume_ ? volume_->m_pixelSpacing : 1.0;
    frame.VolumeToPatient(v, point);
}

// Writes the plane's present place into the image. Each vector is first turned by the volume's
// current rotation and then taken into patient coordinates; the other order would apply the
// rotation about the wrong axes. The caller must have a context and have set the stack position.
void CkvVolumeInterface::SetImageGeometry(CImage& image, CkvVolumeMPR& plane) const {
    float t[3][3], m[3][3];
    context_->GetTMatrix(t);
    kvStackMatrix(t, m);
    float position[3], row[3], column[3];
    plane.GetPatientPosition(position);
    plane.GetOrientationVectors(row, column);
    kvRowTimes(position, m, position);
    VolumeToPatient(position, true);
    kvRowTimes(column, m, column);
    VolumeToPatient(column, false);
    kvRowTimes(row, m, row);
    VolumeToPatient(row, false);
    image.imagePosition = CVector{position[0], position[1], position[2]};
    image.rowDirection = CVector{row[0], row[1], row[2]};
    image.columnDirection = CVector{column[0], column[1], column[2]};
}

namespace {

// The MPR images begin as copies of other images, so values that describe the original acquisition
// are cleared or replaced.
void MarkDerived(CImage& image, double voxel, double separation) {
    image.imageType = "DERIVED\\SECONDARY\\MPR";
    image.grayscaleConfigMissing = 1;
    image.sliceLocation = 0.0f;
    image.sliceThickness = static_cast<float>(voxel);
    image.spacingBetweenSlices = static_cast<float>(separation);
    image.acquisitionMatrix.clear();
    image.acquisitionMatrixPresent = 0;
    image.gantryTilt = 0;
}

}  // namespace

// Sets up the cutting plane and ties it to the series. image, if given, becomes the template from
// which UpdateMPRSeries can copy; a series that is not an MPRSeries leaves the plane working
// without any images.
void CkvVolumeInterface::StartMPR(CImage* image, CSeriesNode* series) {
    if (!context_) return;
    plane_ = std::make_unique<CkvVolumeMPR>(context_.get());
    // The context only borrows the plane, so this pointer must be cleared before plane_ is freed,
    // as StopMPR does.
    context_->m_mprPlane = plane_.get();
    context_->SetMIPMode(1);
    mipMode_ = 0;
    const double separation = VolumeViewEnv().mprSliceSeparation;
    if (image) {
        image->aspectVertical = image->aspectHorizontal = 1.0f;
        image->samplesPerPixel = 1;
        image->planarConfiguration = 0;
        // Matches the 16-bit pixels that FillMPRImage stores.
        image->bitsAllocated = image->bitsStored = 16;
        image->highBit = 15;
        image->acquisitionMatrixPresent = 0;
        image->shutter = {};
        image->instanceNumber = "1";
        image->sliceThickness = static_cast<float>(volume_->m_pixelSpacing);
        image->spacingBetweenSlices = static_cast<float>(separation);
        image->imageType = "DERIVED\\SECONDARY\\MPR";
        image->grayscaleConfigMissing = 1;
        if (view_) image->windowWidth = view_->GetWindowWidth(), image->windowCentre = view_->GetWindowCenter();
        // The common scale that StackBuild chose for the whole volume, not that of any single
        // slice.
        image->rescaleSlope = volume_->m_refSlope;
        image->rescaleIntercept = volume_->m_refIntercept;
    }
    // The step is set before UpdateMPRSeries asks the plane for the size of its stack.
    plane_->SetStackStep(separation);
    mprSeries_ = dynamic_cast<MPRSeries*>(series) ? series : nullptr;
    if (image && mprSeries_) image->seriesDescription = mprSeries_->GetSeriesNumberText();
    UpdateMPRSeries(mprSeries_);
    int position = 0, count = 0;
    plane_->GetStackInfo(position, count);
    mprImage_ = mprSeries_ ? mprSeries_->GetImage(position) : nullptr;
    if (mprImage_) {
        std::lock_guard lock(mprImage_->GetPixelLock());
        unsigned char** pixels = CImage::GetPixelDataAddress(mprImage_);
        delete[] *pixels;
        *pixels = nullptr;
    }
}

void CkvVolumeInterface::StopMPR() {
    if (context_) context_->m_mprPlane = nullptr;
    plane_.reset();
    mprHover_ = 0;
    mprImage_ = nullptr;
    // The series and its images are not owned here; only the pointers are let go.
    mprSeries_ = nullptr;
}

// Brings the series in line with the plane: old pixels are dropped, the number of images is
// matched to the stack, and each image gets its new geometry. No pixels are made here;
// FillMPRImage does that when an image is wanted.
void CkvVolumeInterface::UpdateMPRSeries(CSeriesNode* series) {
    if (!plane_ || !context_ || !dynamic_cast<MPRSeries*>(series)) return;
    for (int i = 0; i < series->GetImageCount(); ++i)
        if (CImage* image = series->GetImage(i)) {
            // Under the lock, as other code may be reading these pixels. The null pointer marks
            // the image as having none.
            std::lock_guard lock(image->GetPixelLock());
            unsigned char** pixels = CImage::GetPixelDataAddress(image);
            delete[] *pixels;
            *pixels = nullptr;
        }
    int position = 0, count = 0;
    if (!plane_->GetStackInfo(position, count)) return;
    while (series->GetImageCount() > count) {
        const int before = series->GetImageCount();
        CImage* last = series->GetImage(before - 1);
        series->RemoveImage(before - 1);
        // Without this the loop would never end for such a series.
        if (series->GetImageCount() == before) break;  // a series that keeps its images
        // Only the address is compared; the removed image must not be used any more.
        if (last == mprImage_) mprImage_ = nullptr;
    }
    // New images are copies of image 0, so an empty series stays empty.
    while (series->GetImageCount() < count && series->GetImageCount() > 0) {
        CImage* zero = series->GetImage(0);
        zero->LoadAttributes();
        auto* copy = new CImage(*zero);
        char uid[128];
        // The number is the image's index: with 3 images present the next one ends in .003, which
        // keeps it apart from its template.
        std::snprintf(uid, sizeof uid, "%s.%03d", zero->sopInstanceUID.c_str(), series->GetImageCount());
        copy->sopInstanceUID = uid;
        series->AddImage(copy->sopInstanceUID, copy);
    }
    // Steps through the stack with a copy, so that the plane shown on screen keeps its position.
    CkvVolumeMPR copy(plane_.get());
    const double voxel = volume_->m_pixelSpacing, separation = VolumeViewEnv().mprSliceSeparation;
    for (int i = 0; i < series->GetImageCount(); ++i) {
        CImage* image = series->GetImage(i);
        copy.SetCurrentStackPos(i);
        SetImageGeometry(*image, copy);
        image->instanceNumber = std::to_string(i + 1);
        image->rowSpacing = image->columnSpacing = voxel;
        image->rows = copy.m_rows;
        image->columns = copy.m_columns;
        MarkDerived(*image, voxel, separation);
    }
}

// Computes one image of the stack. Unlike UpdateMPRSeries it moves plane_ itself to index. If no
// pixels can be generated the image keeps its old ones, although its geometry has been set
// already.
bool CkvVolumeInterface::FillMPRImage(CImage& image, int index) {
    if (!plane_) return false;
    plane_->SetCurrentStackPos(index);
    SetImageGeometry(image, *plane_);
    if (!plane_->GeneratePixelData(1)) return false;
    const int rows = plane_->m_rows, columns = plane_->m_columns;
    // Rows are widened to a multiple of 4 pixels: 510 becomes 512.
    const int padded = (columns + 3) / 4 * 4;
    auto* pixels = new std::uint16_t[static_cast<std::size_t>(rows) * padded];
    for (int r = 0; r < rows; ++r) {
        const std::uint16_t* from = plane_->m_pixels.get() + static_cast<std::size_t>(r) * columns;
        std::uint16_t* to = pixels + static_cast<std::size_t>(r) * padded;
        std::copy(from, from + columns, to);
        // The extra pixels repeat the last real one, so no dark edge appears. The test for 0
        // columns avoids reading before the row.
        std::fill(to + columns, to + padded, columns > 0 ? from[columns - 1] : 0);
    }
    {
        // The new array is complete before the lock is taken, so readers wait only for the
        // exchange. The image then holds the array, and the former one is freed.
        std::lock_guard lock(image.GetPixelLock());
        unsigned char** address = CImage::GetPixelDataAddress(&image);
        delete[] *address;
        *address = reinterpret_cast<unsigned char*>(pixels);
    }
    image.rows = rows;
    // The padded width, because it has to agree with the row length of the stored pixels.
    image.columns = padded;
    MarkDerived(image, volume_->m_pixelSpacing, VolumeViewEnv().mprSliceSeparation);
    if (mprSeries_) image.seriesDescription = mprSeries_->GetSeriesNumberText();
    mprImage_ = &image;
    return true;
}

bool CkvVolumeInterface::GenerateMPRSeriesImages() {
    if (!context_ || !mprSeries_) return false;
    // Each call moves plane_, so afterwards it stands at the last image that was filled.
    for (int i = 0; i < mprSeries_->GetImageCount(); ++i)
        if (CImage* image = mprSeries_->GetImage(i)) FillMPRImage(*image, i);
    return true;
}

bool CkvVolumeInterface::RenderAllMPRImages(CSeriesNode* series) {
    // Null stands for the current MPR series; any other series is refused.
    if (series && series != mprSeries_) return false;
    return GenerateMPRSeriesImages();
}

// The image is looked up by address, as its index is what places it in the stack. One that does
// not belong to the series gives false.
bool CkvVolumeInterface::ComputeImage(CImage& image) {
    if (!plane_ || !mprSeries_) return false;
    for (int i = 0; i < mprSeries_->GetImageCount(); ++i)
        if (mprSeries_->GetImage(i) == &image) return FillMPRImage(image, i);
    return false;
}

// Nothing here keeps the copy, so the caller has to take care of it. Null means that no volume has
// been loaded yet.
CImage* CkvVolumeInterface::CopyCurrentImage(const std::string& sopInstanceUID) {
    if (!reference_) return nullptr;
    auto* image = new CImage(*reference_);
    image->sopInstanceUID = sopInstanceUID;
    return image;
}

void CkvVolumeInterface::RefreshMpr(int level) {
    if (!plane_ || !mprSeries_) return;
    plane_->UpdateMPR();
    // During a quick preview only the current image is redone; the whole series is brought up to
    // date once the full projection is drawn.
    if (level != kQuickPreview) UpdateMPRSeries(mprSeries_);
    int position = 0, count = 0;
    if (!plane_->GetStackInfo(position, count)) return;
    mprImage_ = mprSeries_->GetImage(position);
    if (mprImage_) FillMPRImage(*mprImage_, position);
    // The views of the window that show the MPR series follow the plane.
    view::ViewWindow* window = view_ ? view_->GetSeriesWindow() : nullptr;
    if (!window) return;
    for (int i = 0; i < window->GetViewCount(); ++i) {
        view::SeriesView* other = window->GetView(i);
        // This object's own view is skipped: it is being drawn right now and shows the volume, not
        // the series.
        if (!other || other == view_ || other->GetSeries() != mprSeries_) continue;
        other->SetCurrentImageIndex(position);
        other->SetFirstImageIndex(position);
        other->MarkDirty();
        other->UpdateView();
    }
}

}  // namespace korvia::viewer::volumeview
