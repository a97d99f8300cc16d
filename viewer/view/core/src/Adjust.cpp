// Window/level, zoom and pan steps, the function-key presets and the display commands.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/overlay/WLPresets.h"
#include "korvia/viewer/ui/Xml.h"
#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::view {

namespace {

// Turns pointer steps, function-key presets and display commands into changes of the view's
// settings, then redraws. Drag steps redraw just the current tile of this view; presets only mark
// the view dirty, so their caller has to redraw. A preset is looked up in the preset document
// first and otherwise among the VOI entries the image carries, which are given free function keys
// beforehand. Several changes also redraw the fused views of the window that use this series.
std::string Upper(std::string s) {
    // toupper is undefined for negative values, so bytes above 127 must pass through unsigned char
    // first.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The hook wins over the configured text, and the text is parsed anew on each call. Null means
// that no presets are configured, which callers must expect.
ui::XmlDocument PresetDocument() {
    if (ViewEnv().presetDocument) return ViewEnv().presetDocument();
    if (ViewEnv().presetXml.empty()) return nullptr;
    return ui::ParseXml(ViewEnv().presetXml);
}

}  // namespace

// ---------------------------------------------------------------- window/level, zoom, pan

int WindowLevelSensitivityNow() {
    const ViewEnvironment& env = ViewEnv();
    // The clamp keeps the factor sensitivity / 1000 between 0.001 and 1, so a drag can neither
    // stall at zero nor run backwards.
    return std::clamp(env.currentWlSensitivity ? env.currentWlSensitivity() : env.wlSensitivity, 1, 1000);
}

// The step grows with the square root of the image's value range, so wide-range images move
// faster. With slope 1, intercept -1024, unsigned pixels and sensitivity 100, the range is 64511
// and the step about 254 * 0.1 = 25.4 per unit of movement. Signed pixels halve the range first,
// and a slope of 0 counts as 1.
float SeriesView::WindowLevelStep(const CImage& image, bool unitStep) const {
    if (unitStep) return 1.0f;
    const float slope = image.rescaleSlope, intercept = image.rescaleIntercept;
    long long range = slope != 0 ? static_cast<long long>(intercept + slope * 65535.0f)
                                 : static_cast<long long>(intercept + 65535.0f);
    if (image.pixelRepresentation == 1) range >>= 1;
    // A range below zero (a large negative intercept) would read as a huge unsigned number; its
    // size is what the step follows.
    const auto r = static_cast<std::uint32_t>(std::max<long long>(std::llabs(range), 1));
    const int sensitivity = WindowLevelSensitivityNow();
    return std::sqrt(static_cast<float>(r)) * static_cast<float>(sensitivity) / 1000.0f;
}

// dx drives the width and dy the centre. A label that parses as a data preset keeps its name and
// moves the data window; any other label becomes "No Preset", because the values no longer match
// the named preset.
void SeriesView::ChangeWindowLevel(int dx, int dy, bool unitStep) {
    CImage* image = GetTileImage(GetCurrentTileRow(), GetCurrentTileColumn());
    if (!image) return;
    if (surface_) surface_->StartTimer(kTimerCursorShown, 250);
    scrollBurst_ = true;
    const float step = WindowLevelStep(*image, unitStep);
    std::string name;
    bool isData = false;
    if (ParsePresetLabel(GetWindowLevelLabel(), name, isData) && isData) {
        SetDataWindowWidth(GetDataWindowWidth() + static_cast<float>(dx) * step, false);
        SetDataWindowCenter(GetDataWindowCenter() + static_cast<float>(dy) * step, false);
    } else {
        SetWindowLevelLabel("No Preset", true);
        SetWindowWidth(GetWindowWidth() + static_cast<float>(dx) * step);
        SetWindowCenter(GetWindowCenter() + static_cast<float>(dy) * step);
    }
    SetDefaultWindowLevelFlag(false);
    RerenderCurrentTile();
    UpdateFusionRenderer();
    UpdateFusionViews();
}

// Changes the curve's alpha with dx; dy counts only in curve mode 2. At sensitivity 100, 30 units
// of dx add about 0.45 to alpha and 30 units of dy add 0.1 to the shift.
void SeriesView::ChangeWindowLevelCurve(int dx, int dy) {
    CImage* image = GetTileImage(GetCurrentTileRow(), GetCurrentTileColumn());
    if (!image) return;
    const float s = static_cast<float>(WindowLevelSensitivityNow());
    const float stepA = std::sqrt(20.0f) * s / 30000.0f, stepB = s / 30000.0f;
    SetAlpha(GetAlpha() + static_cast<float>(dx) * stepA, !image->IsVOIDataLUT(image->GetVOILUTIndex()));
    if (ViewEnv().curveMode == 2) SetCurveShift(GetCurveShift() + static_cast<float>(dy) * stepB);
    SetDefaultWindowLevelFlag(false);
    RerenderCurrentTile();
}

void SeriesView::ZoomBy(int dy) {
    if (!settings_) return;
    const float zoom = GetZoom();
    // The step is relative, 5 percent of the present zoom per unit: zoom 2 with dy 3 gives 1.7,
    // and a negative dy enlarges.
    float next = zoom - static_cast<float>(dy) * (zoom * 0.05f);
    if (IsVolumeMode()) next = std::clamp(next, 0.1f, 3.0f);
    if (GetZoomMode() == 0) {
        SetZoom(next);
    } else if (GetZoomMode() == 1) {
        CImage* image = GetTileImage(GetCurrentTileRow(), GetCurrentTileColumn());
        // In mode 1 the step does not scale yet: it changes to mode 0 at the image's present
        // factor, and later steps zoom from there. A single factor can replace the mode only if
        // both axes have the same scale, so other images stay in mode 1. The pan is divided by the
        // factor: 100 at factor 2 becomes 50.
        if (image && image->aspectVertical == image->aspectHorizontal && image->rowSpacing == image->columnSpacing) {
            const auto f = static_cast<float>(image->ZoomFactor());
            if (f > 0) {
                SetZoomMode(0);
                SetZoom(f);
                SetPanX(static_cast<int>(static_cast<float>(GetPanX()) / f));
                SetPanY(static_cast<int>(static_cast<float>(GetPanY()) / f));
            }
        }
    }
    RerenderCurrentTile();
}

void SeriesView::PanBy(int dx, int dy) {
    if (!settings_ || (dx == 0 && dy == 0)) return;
    SetPanX(GetPanX() + dx);
    SetPanY(GetPanY() + dy);
    RerenderCurrentTile();
}

// The drag redraws one tile at a time, so the whole view is drawn once at its end. Clearing the
// command drops the record of the last preset.
void SeriesView::EndWindowLevelDrag() {
    if (settings_) settings_->presetCommand = 0;
    Rerender();
}

// ---------------------------------------------------------------- presets

void SeriesView::BuildFunctionKeyPresets(CImage* image) {
    if (!image || image->GetVOILUTCount() <= 0) return;
    image->ClearWLPresets();
    std::set<std::string> named;
    std::set<int> usedKeys;
    if (ui::XmlDocument doc = PresetDocument())
        for (const WLPresetItem& item : WLPresetsOf(doc, GetModality())) {
            // Keys of the document are reserved before any is handed out, so an entry of the image
            // cannot take a configured key. Items with window and level both 0 refer to a VOI
            // entry by name, and an entry named that way needs no second key.
            usedKeys.insert(item.fnKey);
            if (item.window == 0 && item.level == 0) named.insert(Upper(item.preset));
        }
    for (int i = 0; i < image->GetVOILUTCount(); ++i) {
        const std::string entry = image->GetVOILUTExplanation(i) + (image->IsVOIDataLUT(i) ? "(Data)" : "(W/L)");
        if (named.count(Upper(entry))) continue;
        // Takes the lowest free key from F3 to F12: with 3 and 5 reserved, the first two entries
        // get 4 and 6. Once the keys run out, the remaining entries go without.
        int key = 3;
        while (key <= 12 && usedKeys.count(key)) ++key;
        if (key > 12) continue;
        usedKeys.insert(key);
        named.insert(Upper("F" + std::to_string(key) + ": " + entry));
        image->SetWLPreset(key, i);
    }
}

// The entry is selected first because the image's width and centre are read from the selection; if
// that fails, nothing else is changed. Data entries get their data window reset to 0, and without
// byName only in the current tile's attributes. presetAppliedWL_ tells ApplyWindowLevelPreset that
// a width/centre entry was used.
bool SeriesView::ApplyVOIEntry(CImage& image, int index, bool byName) {
    if (!image.SelectVOILUT(index)) return false;
    const bool data = image.IsVOIDataLUT(index);
    SetWindowLevelLabel(image.GetVOILUTIDName(index), true);
    if (data) {
        if (byName) {
            SetDataWindowWidth(0, true), SetDataWindowCenter(0, true);
        } else if (CImageAttributes* a = CurrentTileAttributes()) {
            a->dataLutWidth = a->dataLutCentre = 0;
        }
    } else {
        SetWindowWidth(static_cast<float>(image.GetWindowWidth()));
        SetWindowCenter(static_cast<float>(image.GetWindowCentre()));
    }
    SetAlpha(4.0f, byName);
    dirty_ = true;
    SetDefaultWindowLevelFlag(!data);
    presetAppliedWL_ = !data;
    return true;
}

// Command 0 only records that no preset is active. Otherwise there are three cases: a document
// item with numbers is applied directly, one without numbers names a VOI entry, and a key missing
// from the document uses the keys given out by BuildFunctionKeyPresets.
void SeriesView::ApplyWindowLevelPreset(int command, bool allImages) {
    if (!settings_) return;
    presetAppliedWL_ = false;
    ui::XmlDocument doc = PresetDocument();
    CImage* image = GetCurrentImage();
    if (command != 0 && image) {
        const int fnKey = command - ids::kPresetBase;
        const std::size_t slot = Slot(GetCurrentTileRow(), GetCurrentTileColumn());
        settings_->tileAttributes[slot] = GetImageAttributes(GetCurrentImageIndex());
        settings_->tileImages[slot] = image;
        SetDefaultWindowLevelFlag(command == ids::kAutoPreset);
        BuildFunctionKeyPresets(image);
        // The same lookup as the presets page and a new image's default preset.
        const ui::XmlNode node = FindWLPreset(doc, GetModality(), fnKey);
        const WLPresetItem found = node ? ReadWLPreset(node) : WLPresetItem{};
        // One non-zero value is enough to count as numbers: window 400 with level 0 is applied as
        // it stands.
        if (node && (found.window != 0 || found.level != 0)) {
            SetWindowLevelLabel(found.preset, allImages);
            SetWindowWidth(static_cast<float>(found.window));
            SetWindowCenter(static_cast<float>(found.level));
            dirty_ = true;
        } else if (node) {
            const std::string& preset = found.preset;
            // A name without "(W/L)" counts as a data entry. "Bone(W/L)" is compared as "BONE"
            // among width/centre entries, while plain "Bone" is compared among data entries only.
            const bool isData = preset.find("(W/L)") == std::string::npos;
            std::string name = preset;
            if (auto p = name.find("(Data)"); p != std::string::npos)
                name = name.substr(0, p);
            else if (auto q = name.find("(W/L)"); q != std::string::npos)
                name = name.substr(0, q);
            name = Trim(Upper(name));
            int index = -1;
            for (int i = 0; i < image->GetVOILUTCount() && index < 0; ++i)
                if (Trim(Upper(image->GetVOILUTExplanation(i))) == name && image->IsVOIDataLUT(i) == isData) index = i;
            const bool byName = index >= 0;
            // With no entry of that name, allImages applies the image's present entry again; a
            // single image is left unchanged.
            if (!byName && allImages) index = image->GetVOILUTIndex();
            if (index >= 0) ApplyVOIEntry(*image, index, byName);
        } else {
            int k = image->GetWLPreset(fnKey);
            const int count = image->GetVOILUTCount();
            if (k == -1 && !allImages) {
                if (count <= 0) {
                    SetWindowLevelLabel("NO Preset", true);
                    SetWindowWidth(0);
                    SetWindowCenter(0);
                    SetAlpha(4.0f, true);
                    SetDefaultWindowLevelFlag(true);
                    settings_->defaultWindowLevel = 1;
                    dirty_ = true;
                    settings_->presetCommand = command;
                    return;
                }
                // A key without a preset steps through the image's entries and wraps: with three
                // entries, index 2 goes to 0. For all images the present entry is kept instead.
                k = (image->GetVOILUTIndex() + 1) % count;
            } else if (k == -1) {
                k = image->GetVOILUTIndex();
            }
            if (k >= 0) ApplyVOIEntry(*image, k, true);
        }
    }
    if (command != 0) UpdateFusionViews();
    settings_->presetCommand = command;
    if (presetAppliedWL_) SetDefaultWindowLevelFlag(true);
}

// ---------------------------------------------------------------- display commands

void SeriesView::FlipRotate(int h, int v, int t) {
    if (!settings_) return;
    // With exactly one axis flipped, the transpose would reverse the sense of a quarter turn, so
    // its two flip factors are exchanged. From flips (-1, 1), the turn (-1, 1, -1) is applied as
    // (1, -1, -1) and gives (-1, -1).
    if (GetFlipHorizontal() * GetFlipVertical() == -1) {
        if (h == -1 && v == 1 && t == -1)
            h = 1, v = -1;
        else if (h == 1 && v == -1 && t == -1)
            h = -1, v = 1;
    }
    SetFlipHorizontal(GetFlipHorizontal() * h);
    SetFlipVertical(GetFlipVertical() * v);
    SetTranspose(GetTranspose() * t);
    Rerender();
}

void SeriesView::ResetImageTransform() {
    SetZoom(1.0f);
    SetPanX(0);
    SetPanY(0);
    SetFlipHorizontal(1);
    SetFlipVertical(1);
    SetTranspose(1);
    Rerender();
    UpdateFusionViews();
}

void SeriesView::ToggleInvert() {
    if (!settings_) return;
    settings_->invertedDisplay = !settings_->invertedDisplay;
    Rerender();
    UpdateFusionViews();
}

void SeriesView::ToggleImageSelection(int every) {
    if (!settings_ || IsVolumeMode()) return;
    // The flag decides the direction: if set, every mark is cleared whatever the interval. An
    // interval of 3 marks images 0, 3, 6 and so on; the lower limit of 1 keeps the loop advancing.
    if (settings_->imagesMarked) {
        for (int i = 0; i < GetImageCount(); ++i) GetImageAttributes(i)->marked = 0;
        settings_->imagesMarked = 0;
    } else {
        every = std::max(every, 1);
        for (int i = 0; i < GetImageCount(); i += every) GetImageAttributes(i)->marked = 1;
        settings_->imagesMarked = 1;
    }
    Rerender();
}

namespace {
// The field of view: the larger extent of the image in millimetres, or in pixels without spacing.
double FieldOfView(const CImage& image) {
    const double w = image.columns * (image.columnSpacing > 0 ? image.columnSpacing : 1.0);
    const double h = image.rows * (image.rowSpacing > 0 ? image.rowSpacing : 1.0);
    return std::max(w, h);
}
}  // namespace

void SeriesView::MatchFOV() {
    CImage* ref = GetTileImage(GetCurrentTileRow(), GetCurrentTileColumn());
    if (!settings_ || !ref) return;
    const double fovRef = FieldOfView(*ref);
    if (GetZoomMode() == 1) {
        if (ref->aspectVertical != ref->aspectHorizontal || ref->rowSpacing != ref->columnSpacing) {
            if (ViewEnv().message)
                ViewEnv().message("Cannot match FOV of an image in Pixel-for-Pixel mode that has non-isometric pixels.",
                                  0x30);
            return;
        }
        // Stores the real factor as zoom, since the other views are scaled from GetZoom below.
        SetZoom(static_cast<float>(ref->ZoomFactor()));
    }
    // An image without rows gives no field of view to match against.
    if (!window_ || !(fovRef > 0)) return;
    for (int i = 0; i < window_->GetViewCount(); ++i) {
        SeriesView* other = window_->GetView(i);
        if (!other || other == this || other->IsEmpty() || !MatchOrientation(other)) continue;
        CImage* img = other->GetTileImage(0, 0);
        if (!img) continue;
        other->SetZoomMode(0);
        // At zoom 2, a reference of 250 mm and another image of 500 mm give zoom 4, so both show
        // the same length at the same size.
        other->SetZoom(static_cast<float>(GetZoom() * FieldOfView(*img) / fovRef));
        other->Rerender();
    }
}

// The current image's label is the reference if at least two images here share it; otherwise the
// initial label stays. The other view needs at least three images with the reference label. A null
// image in either view means no match.
bool SeriesView::MatchOrientation(SeriesView* other) {
    if (!other || other == this) return false;
    // Every distinct label is counted, however many there are.
    auto table = [](const SeriesView& v, std::vector<std::pair<std::string, int>>& counts) {
        counts.clear();
        for (int i = 0; i < v.GetImageCount(); ++i) {
            CImage* image = v.GetImage(i);
            if (!image) return false;
            const std::string label = OrientationLabel(*image);
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == label; });
            if (it == counts.end())
                counts.emplace_back(label, 1);
            else
                ++it->second;
        }
        return true;
    };
    if (!table(*this, orientationCounts_)) return false;
    std::string reference = "无";
    if (CImage* current = GetCurrentImage()) {
        const std::string label = OrientationLabel(*current);
        for (const auto& [l, n] : orientationCounts_)
            if (l == label && n >= 2) reference = label;
    }
    std::vector<std::pair<std::string, int>> theirs;
    if (!table(*other, theirs) || theirs.empty()) return false;
    for (const auto& [l, n] : theirs)
        if (l == reference) return n >= 3;
    return false;
}

void SeriesView::ToggleTileZoom() {
    if (!settings_) return;
    // A non-zero row count means one tile is enlarged; the three members then hold the layout to
    // return to.
    if (zoomedRows_ > 0) {
        SetTileFormat(zoomedRows_, zoomedColumns_);
        SetFirstImageIndex(zoomedFirst_);
        zoomedRows_ = zoomedColumns_ = 0;
        const int offset = std::max(GetCurrentImageIndex() - GetFirstImageIndex(), 0);
        // Format and first image must be restored before this, as the tile follows from them: in a
        // 2 x 3 layout, offset 4 is row 1, column 1.
        SetCurrentTile(offset / GetTileColumns() % GetTileRows(), offset % GetTileColumns());
    } else if (GetTileCount() > 1) {
        zoomedRows_ = GetTileRows(), zoomedColumns_ = GetTileColumns(), zoomedFirst_ = GetFirstImageIndex();
        SetTileFormat(1, 1);
        SetCurrentTile(0, 0);
        SetFirstImageIndex(GetCurrentImageIndex());
    }
    Rerender();
}

}  // namespace korvia::viewer::view
