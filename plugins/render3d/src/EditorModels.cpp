/*
 * Holds the state changes behind the preset-name check, the progress bar and the two
 * transfer-function editors. In the colour editor, edits from fields, mouse or presets land in
 * working_, then Refresh rebuilds the curve and picture and Notify raises bandsChanged_ and posts
 * a redraw. The grayscale editor keeps typed fields apart from applied values; Apply methods move
 * one to the other, and Tick turns pending changes into redraw posts. The receiver collects
 * changes through the Take methods, which clear the flag they return. Initialise has to run before
 * preset lists are shown, and preset edits stay in memory until SavePresets.
 */
#include "EditorModels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "ModuleResources.h"

namespace korvia::render3d {

// Blanks around the typed name are trimmed before both tests, so a name of blanks only counts as
// Empty. The comparison with the existing names is exact and case-sensitive; a null list skips it.
NameCheck CheckPresetName(const std::string& typed, const std::vector<std::string>* existing) {
    std::string name = Trim(typed);
    if (name.empty()) return NameCheck::Empty;
    if (existing)
        for (const std::string& e : *existing)
            if (e == name) return NameCheck::Exists;
    return NameCheck::Accept;
}

void ProgressModel::SetRange(int low, int high) {
    // A range that is not strictly ascending is ignored and the old one stays. The ends are
    // narrowed to 16 bits, so they must fit -32768 to 32767.
    if (low < high) low_ = static_cast<std::int16_t>(low), high_ = static_cast<std::int16_t>(high);
}

void ProgressModel::StepIt() {
    // The last step is cut short at the upper end: with high 100 and step 30, position goes 30,
    // 60, 90, 100 and then stays.
    position_ = std::min(position_ + step_, static_cast<int>(high_));
}

void PresetBox::Add(const std::string& text) {
    // upper_bound keeps the entries sorted and places a duplicate behind its equals.
    auto at = std::upper_bound(entries.begin(), entries.end(), text);
    int index = static_cast<int>(at - entries.begin());
    entries.insert(at, text);
    // An insert at or before the selected entry pushes it down one place, so the index follows and
    // the same text stays selected. With nothing selected, -1 is below any insert index and stays
    // -1.
    if (selection >= index) ++selection;
}

// An index outside the list, -1 included, gives an empty string, so callers need no check of their
// own.
std::string PresetBox::Selected() const {
    return selection >= 0 && selection < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(selection)]
                                                                         : std::string();
}

// Only the stored entries are trimmed here; the caller has to pass a name it has already trimmed,
// or a match is missed.
int PresetBox::Find(const std::string& trimmed) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (Trim(entries[i]) == trimmed) return static_cast<int>(i);
    return -1;
}

// ---- colour/opacity editor

ColorEditorModel::ColorEditorModel(std::string presetPath, EditorUi& ui) : path_(std::move(presetPath)), ui_(ui) {
    // Problems found while loading reach the user through ui_, which is why ui_ has to be usable
    // already during construction.
    LoadColorPresetList(path_, presets_, [this](const std::string& t, const std::string& c) { ui_.Message(t, c); });
    // With no preset on file the editor starts from the default bands, so working_ has something
    // to edit either way.
    if (presets_.empty()) {
        working_.SetBands(EditorDefaultBands());
        fields_.bandCount = 2;
    } else {
        working_.CopyFrom(*presets_.front());
        fields_.bandCount = working_.GetBandCount();
        for (int i = 0; i < working_.GetBandCount(); ++i) DeriveColor(*working_.GetBand(i));
    }
    FieldsFromBand(0);
    if (!working_.Modality.empty()) modality_ = working_.Modality;
    bodyPart_ = working_.BodyPart;
    presetName_ = working_.Name;
}

// Loads the edit fields from one band and makes it the current one. The float values are cut to
// whole numbers, so 10.7 shows as 10. When the index has no band, currentBand_ still moves but the
// fields keep their old contents; the Apply methods therefore test the band pointer before
// writing.
void ColorEditorModel::FieldsFromBand(int index) {
    currentBand_ = index;
    if (const ColorOpacityBand* b = working_.GetBand(index)) {
        fields_.opacity = static_cast<int>(b->Opacity);
        fields_.left = static_cast<int>(b->Leftbound);
        fields_.right = static_cast<int>(b->Rightbound);
        fields_.sharpness = static_cast<int>(b->Sharpness);
    }
}

void ColorEditorModel::Notify(int wParam, int lParam) {
    // The flag is raised before the post, so whoever handles the message finds TakeBandsChanged
    // true.
    bandsChanged_ = true;
    ui_.PostRedraw(wParam, lParam);
}

// Needed after a change to bounds, opacity or sharpness: curve and view each hold something
// derived from working_ and would otherwise show the old bands at the repaint.
void ColorEditorModel::Refresh() {
    BuildCurve();
    view_.SetBands(working_);
    ui_.Repaint();
}

void ColorEditorModel::Initialise(int w, int h) {
    // Set even if attaching the view fails below; from then on context and volume changes refill
    // or reapply presets at once instead of only being stored.
    initialised_ = true;
    width_ = w, height_ = h;
    if (view_.Attach(w, h) != 0) return;
    leftLabel_ = view_.GetLeftValue(), rightLabel_ = view_.GetRightValue();
    view_.SetBands(working_);
    BuildCurve();
    FillPresetList();
    // The first entry is selected but not applied, so working_ keeps the bands it had.
    if (!box_.entries.empty()) box_.selection = 0;
}

// Before Initialise this only stores the context. Afterwards it refills the list for the new
// modality and applies its first preset. The closing Notify also covers a modality without
// presets, where nothing else would announce the change.
void ColorEditorModel::SetPresetContext(const PresetContext& context) {
    context_ = context;
    modality_ = context.modality;
    bodyPart_ = Trim(context.bodyPart);
    if (bodyPart_.empty()) bodyPart_ = "CHEST";
    view_.valueOffset = 0;
    view_.SetPresetContext(context);
    if (!initialised_) return;
    FillPresetList();
    if (!box_.entries.empty()) {
        box_.selection = 0;
        ApplySelectedPreset();
    }
    Notify(0, 0);
}

// Returns 1 when the histogram was taken and 0 for a null pointer or a view failure, in which case
// labels and bands stay untouched.
int ColorEditorModel::SetVolumeData(const CValueHistogram* histogram) {
    if (!histogram || view_.SetHistogram(histogram) != 0) return 0;
    leftLabel_ = view_.GetLeftValue(), rightLabel_ = view_.GetRightValue();
    view_.SetBands(working_);
    newData_ = true;
    if (initialised_) {
        // The new volume may have another value range, and applying the preset again clips its
        // bands to it.
        ApplySelectedPreset();
        ui_.Repaint();
    }
    return 1;
}

bool ColorEditorModel::TakeBandsChanged() { return std::exchange(bandsChanged_, false); }
bool ColorEditorModel::TakeSwitchRequest() { return std::exchange(switchRequest_, false); }

// Shifts the bounds by the view's valueOffset in the outgoing copy only; working_ stays in the
// editor's own values. With an offset of 1024 a band from 100 to 300 leaves as 1124 to 1324.
bool ColorEditorModel::CopyBandsForRenderer(CColorOpacityPreset& out) const {
    out.CopyFrom(working_);
    for (int i = 0; i < out.GetBandCount(); ++i) {
        out.GetBand(i)->Leftbound += static_cast<float>(view_.valueOffset);
        out.GetBand(i)->Rightbound += static_cast<float>(view_.valueOffset);
    }
    return true;
}

void ColorEditorModel::AnnounceBands() {
    if (initialised_) Notify(0, 0);
}

// Clearing the box also resets the selection to -1, so each caller has to choose an entry again
// afterwards.
void ColorEditorModel::FillPresetList() {
    box_.Clear();
    for (const auto& p : presets_)
        if (p->Modality == modality_) box_.Add(p->Name);
}

// Copies the selected preset into working_, clipped to the value range of the volume. The stored
// preset is not altered, so the full bands are available again for a volume with a wider range.
// Without a selection only the name and body part are cleared; the bands remain and no redraw is
// posted.
void ColorEditorModel::ApplySelectedPreset() {
    if (box_.selection < 0 || box_.entries.empty()) {
        bodyPart_.clear();
        presetName_.clear();
        return;
    }
    std::string text = Trim(box_.Selected());
    const CColorOpacityPreset* found = nullptr;
    for (const auto& p : presets_)
        if (Trim(p->Name) == text && p->Modality == modality_) {
            found = p.get();
            break;
        }
    if (!found) return;
    working_.CopyFrom(*found);
    CColorOpacityPreset clipped;
    const float lo = static_cast<float>(view_.firstValue), hi = static_cast<float>(view_.endValue);
    for (ColorOpacityBand b : found->Bands()) {
        // For a range of 0 to 1000, a band from 1200 to 1500 is dropped and one from -200 to 300
        // becomes 0 to 300.
        if (b.Leftbound > hi || b.Rightbound < lo) continue;
        b.Leftbound = std::max(b.Leftbound, lo);
        b.Rightbound = std::min(b.Rightbound, hi);
        // Clipping can leave a band without width: 1000 to 1500 shrinks to 1000 to 1000 and is
        // left out.
        if (static_cast<int>(b.Leftbound) == static_cast<int>(b.Rightbound)) continue;
        clipped.AddBand(b);
    }
    // If no band survives the clipping, the unclipped ones copied above stay, so the editor is not
    // left without bands.
    if (clipped.GetBandCount() > 0) working_.CopyBands(clipped);
    modality_ = working_.Modality, bodyPart_ = working_.BodyPart, presetName_ = working_.Name;
    fields_.bandCount = working_.GetBandCount();
    for (int i = 0; i < working_.GetBandCount(); ++i) DeriveColor(*working_.GetBand(i));
    FieldsFromBand(0);
    Refresh();
    Notify(0, 0);
}

void ColorEditorModel::ApplyOpacity() {
    if (ColorOpacityBand* b = working_.GetBand(currentBand_)) {
        b->Opacity = static_cast<float>(fields_.opacity);
        Refresh();
        Notify(0, 0);
    }
}

void ColorEditorModel::ApplySharpness() {
    if (ColorOpacityBand* b = working_.GetBand(currentBand_)) {
        b->Sharpness = static_cast<float>(fields_.sharpness);
        Notify(0, 0);
    }
    Refresh();
}

// Corrects the typed bound step by step and writes the result back to the field: first below the
// right field, then at least one above the previous band's right bound, then not below firstValue.
// With a previous band ending at 120, typing 110 gives 121.
void ColorEditorModel::ApplyLeftbound() {
    int l = fields_.left;
    if (l >= fields_.right) l = fields_.right - 1;
    if (ColorOpacityBand* b = working_.GetBand(currentBand_)) {
        if (const ColorOpacityBand* p = working_.GetBand(currentBand_ - 1); p && l <= p->Rightbound)
            l = static_cast<int>(p->Rightbound + 1);
        if (l < view_.firstValue) l = view_.firstValue;
        b->Leftbound = static_cast<float>(l);
    }
    fields_.left = l;
    Refresh();
    Notify(0, 0);
}

// Mirror of ApplyLeftbound: at least one above the left field, then one below the next band's left
// bound, then capped at endValue. With the next band starting at 200, typing 250 gives 199.
void ColorEditorModel::ApplyRightbound() {
    int r = fields_.right;
    if (r <= fields_.left) r = fields_.left + 1;
    if (ColorOpacityBand* b = working_.GetBand(currentBand_)) {
        if (const ColorOpacityBand* q = working_.GetBand(currentBand_ + 1); q && r >= q->Leftbound)
            r = static_cast<int>(q->Leftbound - 1);
        if (r >= view_.endValue) r = view_.endValue;
        b->Rightbound = static_cast<float>(r);
    }
    fields_.right = r;
    Refresh();
    Notify(0, 0);
}

void ColorEditorModel::ApplyBandCount(int previous) {
    // SetBandCount discards the present bands, so an unchanged count must not reach it, or leaving
    // the field would wipe the user's edits.
    if (fields_.bandCount != previous) SetBandCount(fields_.bandCount);
}

// Replaces all bands by n bands of equal width with evenly spread hues, then makes the first one
// current.
void ColorEditorModel::SetBandCount(int n) {
    // the up-down allows more than the field check; both end at 100 bands
    n = std::clamp(n, 1, 100);
    fields_.bandCount = n;
    working_.ClearBands();
    // Subtracting n leaves the step of one value between neighbours. For 0 to 1000 and n = 4 the
    // width is (1000 - 4) / 4 = 249, giving 0-249, 250-499, 500-749 and 750-999. The division
    // rounds down, so some values at the top may stay uncovered.
    const int w = (view_.endValue - view_.firstValue - n) / n;
    float left = static_cast<float>(view_.firstValue);
    for (int i = 0; i < n; ++i) {
        // For n = 4 the hues are 10, 71.25, 132.5 and 193.75; the result stays below 255 for any
        // n.
        float hue = static_cast<float>(i) * (245.0f / static_cast<float>(n)) + 10.0f;
        float right = left + static_cast<float>(w);
        working_.AddBand(MakeBand(hue, 150, 128, left, right, 50, 10));
        left = static_cast<float>(static_cast<int>(right + 1));
    }
    FieldsFromBand(0);
    Refresh();
    Notify(0, 0);
}

// Common end of zoom and pan. A negative result means the window did not move, so labels and
// picture are left alone.
void ColorEditorModel::AfterView(std::int32_t result) {
    if (result < 0) return;
    leftLabel_ = view_.GetLeftValue(), rightLabel_ = view_.GetRightValue();
    ui_.Repaint();
}

// Stores a copy of working_ under the name the user confirms. A preset of the same name and
// modality is replaced, while equal names in different modalities live side by side.
void ColorEditorModel::AddPreset() {
    // Stamped before the dialog, so these three fields keep the new values in working_ even when
    // the user cancels.
    working_.Modality = modality_, working_.BodyPart = bodyPart_, working_.ImageName = " ";
    std::vector<std::string> existing;
    for (const auto& p : presets_)
        if (p->Modality == modality_) existing.push_back(p->Name);
    std::string name = presetName_;
    if (!ui_.AskPresetName(existing, name)) return;
    name = Trim(name);
    presetName_ = name;
    working_.Name = name;
    for (auto it = presets_.begin(); it != presets_.end(); ++it)
        if ((*it)->Name == name && (*it)->Modality == modality_) {
            presets_.erase(it);
            break;
        }
    // The list gets its own copy; later edits to working_ must not reach the stored preset.
    auto copy = std::make_unique<CColorOpacityPreset>();
    copy->CopyFrom(working_);
    presets_.push_back(std::move(copy));
    SortColorPresets(presets_);
    FillPresetList();
    // Sorting and refilling moved the entries, so the new preset is looked up by name instead of
    // by a remembered index.
    box_.selection = box_.Find(name);
    ApplySelectedPreset();
}

void ColorEditorModel::DeletePreset() {
    if (box_.selection < 0 && box_.entries.empty()) return;
    if (!ui_.AskYesNo(ModuleResources::Get().Text(kTextDeletePreset))) return;
    int former = box_.selection;
    if (former >= 0 && former < static_cast<int>(box_.entries.size())) {
        box_.entries.erase(box_.entries.begin() + former);
        for (auto it = presets_.begin(); it != presets_.end(); ++it)
            if ((*it)->Modality == modality_ && (*it)->Name == presetName_) {
                presets_.erase(it);
                break;
            }
    }
    FillPresetList();
    // Keeping the former index selects the entry that moved up; after deleting the last of three,
    // index 2 becomes 1.
    if (!box_.entries.empty()) box_.selection = std::min(std::max(former, 0), static_cast<int>(box_.entries.size()) - 1);
    ApplySelectedPreset();
}

// Reads the preset file again and applies the first entry of the current modality, which replaces
// the bands being edited.
void ColorEditorModel::ReloadPresets() {
    LoadColorPresetList(path_, presets_, [this](const std::string& t, const std::string& c) { ui_.Message(t, c); });
    FillPresetList();
    if (!box_.entries.empty()) box_.selection = 0;
    ApplySelectedPreset();
}

bool ColorEditorModel::SavePresets() const { return SaveColorPresetList(path_, presets_); }

void ColorEditorModel::Switch() {
    // Raised before the post, so the handler of the message already sees the request.
    switchRequest_ = true;
    Notify(0, 0);
}

// Loads bands from a file straight into working_, without clipping them to the volume; the preset
// name and the box selection stay as they were. On success the file name is appended to title, so
// settings/a.cos adds (a.cos). On failure title is unchanged.
bool ColorEditorModel::ImportCos(const std::string& path, std::string& title) {
    if (!working_.LoadCosFile(path)) {
        ui_.Message("Unable to load settings.", "");
        return false;
    }
    currentBand_ = 0;
    fields_.bandCount = working_.GetBandCount();
    if (working_.GetBand(0)) FieldsFromBand(0);
    else fields_.opacity = fields_.left = fields_.right = fields_.sharpness = 0;
    title += "(" + std::filesystem::path(path).filename().string() + ")";
    Refresh();
    Notify(0, 0);
    return true;
}

// Appends to names without clearing it. The result is 0 only when no preset of any modality is
// loaded; 1 can come with no names added when the current modality has none.
int ColorEditorModel::GetPresetNames(std::vector<std::string>& names) const {
    if (presets_.empty()) return 0;
    for (const std::string& e : box_.entries) names.push_back(Trim(e));
    return 1;
}

// An unknown name leaves selection, bands and flag as they are.
void ColorEditorModel::SelectPresetByName(const std::string& name) {
    std::string n = Trim(name);
    if (presets_.empty() || box_.entries.empty()) return;
    int index = box_.Find(n);
    if (index < 0) return;
    box_.selection = index;
    bandsChanged_ = true;
    ApplySelectedPreset();
}

void ColorEditorModel::SetBandColor(int band, int red, int green, int blue) {
    ColorOpacityBand* b = working_.GetBand(band);
    if (!b) return;
    b->red = red, b->green = green, b->blue = blue;
    // The band holds its colour both as red, green, blue and as hue, luminance, saturation; both
    // have to change together. The curve is not rebuilt, since bounds and opacity stay the same.
    RGBToHLS(red, green, blue, b->Hue, b->Staturation, b->Luminance);
    view_.SetBands(working_);
    ui_.Repaint();
    Notify(0, 0);
}

// ---- mouse

int ColorEditorModel::ValueAt(int x) const {
    int vL = view_.GetLeftValue(), vR = view_.GetRightValue();
    // Maps a pixel column linearly onto the visible values: with 0 to 1000 visible on 500 pixels,
    // x = 250 gives 500. Multiplying first keeps the precision of the whole-number division, and a
    // frame without width yields the left value instead of dividing by zero.
    return width_ > 0 ? vL + (vR - vL) * x / width_ : vL;
}

int ColorEditorModel::HitTestBand(int v) const {
    for (int i = 0; i < working_.GetBandCount(); ++i) {
        const ColorOpacityBand& b = *working_.GetBand(i);
        // Both bounds are excluded: in a band from 100 to 200, 101 hits and 100 does not. The
        // first matching band wins.
        if (b.Leftbound < static_cast<float>(v) && static_cast<float>(v) < b.Rightbound) return i;
    }
    return -1;
}

// Pixel row of a band's opacity handle, counted from the top. In a frame 108 high, opacity 100
// lies at row 6 and 50 at row 56; opacity 0 is lifted to row 104.
int ColorEditorModel::HandleRow(const ColorOpacityBand& b) const {
    if (b.Opacity == 0) return height_ - 4;
    return static_cast<int>(static_cast<float>(height_ - 2) - static_cast<float>(height_ - 8) * b.Opacity / 100.0f);
}

// Tells what a press at this point would drag: 0 nothing, 1 the left bound, 2 the right bound, 3
// the opacity handle. The point has to lie inside a band, so a bound is grabbed from within.
int ColorEditorModel::DragModeAt(int x, int y) const {
    int v = ValueAt(x);
    int i = HitTestBand(v);
    if (i < 0) return 0;
    const ColorOpacityBand& b = *working_.GetBand(i);
    const int vL = view_.GetLeftValue();
    const int span = rightLabel_ - leftLabel_;
    // The span is a divisor below; without a visible range the handle cannot be placed and only
    // the bounds are tested.
    if (span != 0) {
        float mid = (b.Leftbound + b.Rightbound) / 2;
        float hx = (mid - static_cast<float>(vL)) * static_cast<float>(width_) / static_cast<float>(span);
        // Tested before the bounds, so in a narrow band the handle wins over an edge close to it.
        if (std::abs(x - static_cast<int>(hx)) < 5 && std::abs(y - HandleRow(b)) < 5) return 3;
    }
    float dl = std::fabs(static_cast<float>(v) - b.Leftbound), dr = std::fabs(static_cast<float>(v) - b.Rightbound);
    // The limit of 30 is in values, not pixels, so the grab zone widens on screen when zoomed in.
    // In a band from 100 to 200, value 110 picks the left bound; the exact middle picks neither.
    if (dl < 30 && dr > dl) return 1;
    if (dr < 30 && dr < dl) return 2;
    return 0;
}

void ColorEditorModel::LeftPress(int x, int y) {
    if (x <= 0 || x >= width_ || y <= 0 || y >= height_) return;
    int i = HitTestBand(ValueAt(x));
    if (i < 0) return;
    FieldsFromBand(i);
    // Set even when the drag mode comes out as 0; moves then change nothing, but the release still
    // posts a redraw.
    dragging_ = true;
    dragMode_ = DragModeAt(x, y);
    ui_.Repaint();
}

// Without the button only the drag mode under the pointer is updated. With it, the band and mode
// fixed at the press are used, so the pointer may leave the band during the drag. Positions on or
// outside the frame's border are ignored.
void ColorEditorModel::MouseMove(int x, int y, bool leftHeld) {
    if (x <= 0 || x >= width_ || y <= 0 || y >= height_) return;
    if (!leftHeld) {
        dragMode_ = DragModeAt(x, y);
        return;
    }
    ColorOpacityBand* b = working_.GetBand(currentBand_);
    if (!dragging_ || !b || dragMode_ == 0) return;
    const float v = static_cast<float>(ValueAt(x));
    ColorOpacityBand* p = working_.GetBand(currentBand_ - 1);
    ColorOpacityBand* q = working_.GetBand(currentBand_ + 1);
    if (dragMode_ == 1) {
        if (!p) {
            b->Leftbound = std::min(v, b->Rightbound - 1);
        } else if (p->Rightbound == b->Leftbound - 1) {
            if (v >= b->Rightbound) return;
            p->Rightbound = std::max(v, p->Leftbound + 1);
            b->Leftbound = std::min(p->Rightbound + 1, b->Rightbound - 1);
        } else {
            // With a gap between them the neighbour stays put and stops the bound one value short:
            // next to a band ending at 50, dragging to 30 gives 51.
            b->Leftbound = std::min(std::max(v, p->Rightbound + 1), b->Rightbound - 1);
        }
    } else if (dragMode_ == 2) {
        if (!q) {
            b->Rightbound = std::max(v, b->Leftbound + 1);
        } else if (q->Leftbound == b->Rightbound + 1) {
            if (v <= b->Leftbound) return;
            q->Leftbound = std::min(v, q->Rightbound - 1);
            b->Rightbound = std::max(q->Leftbound - 1, b->Leftbound + 1);
        } else {
            b->Rightbound = std::max(std::min(v, q->Leftbound - 1), b->Leftbound + 1);
        }
    } else {
        // The height less 8 is the divisor of the next step, so frames this low take no opacity
        // drag.
        if (height_ <= 8) return;
        // In a frame 108 high, row 4 gives 100, row 54 gives 50 and row 104 gives 0; rows beyond
        // are clamped.
        int opacity = std::clamp(((height_ - y - 4) * 100) / (height_ - 8), 0, 100);
        if (static_cast<float>(opacity) == b->Opacity) return;
        b->Opacity = static_cast<float>(opacity);
    }
    FieldsFromBand(currentBand_);
    Refresh();
    // Moves during a drag post 1 as first value, whereas LeftRelease posts 0, so the receiver can
    // tell a running drag from its end.
    Notify(1, 0);
}

void ColorEditorModel::LeftRelease() {
    if (dragging_) Notify(0, 0);
    dragging_ = false;
}

// ---- grayscale/opacity editor

GrayEditorModel::GrayEditorModel(std::string presetPath, EditorUi& ui, const std::string& defaultModality)
    : path_(std::move(presetPath)), ui_(ui), modality_(defaultModality) {
    // Only the list is loaded here; the box is filled once Initialise has run.
    LoadGrayPresetList(path_, presets_, [this](const std::string& t, const std::string& c) { ui_.Message(t, c); });
}

void GrayEditorModel::Notify(int wParam, int lParam) {
    valuesChanged_ = true;
    ui_.PostRedraw(wParam, lParam);
}

void GrayEditorModel::FillPresetList() {
    // The box stays empty until Initialise, which raises the flag before it calls this.
    if (!initialised_) return;
    box_.Clear();
    for (const auto& p : presets_)
        if (p.Modality == modality_) box_.Add(p.PresetName);
}

// The fields only: the values change when a field is applied or the preset is.
void GrayEditorModel::ShowPreset(const GrayscaleOpacityPreset& p) {
    // A preset marks an inverted window by a negative width, while the field shows the magnitude
    // and a separate flag: -400 becomes 400 with windowInverted set.
    fields_.windowInverted = p.Window < 0;
    fields_.window = std::abs(p.Window);
    fields_.level = p.Level, fields_.slope = p.Slope, fields_.position = p.Position;
}

void GrayEditorModel::Initialise(int w, int h) {
    initialised_ = true;
    if (view_.Attach(w, h) != 0) return;
    view_.SetColorMode(0);
    view_.Render();
    leftValue_ = view_.GetLeftValue(), rightValue_ = view_.GetRightValue();
    FillPresetList();
    // The fields keep showing the renderer's values; the first entry is only selected.
    if (!box_.entries.empty()) box_.selection = 0;
}

// Stores the context and, once initialised, selects the first preset of the new modality. The
// first time, the apply call only uses up holdFirstSelection_, so the values already set are kept.
void GrayEditorModel::SetPresetContext(const PresetContext& context) {
    context_ = context;
    modality_ = Trim(context.modality);
    view_.valueOffset = 0;
    view_.SetPresetContext(context);
    if (!initialised_) return;
    FillPresetList();
    if (!box_.entries.empty()) {
        box_.selection = 0;
        ApplySelectedPreset();
    } else {
        // nothing to hold back: the user's first pick is applied
        holdFirstSelection_ = false;
    }
}

int GrayEditorModel::SetVolumeData(const CValueHistogram* histogram) {
    if (!histogram || view_.SetHistogram(histogram) != 0) return 0;
    leftValue_ = view_.GetLeftValue(), rightValue_ = view_.GetRightValue();
    // The spin step follows the size of the value range: 2000 values give 20, 50 give 1 and 30000
    // are capped at 199.
    fields_.sensitivity = std::clamp(view_.valueCount / 100, 1, 199);
    if (initialised_) ui_.Repaint();
    return 1;
}

// Takes values from outside into both the applied state and the fields. Equal values are ignored,
// so a caller repeating the current ones does not raise valuesChanged_ again. No redraw is posted
// here; the next Tick does that.
bool GrayEditorModel::SetWindowLevel(int window, int level) {
    if (window != window_ || level != level_) {
        fields_.window = std::abs(window);
        window_ = window, level_ = level, fields_.level = level;
        fields_.windowInverted = window < 0;
        view_.SetGrayWindow(window_, level_);
        if (initialised_) ui_.Repaint();
        valuesChanged_ = true;
    }
    return true;
}

// The slope keeps its sign in the field, unlike the window, and the view is not told since it only
// takes window and level.
bool GrayEditorModel::SetOpacityWindow(int slope, int position) {
    if (slope != slope_ || position != position_) {
        slope_ = slope, position_ = position;
        fields_.slope = slope, fields_.position = position;
        if (initialised_) ui_.Repaint();
        valuesChanged_ = true;
    }
    return true;
}

bool GrayEditorModel::TakeValuesChanged() { return std::exchange(valuesChanged_, false); }
bool GrayEditorModel::TakeSwitchRequest() { return std::exchange(switchRequested_, false); }

void GrayEditorModel::ApplyWindowField() {
    // Rebuilds the signed width from magnitude and flag before comparing, as window_ is stored
    // signed.
    int w = fields_.windowInverted ? -fields_.window : fields_.window;
    if (w == window_) return;
    window_ = w;
    valuesChanged_ = true;
    view_.SetGrayWindow(window_, level_);
    ui_.Repaint();
}

void GrayEditorModel::ApplyLevelField() {
    if (fields_.level == level_) return;
    level_ = fields_.level;
    valuesChanged_ = true;
    view_.SetGrayWindow(window_, level_);
    ui_.Repaint();
}

void GrayEditorModel::ApplySlopeField() {
    if (fields_.slope == slope_) return;
    slope_ = fields_.slope;
    valuesChanged_ = true;
    ui_.Repaint();
}

void GrayEditorModel::ApplyPositionField() {
    if (fields_.position == position_) return;
    position_ = fields_.position;
    valuesChanged_ = true;
    ui_.Repaint();
}

// Moves one field by steps times the sensitivity and applies it at once: 3 steps at sensitivity 20
// add 60. Field 0 is window, 1 level, 2 slope, and any other number means position.
void GrayEditorModel::Spin(int field, int steps) {
    if (!initialised_) return;
    // Makes the next Tick post a redraw even if the field ends up unchanged.
    spinPending_ = true;
    const int delta = steps * fields_.sensitivity;
    switch (field) {
    case 0:
        // The magnitude must not go below 0, because the sign lives in windowInverted: 50 less 60
        // gives 0.
        fields_.window = std::max(0, fields_.window + delta);
        ApplyWindowField();
        break;
    case 1:
        fields_.level += delta;
        ApplyLevelField();
        break;
    case 2:
        fields_.slope += delta;
        ApplySlopeField();
        break;
    default:
        fields_.position += delta;
        ApplyPositionField();
        break;
    }
}

// Flips the flag and the applied width together, so a later ApplyWindowField finds them in
// agreement. A typed but unapplied magnitude stays unapplied.
void GrayEditorModel::ToggleWindowInvert() {
    fields_.windowInverted = !fields_.windowInverted;
    window_ = -window_;
    valuesChanged_ = true;
    view_.SetGrayWindow(window_, level_);
    ui_.Repaint();
}

void GrayEditorModel::ToggleOpacityInvert() {
    slope_ = -slope_;
    fields_.slope = -fields_.slope;
    valuesChanged_ = true;
    ui_.Repaint();
}

// Spreads window and opacity ramp over the whole value range: for 0 to 1000, window and slope
// become 1000, level and position 500.
void GrayEditorModel::ApplyAutoOpacity() {
    int w = view_.endValue - view_.firstValue, c = (view_.firstValue + view_.endValue) / 2;
    window_ = fields_.window = slope_ = fields_.slope = w;
    level_ = fields_.level = position_ = fields_.position = c;
    fields_.windowInverted = false;
    view_.SetGrayWindow(window_, level_);
    ui_.Repaint();
    valuesChanged_ = true;
}

// Takes the window stored in the preset context. Only the window keeps a negative sign; width -400
// at centre 40 gives window -400, slope 400, and 40 for level and position.
void GrayEditorModel::ApplyDicomWindow() {
    int w = context_.windowWidth, c = context_.windowCentre;
    window_ = w;
    fields_.windowInverted = w < 0;
    fields_.window = slope_ = fields_.slope = std::abs(w);
    level_ = fields_.level = position_ = fields_.position = c;
    view_.SetGrayWindow(window_, level_);
    ui_.Repaint();
    valuesChanged_ = true;
}

// Reads the file again and shows the first preset in the fields only; the applied window, level,
// slope and position do not change.
void GrayEditorModel::ReloadPresets() {
    LoadGrayPresetList(path_, presets_, [this](const std::string& t, const std::string& c) { ui_.Message(t, c); });
    FillPresetList();
    if (box_.entries.empty()) return;
    box_.selection = 0;
    // the first listed preset, not one of another modality
    for (const auto& p : presets_)
        if (p.Modality == modality_ && p.PresetName == box_.Selected()) {
            ShowPreset(p);
            break;
        }
}

bool GrayEditorModel::SavePresets() const { return SaveGrayPresetList(path_, presets_); }

void GrayEditorModel::AddPreset() {
    std::vector<std::string> existing;
    for (const auto& p : presets_)
        if (p.Modality == modality_) existing.push_back(p.PresetName);
    std::string name = box_.Selected();
    if (!ui_.AskPresetName(existing, name)) return;
    name = Trim(name);
    for (auto it = presets_.begin(); it != presets_.end(); ++it)
        if (it->PresetName == name && it->Modality == modality_) {
            presets_.erase(it);
            break;
        }
    // Saves what the fields show, applied or not, with the window sign put back from the flag. The
    // new entry is then selected without being applied.
    presets_.push_back({modality_, name, fields_.windowInverted ? -fields_.window : fields_.window, fields_.level,
                        fields_.slope, fields_.position});
    SortGrayPresets(presets_);
    FillPresetList();
    box_.selection = box_.Find(name);
}

void GrayEditorModel::DeletePreset() {
    if (!initialised_ || box_.selection < 0) return;
    if (!ui_.AskYesNo(ModuleResources::Get().Text(kTextDeletePreset)) || presets_.empty()) return;
    int former = box_.selection;
    std::string name = Trim(box_.Selected());
    for (auto it = presets_.begin(); it != presets_.end(); ++it)
        if (it->PresetName == name && it->Modality == modality_) {
            presets_.erase(it);
            break;
        }
    FillPresetList();
    if (box_.entries.empty()) return;
    // The entry that moved into the gap is selected, or the new last one if the end of the list
    // was deleted.
    box_.selection = std::min(former, static_cast<int>(box_.entries.size()) - 1);
    ApplySelectedPreset();
}

void GrayEditorModel::ApplySelectedPreset() {
    if (box_.selection < 0 || box_.entries.empty()) return;
    std::string text = Trim(box_.Selected());
    if (presets_.empty()) return;
    // Swallows one call, so that selecting the first entry at start-up does not overwrite the
    // values received from the renderer.
    if (holdFirstSelection_) {
        holdFirstSelection_ = false;
        return;
    }
    for (const auto& p : presets_) {
        if (p.Modality != modality_ || p.PresetName != text) continue;
        ShowPreset(p);
        window_ = p.Window, level_ = p.Level, slope_ = p.Slope, position_ = p.Position;
        presetApplied_ = true;
        view_.SetGrayWindow(window_, level_);
        // The post is queued, so raising valuesChanged_ a little later still comes before the
        // message is handled.
        ui_.PostRedraw(window_, level_);
        ui_.Repaint();
        valuesChanged_ = true;
        refreshPending_ = true;
    }
}

// A name that is not in the box leaves everything as it was.
void GrayEditorModel::SelectPresetByName(const std::string& name) {
    int index = box_.Find(Trim(name));
    if (index < 0) return;
    valuesChanged_ = true;
    box_.selection = index;
    ApplySelectedPreset();
}

// Stays empty until a preset was really applied; an entry that is merely selected does not count
// before that.
std::string GrayEditorModel::GetPresetName() const { return presetApplied_ ? box_.Selected() : std::string(); }

int GrayEditorModel::GetPresetNames(std::vector<std::string>& names) const {
    if (presets_.empty()) return 0;
    for (const std::string& e : box_.entries) names.push_back(Trim(e));
    return 1;
}

void GrayEditorModel::Switch() {
    switchRequested_ = true;
    Notify(1, 0);
}

// Posts window and level on each tick as long as a spin is pending or valuesChanged_ has not been
// taken. Once changes have been quiet for more than 1000 ms, a single post of 0, 0 follows: after
// a last post at 5000, a tick at 6000 does nothing and one at 6001 sends it.
void GrayEditorModel::Tick(long long nowMs) {
    if (spinPending_ || valuesChanged_) {
        spinPending_ = false;
        ui_.PostRedraw(window_, level_);
        lastNotify_ = nowMs;
        refreshPending_ = true;
    } else if (nowMs - lastNotify_ > 1000 && refreshPending_) {
        ui_.PostRedraw(0, 0);
        refreshPending_ = false;
        lastNotify_ = nowMs;
    }
}

// Hands the applied window to the view again before repainting, so the picture matches it when the
// editor appears.
void GrayEditorModel::Shown() {
    view_.SetGrayWindow(window_, level_);
    ui_.Repaint();
}

void GrayEditorModel::AfterView(std::int32_t result) {
    if (result < 0) return;
    leftValue_ = view_.GetLeftValue(), rightValue_ = view_.GetRightValue();
    ui_.Repaint();
}

}  // namespace korvia::render3d
