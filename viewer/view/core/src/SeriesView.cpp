/*
 * Shows one series as a grid of tiles: binds a settings record, lays out the grid, renders the
 * images into an off-screen bitmap and paints frames, marks and reference lines over the result.
 * Most display state lives in the bound CSeriesSettings, while the view keeps the bitmap, the tile
 * rectangles and a few flags. Initialize binds a record and sets dirty_; PrepareBackBuffer then
 * picks the bitmap depth and renders through RenderTiles and DrawTile if dirty_ is set or no
 * bitmap exists. PaintOverlays comes after a render, because it uses the images, rectangles and
 * text boxes that DrawTile stored per tile. Tool bars, audit log, surface and window are optional
 * and are tested for null where they are used.
 */
#include "korvia/viewer/view/SeriesView.h"

#include <algorithm>
#include <cmath>

#include "korvia/audit/AuditLog.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/PresentationGroups.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/contracts/Neighbours.h"

namespace korvia::viewer::view {

namespace {

constexpr int kTileRowsPref = 0x4004, kTileColumnsPref = 0x4005, kAutoTileFormatPref = 0x4001;
constexpr int kInitialPresetPref = 0x4006, kHideScrollBarPref = 0x5001;
using ids::kZoom1, ids::kZoom2, ids::kZoom4;
constexpr int kBlinkPeriodMs = 800;

// A context that can paint text (the shell installs one over Qt); a plain one otherwise.
std::unique_ptr<CDC> BufferDC(BackBuffer& b) {
    // Either context gets the raw pointer to b.bits, so it must be dropped before the buffer is
    // resized or freed.
    if (Display().bitmapDC) return Display().bitmapDC(b.bits.data(), b.width, b.height, b.bitsPerPixel);
    return std::make_unique<CBufferDC>(b.bits.data(), b.width, b.height, b.bitsPerPixel);
}

// The key-image marker: the mark box moved up by 1.6 of its height and shrunk by 2 each side.
RECT KeyMarkerRect(const RECT& box) {
    // Top minus bottom is negative, so the step goes up. A mark box with top 100 and bottom 115
    // gives 1.6 * -15 = -24, and the marker runs from 78 to 89, 11 pixels high.
    const int step = static_cast<int>(1.6 * (box.top - box.bottom));
    return {box.left + 2, box.top + step + 2, box.right - 2, box.bottom + step - 2};
}

// The right and bottom edges lie outside, so two rectangles that share an edge cannot both claim a
// point on it.
bool Contains(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Passes the drawing on and keeps the box of each text drawn: the overlay text's places, which
// the reference-line labels drawn later keep clear of.
class TextBoxes final : public CDC {
public:
    // Clears the list, so one recorder stands for one painting of a tile's text. It keeps
    // references only: the context and the vector must both outlive it.
    TextBoxes(CDC& to, std::vector<RECT>& boxes) : to_(to), boxes_(boxes) { boxes_.clear(); }
    void FillSolidRect(const RECT& r, COLORREF colour) override { to_.FillSolidRect(r, colour); }
    COLORREF SetTextColor(COLORREF colour) override { return to_.SetTextColor(colour); }
    COLORREF GetTextColor() const override { return to_.GetTextColor(); }
    FontSpec SelectFont(const FontSpec& font) override { return to_.SelectFont(font); }
    int DrawText(const std::string& text, RECT& r, unsigned format) override {
        // Calls that only measure (DT_CALCRECT) put nothing on the tile, so they leave no box; nor
        // does empty text.
        if (!(format & DT_CALCRECT) && !text.empty()) {
            // Measured in a rectangle of its own, because DT_CALCRECT writes the extent into the
            // rectangle it is given and the caller's r is still needed for the drawing below.
            RECT extent{0, 0, 0, 0};
            to_.DrawText(text, extent, format | DT_CALCRECT);
            const int w = extent.right - extent.left, h = extent.bottom - extent.top;
            // Finds where the text really starts within r. With r from 100 to 200 and text 40
            // wide, right-aligned text starts at 160, centred text at 130 and left-aligned text at
            // 100.
            const int left = (format & DT_RIGHT) ? r.right - w : (format & DT_CENTER) ? (r.left + r.right - w) / 2 : r.left;
            boxes_.push_back({left, r.top, left + w + 1, r.top + h + 1});
        }
        return to_.DrawText(text, r, format);
    }
    void TextOut(int x, int y, const std::string& text) override {
        // The point is taken as the top left corner of the text, and the box reaches one pixel
        // past the measured extent.
        const SIZE extent = to_.GetTextExtent(text);
        if (!text.empty()) boxes_.push_back({x, y, x + extent.cx + 1, y + extent.cy + 1});
        to_.TextOut(x, y, text);
    }
    SIZE GetTextExtent(const std::string& text) override { return to_.GetTextExtent(text); }
    bool HasFontFamily(const std::string& family) override { return to_.HasFontFamily(family); }
    void XorLine(int x0, int y0, int x1, int y1) override { to_.XorLine(x0, y0, x1, y1); }
    void Line(int x0, int y0, int x1, int y1, const Pen& pen) override { to_.Line(x0, y0, x1, y1, pen); }
    void Polygon(const std::vector<POINT>& points, const Pen& pen, COLORREF fill) override { to_.Polygon(points, pen, fill); }
    void Ellipse(const RECT& r, const Pen& pen) override { to_.Ellipse(r, pen); }
    void FrameRect(const RECT& r, COLORREF colour) override { to_.FrameRect(r, colour); }
    void DottedLine(const RECT& r, COLORREF colour) override { to_.DottedLine(r, colour); }
    RECT GetClipBox() const override { return to_.GetClipBox(); }
    void SetClip(const RECT* r) override { to_.SetClip(r); }
    void ExcludeClip(const RECT& r) override { to_.ExcludeClip(r); }
    COLORREF GetBkColor() const override { return to_.GetBkColor(); }

private:
    CDC& to_;
    std::vector<RECT>& boxes_;
};

}  // namespace

void TileOverlays::PaintText(CDC& dc, CImage& image, const RECT& tile, const TextArgs& a) {
    // Starting offsets of zero, handed on to PaintCornerText and dropped on return, for callers
    // that have no use for them.
    int position[2] = {0, 0};
    PaintCornerText(dc, image, tile, a, position);
}

void TileOverlays::PaintCornerText(CDC& dc, CImage& image, const RECT& tile, const TextArgs& a, int* position) {
    OverlayOptions options;
    // Level 0 switches off text, rulers and magnification together. Levels above 0 switch all
    // three on here, and the level itself is passed on to DrawOverlayText as well.
    options.ShowText = a.overlayLevel > 0;
    options.ShowRulers = a.overlayLevel > 0;
    options.ShowMagnification = a.overlayLevel > 0;
    dc.SetTextColor(RGBColour(255, 255, 255));
    image.DrawOverlayText(dc, tile, options, a.seriesIndex, a.seriesCount, a.imageIndex, a.imageCount, a.flipX, a.flipY,
                          a.rotation, position, a.overlayLevel, 1);
}

TileOverlays& DefaultTileOverlays() {
    static TileOverlays overlays;
    return overlays;
}

// One environment for the whole process, built at the first call. Its members are looked up again
// at each use, so a service installed later is picked up by views that already exist.
ViewEnvironment& ViewEnv() {
    static ViewEnvironment env;
    return env;
}

bool& SyncInProgress() {
    static bool flag = false;
    return flag;
}

void BackBuffer::Resize(int clientWidth, int clientHeight) {
    // Depth 0 means that no depth has been chosen yet, and then nothing is allocated.
    // PrepareBackBuffer must therefore set bitsPerPixel before it calls this.
    if (bitsPerPixel == 0) return;
    width = Padded(std::max(clientWidth, 0));
    height = Padded(std::max(clientHeight, 0));
    header = {};
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = static_cast<std::uint16_t>(bitsPerPixel);
    // Counted from the padded size, not the client size: 32 bits at a padded 512 by 400 is 4 * 512
    // * 400 = 819200 bytes.
    header.biSizeImage = static_cast<std::uint32_t>(bitsPerPixel / 8 * width * height);
    // Blanks the whole bitmap and may move its storage. All tiles have to be drawn again
    // afterwards, and contexts made earlier no longer point at valid pixels.
    bits.assign(header.biSizeImage, 0);
}

SeriesView::SeriesView() : overlays_(&DefaultTileOverlays()) {}

SeriesView::~SeriesView() = default;

// ---------------------------------------------------------------- binding

bool SeriesView::SetSeriesSettings(CSeriesSettings* settings) {
    // False means that nothing changed, because the record is null or already bound. On true only
    // the pointer is swapped: no set-up is run and dirty_ is not set, which is the work of
    // Initialize.
    if (!settings || settings == settings_) return false;
    settings_ = settings;
    return true;
}

void SeriesView::DetachSettings() {
    // The record is not deleted here, only let go. From now on the getters answer with their
    // unbound defaults, such as zoom 1 and window width 0.
    settings_ = nullptr;
    referenceLines_.clear();
}

void SeriesView::Initialize(CSeriesSettings* settings, bool noUpdate, int mode) {
    settings_ = settings;
    // A null record is accepted and unbinds the view; everything below needs one.
    if (!settings_) return;
    if (GetImageCount() > 0) {
        settings_->modality = GetImage(0)->modality;
        // The results are dropped: each record is asked for up front, ahead of the set-up below.
        // Loops such as the one in SetWindowLevelLabel use the record of each index without a null
        // test, so they count on one for every image.
        for (int i = 0; i < GetImageCount(); ++i) GetImageAttributes(i);
    }
    // Any mode but 1 sets the series up with tool defaults and, for a record marked empty, a tile
    // format. Mode 1 keeps the zoom and grid already in the record and only fills in a window if
    // there is none.
    if (mode != 1) {
        SetUpForSeries(0, 0);
    } else {
        settings_->empty = 0;
        tileEmpty_ = false;
        if (window_ && window_->IsBlank()) window_->LeaveBlank();
        // Width and centre both 0 stand for "no window chosen yet", so the preset preferred for
        // the modality is applied. Otherwise the stored window stays and only the label is reset,
        // on all images, since forceAll overrides the per-image preference.
        if (settings_->windowWidth == 0 && settings_->windowCentre == 0) {
            const int preset = prefs::TheUserProfile().GetModalityIntPref(settings_->modality, kInitialPresetPref,
                                                                          settings_->presetCommand);
            ApplyWindowLevelPreset(preset, true);
        } else {
            SetWindowLevelLabel("No LUT Name", true, true);
        }
        ApplySortOrder();
    }
    SetSelected(settings_->selected != 0);
    SetUpFusion();
    // Dropping the bitmap and setting dirty_ makes the next PrepareBackBuffer render everything
    // for the new series.
    buffer_.Free();
    dirty_ = true;
    // The starting image is noted only when another record is bound. Calling Initialize again with
    // the same one keeps the first starting image and the imageChosen_ flag.
    if (settings_ != startedFor_) {
        startedFor_ = settings_;
        startImage_ = GetCurrentImage();
        imageChosen_ = false;
    }
    if (!noUpdate) Invalidate();
    UpdateScrollBar();
    LogStudyViewed();
}

void SeriesView::OnSelectSeries(CSeriesSettings* settings) {
    Initialize(settings);
    LogStudyViewed();
}

// The patient and study of the series, as the audit trail names them.
void SeriesView::LogStudyViewed() {
    // Without an audit client or a first image there is nothing to log, and the method returns
    // quietly.
    audit::AuditLogClient* log = ViewEnv().auditLog;
    CImage* image = GetImageCount() > 0 ? GetImage(0) : nullptr;
    if (!log || !image) return;
    // The study's texts where the first image's header has not been read yet.
    CStudyNode* study = GetSeries() ? GetSeries()->GetParent() : nullptr;
    // The image's own text wins and the study's is used only where it is empty, field by field, so
    // one event can mix both sources.
    auto either = [](const std::string& own, const std::string& fallback) { return own.empty() ? fallback : own; };
    try {
        log->LogEvent(audit::kAuditEventInstancesAccessed,
                      either(image->studyInstanceUID, study ? study->GetStudyUID() : ""),
                      either(image->accessionNumber, study ? study->GetAccessionNumber() : ""),
                      either(image->patientID, study ? study->GetPatientID() : ""),
                      either(image->patientsName, study ? study->GetPatientsName() : ""), false);
    } catch (const audit::KorviaException& e) {
        // Viewing goes on; the failure is told, not swallowed.
        if (ViewEnv().message) ViewEnv().message(e.GetMessage(), 0x30);
    }
}

void SeriesView::ApplyToolPreset(int command, const std::string& subItemText) {
    contracts::ToolBarManager* tools = ViewEnv().toolBars;
    // FindSubItem below needs a text and a tool bar, and the results are stored in settings_, so a
    // call that lacks one of them does nothing.
    if (command < 0 || subItemText.empty() || !tools || !settings_) return;
    const auto tool = static_cast<std::uint16_t>(command);
    const int sub = tools->FindSubItem(tool, subItemText);
    if (sub < 0) return;
    if (command == ids::kStackTool) {
        tools->EnableSubItem(tool, sub);
        // Only stores the order. SetUpForSeries calls ApplySortOrder after the tool presets, and
        // that sequence has to stay for the default order to take effect at once.
        settings_->imageOrderCommand = sub;
    } else if (command == ids::kZoomTool) {
        switch (sub) {
        case kZoom1: SetZoom(1.0f); break;
        case kZoom2: SetZoom(2.0f); break;
        case kZoom4: SetZoom(4.0f); break;
        case ids::kCustomZoom: SetZoom(static_cast<float>(ViewEnv().customZoom)); break;
        // Pixel for pixel is a zoom mode, not a factor, so the stored zoom value stays as it was.
        case ids::kPixelForPixel: SetZoomMode(1); break;
        default: break;
        }
    }
}

unsigned SeriesView::SetUpForSeries(int rows, int columns) {
    // With presentation groups the method reports success without touching the settings. Otherwise
    // the result is 0 when there are no images and 1 once the set-up is done. settings_ is used
    // untested below, so a record must be bound before the call.
    if (window_ && window_->HasPresentationGroups()) return 1;
    if (GetImageCount() <= 0) return 0;
    settings_->modality = GetImage(0)->modality;
    if (contracts::ToolBarManager* tools = ViewEnv().toolBars) {
        for (std::uint16_t tool : {ids::kStackTool, ids::kZoomTool})
            ApplyToolPreset(tool, tools->GetDefaultSubItem(tool, settings_->modality));
    }
    // The grid is chosen only while the record is marked empty, so a later call keeps the user's
    // grid. The automatic choice comes first, then the caller's rows and columns if both are
    // non-zero, then the preference. Initialize passes 0, 0 and so never takes the middle way.
    if (settings_->empty) {
        settings_->empty = 0;
        tileEmpty_ = false;
        if (prefs::TheUserProfile().GetModalityIntPref(settings_->modality, kAutoTileFormatPref, 0))
            ChooseTileFormat();
        else if (rows && columns)
            SetTileFormat(rows, columns);
        else
            ApplyTileFormatPreference(settings_->modality);
    }
    // Checked (bit 2) inverts; without toolbars a series starts plain.
    if (contracts::ToolBarManager* tools = ViewEnv().toolBars) {
        // The sign is tested before the bit because a negative state such as -1 has bit 2 set as
        // well: -1 & 2 is 2 and would invert the image. State 3 inverts, state 1 does not.
        const int state = tools->GetItemState(ids::kInvert);
        settings_->invertedDisplay = state >= 0 && (state & 2) ? 1 : 0;
    } else {
        settings_->invertedDisplay = 0;
    }
    // Key-image series are left out because their window values are kept per image: GetWindowWidth
    // reads the tile's record for them, so zeros in the shared settings say nothing.
    if (!IsKeyImageSeries() && settings_->windowWidth == 0 && settings_->windowCentre == 0) {
        const int preset = prefs::TheUserProfile().GetModalityIntPref(settings_->modality, kInitialPresetPref,
                                                                      settings_->presetCommand);
        ApplyWindowLevelPreset(preset, true);
    }
    ApplySortOrder();
    if (window_ && window_->IsBlank()) window_->LeaveBlank();
    return 1;
}

// ---------------------------------------------------------------- series and tiles

bool SeriesView::IsKeyImageSeries() const {
    return GetSeries() && GetSeries()->GetSeriesType() == CSeriesNode::SERIES_KEY_IMAGES;
}

// -1 means no series at all and 0 a series without images. Callers test for <= 0 to catch both,
// and loops up to the count simply do not run.
int SeriesView::GetImageCount() const { return GetSeries() ? GetSeries()->GetImageCount() : -1; }

CImage* SeriesView::GetImage(int i) const {
    // An index outside the series gives null, so callers may pass computed positions and test the
    // result.
    return GetSeries() && i >= 0 && i < GetImageCount() ? GetSeries()->GetImage(i) : nullptr;
}

CImageAttributes* SeriesView::GetImageAttributes(int i) {
    // Only negative indexes are stopped here; the upper end is left to the settings record.
    return settings_ && i >= 0 ? settings_->GetImageAttributes(i) : nullptr;
}

void SeriesView::SetTileFormat(int rows, int columns) {
    if (!settings_) return;
    // Preferences and callers may pass anything, 0 included: the grid ends up at least 1 by 1 and
    // at most kRows by kColumns. Volume mode overrides the request with a single tile.
    rows = std::clamp(rows, 1, kRows);
    columns = std::clamp(columns, 1, kColumns);
    if (IsVolumeMode()) rows = columns = 1;
    settings_->tileRows = rows;
    settings_->tileColumns = columns;
    // Pulls the current tile back into a smaller grid: row 3 becomes row 1 when the format drops
    // to two rows. currentTileRect_ is not recomputed here; RenderTiles does that once the new
    // tiles are laid out.
    settings_->currentTileRow = std::min(settings_->currentTileRow, rows - 1);
    settings_->currentTileColumn = std::min(settings_->currentTileColumn, columns - 1);
}

void SeriesView::ChooseTileFormat() {
    const int n = GetImageCount();
    // All choices go through SetTileFormat, so a volume ends at 1 by 1 whichever branch is taken.
    // Otherwise the grid grows in steps: 3 images get 2 by 2 with one blank tile, 5 get 2 by 4,
    // and 9 or more get 4 by 4 and scroll.
    if (IsVolumeMode() && n <= 4) return SetTileFormat(1, 1);
    if (n == 1) {
        const bool split = ViewEnv().dualMonitors && window_ && window_->IsSingleColumn();
        return SetTileFormat(1, split ? 2 : 1);
    }
    if (n == 2) return SetTileFormat(1, 2);
    if (n <= 4) return SetTileFormat(2, 2);
    if (n <= 8) return SetTileFormat(2, 4);
    SetTileFormat(4, 4);
}

void SeriesView::ApplyTileFormatPreference(const std::string& modality) {
    prefs::CUserProfile& p = prefs::TheUserProfile();
    SetTileFormat(p.GetModalityIntPref(modality, kTileRowsPref, 1),
                  p.GetModalityIntPref(modality, kTileColumnsPref, 1));
}

CImage* SeriesView::GetTileImage(int row, int column) const {
    return settings_ ? settings_->tileImages[Slot(row, column)] : nullptr;
}

CImageAttributes* SeriesView::GetTileAttributes(int row, int column) const {
    return settings_ ? settings_->tileAttributes[Slot(row, column)] : nullptr;
}

// Null when no record is bound or the current tile shows no image, which is why the setters below
// test it before writing.
CImageAttributes* SeriesView::CurrentTileAttributes() const {
    return GetTileAttributes(GetCurrentTileRow(), GetCurrentTileColumn());
}

void SeriesView::SetFirstImageIndex(int i) {
    // Only the lower end is checked here. RenderTiles pulls an index that lies too near the end
    // back to the last full page.
    if (settings_) settings_->firstImage = std::max(i, 0);
}

void SeriesView::SetCurrentImageIndex(int i) {
    if (!settings_) return;
    const int n = GetImageCount();
    // Keeps the index within 0 to n - 1, and at 0 for a series with no images.
    settings_->currentImage = (i < 0 || n <= 0) ? 0 : std::min(i, n - 1);
}

void SeriesView::CollectTileImages(std::vector<CImage*>& images, bool currentFirst) const {
    images.clear();
    if (!settings_) return;
    CImage* current = currentFirst ? GetCurrentImage() : nullptr;
    // The current image goes first and is skipped in the walk over the grid, so it is not listed
    // twice: tiles A, B, C with C current give C, A, B. Blank tiles are left out.
    if (current) images.push_back(current);
    for (int r = 0; r < GetTileRows(); ++r)
        for (int c = 0; c < GetTileColumns(); ++c)
            if (CImage* image = GetTileImage(r, c); image && image != current) images.push_back(image);
}

void SeriesView::SetCurrentTile(int row, int column) {
    if (!settings_) return;
    // The inner max keeps the upper bound at 0 or more for a grid of no rows, since std::clamp is
    // undefined when the upper bound is below the lower one.
    settings_->currentTileRow = std::clamp(row, 0, std::max(GetTileRows() - 1, 0));
    settings_->currentTileColumn = std::clamp(column, 0, std::max(GetTileColumns() - 1, 0));
    currentTileRect_ = TileRect(settings_->currentTileRow, settings_->currentTileColumn);
}


void SeriesView::SetVolumeMode(bool on) {
    if (settings_) settings_->volumeMode = on;
}

void SeriesView::FillTiles() {
    if (!settings_) return;
    const int n = GetImageCount();
    // Assigns images to tiles without drawing, row by row: in a grid of 4 columns, k = 5 is row 1,
    // column 1. The loop stops at the last image and leaves the slots after it as they were;
    // RenderTiles is what clears those.
    for (int k = 0, i = GetFirstImageIndex(); k < GetTileCount() && i < n; ++k, ++i) {
        const std::size_t slot = Slot(k / GetTileColumns(), k % GetTileColumns());
        settings_->tileImages[slot] = GetImage(i);
        settings_->tileAttributes[slot] = GetImageAttributes(i);
    }
}

bool SeriesView::SelectTileAt(int x, int y, bool keepCurrent) {
    if (!settings_ || settings_->empty) {
        // tileEmpty_ tells the caller why the result is false: it is set for an empty view or a
        // blank tile. A point outside all tiles also returns false but leaves the flag alone.
        tileEmpty_ = true;
        return false;
    }
    for (int r = 0; r < GetTileRows(); ++r)
        for (int c = 0; c < GetTileColumns(); ++c) {
            if (!Contains(TileRect(r, c), x, y)) continue;
            // With keepCurrent the point only has to hit some tile; the current one is then
            // selected again, wherever the hit was.
            const int row = keepCurrent ? GetCurrentTileRow() : r, column = keepCurrent ? GetCurrentTileColumn() : c;
            if (!GetTileImage(row, column)) {
                tileEmpty_ = true;
                return false;
            }
            SetCurrentTile(row, column);
            // Turns the grid place into an index in the series: row 1, column 2 in a grid of 4
            // columns whose first image is 8 gives 4 + 8 + 2 = 14.
            SetCurrentImageIndex(row * GetTileColumns() + GetFirstImageIndex() + column);
            tileEmpty_ = false;
            // The whole client area is painted at once, because the frame changes on the tile that
            // was current as well as on the new one.
            PaintNow(RECT{0, 0, clientW_, clientH_});
            return true;
        }
    return false;
}

// ---------------------------------------------------------------- display state

bool SeriesView::PerImageWindowLevel() const {
    // Decides for the window getters whether values come from the current tile's record or from
    // the shared settings. The preference is kept per modality and is off by default.
    return settings_ &&
           prefs::TheUserProfile().GetModalityIntPref(settings_->modality, ALLOW_WL_INDIVIDUAL_IMAGE, 0) != 0;
}

// The transform setters write the tile, and the settings unless the series is a key-image series.
#define KORVIA_TILE_OR_SETTINGS(Getter, Setter, Type, field, none)                                                     \
    Type SeriesView::Getter() const {                                                                                  \
        if (!settings_) return none;                                                                                   \
        if (IsKeyImageSeries()) {                                                                                      \
            CImageAttributes* a = CurrentTileAttributes();                                                             \
            return a ? a->field : Type{};                                                                              \
        }                                                                                                              \
        return settings_->field;                                                                                       \
    }                                                                                                                  \
    void SeriesView::Setter(Type v) {                                                                                  \
        if (!settings_) return;                                                                                        \
        if (CImageAttributes* a = CurrentTileAttributes()) a->field = v;                                               \
        if (!IsKeyImageSeries()) settings_->field = v;                                                                 \
    }
// On an ordinary series the setters write the current tile and the shared settings, and the
// getters read the settings. On a key-image series both use the tile alone, so SetZoom(2) there
// leaves the other tiles' zoom untouched. The last argument is the answer of an unbound view:
// GetZoom gives 1 then, but 0 for a key-image tile without a record.
KORVIA_TILE_OR_SETTINGS(GetZoom, SetZoom, float, zoom, 1.0f)
KORVIA_TILE_OR_SETTINGS(GetPanX, SetPanX, int, panX, 0)
KORVIA_TILE_OR_SETTINGS(GetPanY, SetPanY, int, panY, 0)
KORVIA_TILE_OR_SETTINGS(GetFlipHorizontal, SetFlipHorizontal, int, flipX, 0)
KORVIA_TILE_OR_SETTINGS(GetFlipVertical, SetFlipVertical, int, flipY, 0)
KORVIA_TILE_OR_SETTINGS(GetTranspose, SetTranspose, int, rotation, 0)
#undef KORVIA_TILE_OR_SETTINGS

int SeriesView::GetZoomMode() const {
    if (!settings_) return 0;
    if (IsKeyImageSeries()) {
        CImageAttributes* a = CurrentTileAttributes();
        return a ? a->zoomMode : 0;
    }
    return settings_->zoomMode;
}

void SeriesView::SetZoomMode(int m) {
    if (!settings_) return;
    // Unlike the transform setters above, this writes one place only, the same one that
    // GetZoomMode reads.
    if (IsKeyImageSeries()) {
        if (CImageAttributes* a = CurrentTileAttributes()) a->zoomMode = m;
    } else {
        settings_->zoomMode = m;
    }
}

float SeriesView::GetWindowWidth() const {
    if (!settings_) return 0;
    // A tile without a record reports width 0, the same as a series whose window has not been
    // chosen.
    if (PerImageWindowLevel() || IsKeyImageSeries()) {
        CImageAttributes* a = CurrentTileAttributes();
        return a ? a->windowWidth : 0;
    }
    return settings_->windowWidth;
}

float SeriesView::GetWindowCenter() const {
    if (!settings_) return 0;
    if (PerImageWindowLevel() || IsKeyImageSeries()) {
        CImageAttributes* a = CurrentTileAttributes();
        return a ? a->windowCentre : 0;
    }
    return settings_->windowCentre;
}

void SeriesView::SetWindowWidth(float w) {
    if (!settings_) return;
    // The cast drops the fraction, so every width below 2 counts as unit width: 1.9 is stored as 1
    // and 2.0 stays. On a series that is not a key-image series such a width also turns the
    // default-window flag on, and any wider one turns it off.
    const bool unit = static_cast<long long>(w) <= 1;
    if (unit) w = 1.0f;
    if (CImageAttributes* a = CurrentTileAttributes()) a->windowWidth = w;
    if (!IsKeyImageSeries()) {
        settings_->windowWidth = w;
        settings_->defaultWindowLevel = unit ? 1 : 0;
    }
}

void SeriesView::SetWindowCenter(float c) {
    if (!settings_) return;
    if (CImageAttributes* a = CurrentTileAttributes()) a->windowCentre = c;
    if (!IsKeyImageSeries()) settings_->windowCentre = c;
}

bool SeriesView::GetDefaultWindowLevelFlag() const {
    if (!settings_) return false;
    // Only the preference decides here. A key-image series without it uses the shared flag,
    // although its width and centre come from the tile.
    if (PerImageWindowLevel()) {
        CImageAttributes* a = CurrentTileAttributes();
        return a && a->automaticWindow;
    }
    return settings_->defaultWindowLevel != 0;
}

void SeriesView::SetDefaultWindowLevelFlag(bool on) {
    if (!settings_) return;
    if (PerImageWindowLevel()) {
        if (CImageAttributes* a = CurrentTileAttributes()) a->automaticWindow = on;
    } else {
        settings_->defaultWindowLevel = on;
    }
}

float SeriesView::GetDataWindowWidth() const {
    // These data window values exist only per image; the shared settings hold no copy to fall back
    // on.
    CImageAttributes* a = CurrentTileAttributes();
    return a ? a->dataLutWidth : 0;
}

float SeriesView::GetDataWindowCenter() const {
    CImageAttributes* a = CurrentTileAttributes();
    return a ? a->dataLutCentre : 0;
}

void SeriesView::SetDataWindowWidth(float w, bool allImages) {
    if (!settings_) return;
    // The per-image preference outranks allImages: with it on, only the current tile is written.
    // The single-tile branch skips key-image series, while the loop over all images does not.
    if (allImages && !PerImageWindowLevel()) {
        for (int i = 0; i < GetImageCount(); ++i) GetImageAttributes(i)->dataLutWidth = w;
    } else if (!IsKeyImageSeries()) {
        if (CImageAttributes* a = CurrentTileAttributes()) a->dataLutWidth = w;
    }
}

void SeriesView::SetDataWindowCenter(float c, bool allImages) {
    if (!settings_) return;
    if (allImages && !PerImageWindowLevel()) {
        for (int i = 0; i < GetImageCount(); ++i) GetImageAttributes(i)->dataLutCentre = c;
    } else if (!IsKeyImageSeries()) {
        if (CImageAttributes* a = CurrentTileAttributes()) a->dataLutCentre = c;
    }
}

float SeriesView::GetAlpha() const {
    if (!settings_) return 4.0f;
    if (PerImageWindowLevel()) {
        CImageAttributes* a = CurrentTileAttributes();
        return a ? a->curveParameter : 4.0f;
    }
    return settings_->curveParameter;
}

void SeriesView::SetAlpha(float a, bool allImages) {
    if (!settings_) return;
    // The shared value is written in every case, even if the per-image preference makes GetAlpha
    // read the tile. Turning that preference off later therefore brings up the value set last.
    if (allImages && !PerImageWindowLevel()) {
        for (int i = 0; i < GetImageCount(); ++i) GetImageAttributes(i)->curveParameter = a;
    } else if (CImageAttributes* t = CurrentTileAttributes()) {
        t->curveParameter = a;
    }
    settings_->curveParameter = a;
}

float SeriesView::GetCurveShift() const {
    if (!settings_) return 0;
    if (PerImageWindowLevel()) {
        CImageAttributes* a = CurrentTileAttributes();
        // The field names cross here: the shift sits in the tile's alpha field and in the
        // settings' curveParameter2, while the value of GetAlpha sits in curveParameter in both
        // records.
        return a ? a->alpha : 0;
    }
    return settings_->curveParameter2;
}

void SeriesView::SetCurveShift(float v) {
    if (!settings_) return;
    // Keeps the stored shift at least 0.01 away from zero with its sign kept: 0.004 becomes 0.01,
    // -0.003 becomes -0.01 and 0.5 stays. An exact 0 is therefore not stored through this setter.
    if (v >= 0 && v < 0.01f)
        v = 0.01f;  // -0.0 too
    else if (v < 0 && v > -0.01f)
        v = -0.01f;
    if (PerImageWindowLevel()) {
        if (CImageAttributes* a = CurrentTileAttributes()) a->alpha = v;
    } else {
        settings_->curveParameter2 = v;
    }
}

std::string SeriesView::GetWindowLevelLabel() const {
    if (!settings_) return {};
    if (PerImageWindowLevel() || IsKeyImageSeries()) {
        CImageAttributes* a = CurrentTileAttributes();
        return a ? a->voiLutName : std::string();
    }
    return settings_->text1;
}

void SeriesView::SetWindowLevelLabel(const std::string& label, bool allImages, bool forceAll) {
    if (!settings_) return;
    // forceAll reaches all images even when the per-image preference is on, which allImages alone
    // does not. The shared label is updated too unless the series holds key images.
    if ((allImages && !PerImageWindowLevel()) || forceAll) {
        for (int i = 0; i < GetImageCount(); ++i) GetImageAttributes(i)->voiLutName = label;
    } else if (CImageAttributes* a = CurrentTileAttributes()) {
        a->voiLutName = label;
    }
    if (!IsKeyImageSeries()) settings_->text1 = label;
}

void SeriesView::SetOverlayLevel(int level) {
    if (settings_) settings_->overlayTextMode = level;
}

int SeriesView::GetNextOverlayLevel() const {
    switch (GetOverlayLevel()) {
    case 0: return 1;
    case 1: {
        // Level 2 is offered only if the layouts have one for this modality. The cycle is then 0,
        // 1, 2, 0, and without a layout 0, 1, 0. With no layouts object installed level 2 stays in
        // the cycle.
        OverlayLayouts* layouts = Display().overlayLayouts;
        if (!layouts) return 2;
        return layouts->HasLayout(GetModality()) ? 2 : 0;
    }
    case 2: return 0;
    default: return 1;
    }
}

void SeriesView::CycleOverlayLevel() {
    SetOverlayLevel(GetNextOverlayLevel());
    // The overlay text is painted into the bitmap itself, so a plain Invalidate would show the old
    // level again.
    Rerender();
}

bool SeriesView::ParsePresetLabel(const std::string& label, std::string& name, bool& isData) {
    // Undoes FormatPresetLabel: "Data:Soft" gives the name "Soft" with isData true, and "WL:Lung"
    // gives "Lung" with isData false. When the result is false isData is left unchanged, so
    // callers must look at the result first.
    if (label.empty()) return false;
    name.clear();
    if (label.find("Data:") != std::string::npos) {
        name = label.substr(std::min<std::size_t>(5, label.size()));
        isData = true;
        return true;
    }
    if (label.find("WL:") != std::string::npos) {
        name = label.substr(std::min<std::size_t>(3, label.size()));
        isData = false;
        return true;
    }
    return false;
}

std::string SeriesView::FormatPresetLabel(const std::string& name, bool isData) {
    // An empty name gives an empty label rather than a bare prefix, and ParsePresetLabel refuses
    // that label in turn.
    if (name.empty()) return {};
    return (isData ? "Data:" : "WL:") + name;
}

// ---------------------------------------------------------------- drawing

void SeriesView::Invalidate() {
    if (surface_) surface_->Invalidate();
}

void SeriesView::PaintNow(const RECT& r) {
    if (surface_) surface_->PaintNow(r);
}

void SeriesView::UpdateView() { Invalidate(); }

void SeriesView::Rerender() {
    // The flag is what makes PrepareBackBuffer draw the tiles again. Invalidate alone repaints
    // from the bitmap as it stands.
    dirty_ = true;
    UpdateView();
}

void SeriesView::SetClientSize(int width, int height) {
    // An unchanged size must not set dirty_, or each repeated size message would cost a full
    // render. No repaint is requested here either.
    if (width == clientW_ && height == clientH_) return;
    clientW_ = width;
    clientH_ = height;
    dirty_ = true;
}

std::string SeriesView::EmptyViewMessage() const {
    // Falls back to the built-in text when the text lookup gives an empty string.
    auto text = [](unsigned id, const char* base) {
        std::string t = ViewerText(id);
        return t.empty() ? std::string(base) : t;
    };
    if (window_ && window_->HasPresentationGroups()) {
        // A blank viewport is empty on purpose and gets no message; one whose images are missing
        // is named by its description.
        if (!viewport_ || viewport_->blank) return {};
        return text(526, "没有合适的图像") + "\n" + viewport_->GetDescription();
    }
    if (settings_ && IsKeyImageSeries()) return text(324, "空关键图序列");
    return {};
}

bool SeriesView::PrepareBackBuffer() {
    // False tells the caller that there is no bitmap to show. The tile counts are tested below
    // because RenderTiles divides by them.
    if (!settings_ || settings_->empty || GetImageCount() <= 0) return false;
    if (GetTileRows() == 0 || GetTileColumns() == 0) return false;
    // Grey until a colour image or a volume shows up; never back. A volume's box and plane
    // outlines are coloured, and an 8-bit tile turned them grey (the video of the same volume,
    // drawn in 32 bits, did not).
    if (buffer_.bitsPerPixel != 32 && IsVolumeMode()) {
        // The old bitmap goes along with its depth, so the test further down finds none and
        // renders again at 32 bits.
        buffer_.Free();
        buffer_.bitsPerPixel = 32;
    }
    if (buffer_.bitsPerPixel != 32 && !ViewEnv().paletteDisplay) {
        auto colour = [](const CImage& image) { return image.IsRGB() || image.IsYBR(); };
        bool found = false;
        if (buffer_.bitsPerPixel == 0) {
            // The first choice reads the photometric interpretation from the headers: the pixels
            // that would tell are loaded only by the drawing that follows.
            for (int i = 0; i < GetImageCount() && !found; ++i)
                if (CImage* image = GetImage(i)) {
                    if (!image->imageTagsRead) image->ReadImageTags();
                    found = colour(*image);
                }
        } else {
            // After it, the pixels a tile has drawn: an image may come colour though its header
            // said grey. Only the tiles are looked at, not the whole series at every paint.
            for (int r = 0; r < GetTileRows() && !found; ++r)
                for (int c = 0; c < GetTileColumns() && !found; ++c)
                    if (CImage* image = GetTileImage(r, c)) found = CImage::GetPixelData(image) && colour(*image);
        }
        if (found) {
            buffer_.Free();
            buffer_.bitsPerPixel = 32;
        }
    }
    // Must come before Resize, which does nothing while the depth is 0.
    if (buffer_.bitsPerPixel == 0) buffer_.bitsPerPixel = 8;
    if (dirty_ || !buffer_.HasBitmap()) {
        // The text context points into the bitmap's storage, so it has to go before Resize
        // replaces that storage.
        textContext_.reset();
        buffer_.Resize(clientW_, clientH_);
        RenderTiles();
        // Cleared after the render, not before: RenderTiles updates the scroll bar, which can
        // change the client size and so set dirty_ again, and RenderTiles has already allowed for
        // that new size.
        dirty_ = false;
    }
    return buffer_.HasBitmap();
}

void SeriesView::UpdateScrollBar() {
    if (!surface_ || !settings_) return;
    const int n = GetImageCount(), t = GetTileCount();
    // 20 images on 4 tiles give a range up to 16 with the first image as position. If all images
    // fit, as with 4 on 4, the difference is 0 and the bar is hidden.
    const bool hidden = n - t < 1 || IsVolumeMode() ||
                        prefs::TheUserProfile().GetModalityIntPref(settings_->modality, kHideScrollBarPref, 0) != 0;
    surface_->SetScrollBar(!hidden, std::max(n - t, 0), GetFirstImageIndex());
}

void SeriesView::RenderTiles() {
    if (!ViewEnv().applicationReady || !settings_ || GetImageCount() <= 0) return;
    ++renders_;
    const int rows = GetTileRows(), columns = GetTileColumns(), t = rows * columns;
    int n = GetImageCount();
    // Keeps the last page full. With 20 images on 4 tiles a first index of 16 or more becomes 16,
    // and the current image is set to 16 as well. With fewer images than tiles both go to 0.
    if (GetFirstImageIndex() > n - t - 1 && n - t - 1 >= 0) {
        SetFirstImageIndex(n - t);
        SetCurrentImageIndex(n - t);
    } else if (n < t) {
        SetFirstImageIndex(0);
        SetCurrentImageIndex(0);
    }
    // Noted before UpdateScrollBar, so that a client size changed by that call can be recognised
    // below.
    const int clientW = clientW_, clientH = clientH_;
    UpdateScrollBar();
    // The bar shown or hidden just now changes the client size: the bitmap takes the size the
    // tiles are laid out in (a volume tile drawn wider than its bitmap lost its right edge).
    if (!buffer_.HasBitmap() || clientW != clientW_ || clientH != clientH_) {
        textContext_.reset();
        buffer_.Resize(clientW_, clientH_);
    }
    // Whole-number division leaves the remainder unused at the right and bottom edges: 1000 pixels
    // over 3 columns gives cells of 333 and one spare pixel.
    const int cellW = clientW_ / columns, cellH = clientH_ / rows;
    // Every image is rendered anew.
    if (auto* all = settings_->GetImageAttributesArray())
        for (CImageAttributes* a : *all)
            if (a) delete a->cache, a->cache = nullptr;
    const bool split = ViewEnv().dualMonitors && window_ && window_->IsSingleColumn() && columns >= 2 && n - t > 0;
    // Lets no tile straddle the middle. For a client width of 2538 and 4 columns the split is at
    // 1280, the left cells are 640 wide and the right ones (2538 - 1280) / 2 = 629.
    const int splitAt = (clientW_ + 22) / 2;
    for (int k = 0; k < t; ++k) {
        const int r = k / columns, c = k % columns;
        RECT cell{c * cellW, r * cellH, (c + 1) * cellW, r * cellH + cellH};
        if (split) {
            // An odd number of columns puts the extra one on the right: of 3 columns, one is on
            // the left and two are on the right.
            const int half = columns / 2;
            if (c < half) {
                const int w = splitAt / half;
                cell.left = c * w, cell.right = (c + 1) * w;
            } else {
                const int w = (clientW_ - splitAt) / (columns - half);
                cell.left = splitAt + (c - half) * w, cell.right = splitAt + (c - half + 1) * w;
            }
        }
        const std::size_t slot = Slot(r, c);
        // Inset by one pixel on each side, so neighbouring tiles have two pixels between them:
        // cells 0 to 100 and 100 to 200 give tiles 1 to 99 and 101 to 199.
        tileRects_[slot] = RECT{cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1};
        // A square of 15 pixels in the tile's bottom right corner: a tile ending at 99 has its box
        // from 84 to 99. KeyMarkerRect derives the key marker's place from it.
        markBoxes_[slot] = RECT{tileRects_[slot].right - 15, tileRects_[slot].bottom - 15, tileRects_[slot].right,
                                tileRects_[slot].bottom};
        bool done = false;
        int i = GetFirstImageIndex() + k;
        while (!done && i < n) {
            CImage* image = GetImage(i);
            if (!image || image->sopInstanceUID.empty()) {
                // An image without an instance UID leaves the series; the next one moves up.
                GetSeries()->RemoveImage(i);
                // Removed at the same index as the image, so that records and images stay paired
                // for everything that follows.
                settings_->RemoveImageAttributesAt(i);
                if (GetImageCount() == n) ++i;  // the series kind keeps it: pass it by
                n = GetImageCount();
                continue;
            }
            done = true;
            DrawTile(r, c, i, true);
        }
        if (!done) {
            // A tile without an image must not keep an earlier one: SelectTileAt and PaintOverlays
            // recognise a blank tile by these null entries.
            settings_->tileImages[slot] = nullptr;
            settings_->tileAttributes[slot] = nullptr;
            imageRects_[slot] = RECT{};
        }
    }
    currentTileRect_ = TileRect(GetCurrentTileRow(), GetCurrentTileColumn());
    if (GetSeries() && GetSeries()->GetSeriesType() != CSeriesNode::SERIES_MPR &&
        GetSeries()->GetSeriesType() != CSeriesNode::SERIES_FUSION && window_)
        window_->NoteDisplayedImages();
}

bool SeriesView::DrawTile(int row, int column, int imageIndex, bool full) {
    CImage* image = GetImage(imageIndex);
    // Draws one image into a tile of the existing bitmap and returns true only if the drawing
    // succeeded. The tile's rectangle must have been laid out by RenderTiles before; this method
    // does not compute it.
    if (!image || !buffer_.HasBitmap()) return false;
    // a fused record has its pixels made for each drawing; one that cannot be made is not drawn
    if (image->fusionImage && !IsVolumeMode() && !RenderFusionImage(imageIndex)) {
        // a source slice that cannot be read is named where the fused picture would be
        const std::string text = fusionRenderer_ ? fusionRenderer_->Unreadable() : std::string();
        if (!text.empty() && buffer_.HasBitmap()) {
            RECT r = tileRects_[Slot(row, column)];
            CDC* dc = &TileTextContext();
            const FontSpec previous = dc->SelectFont({OverlayFontSize(r), App().OverlayFontFace, false});
            // Starts the message two fifths of the way down: on a tile 500 high, 200 pixels below
            // its top.
            r.top = r.top + (r.bottom - r.top) * 2 / 5;
            std::string lines = text;
            if (const std::size_t colon = lines.find(": "); colon != std::string::npos) lines.replace(colon, 2, ":\n");
            DrawShadowedText(*dc, lines, r, DT_CENTER, RGBColour(255, 255, 255), 0);
            dc->SelectFont(previous);
        }
        return false;
    }
    // an MPR image has no file behind it: its pixels are computed from the volume or the line it comes from
    if (!IsVolumeMode() && GetSeries() && GetSeries()->GetSeriesType() == CSeriesNode::SERIES_MPR && !CImage::GetPixelData(image))
        UpdateMPRImage(*this, *image);
    const std::size_t slot = Slot(row, column);
    // The boxes are filled again only if overlay text is painted below. Left uncleared, they would
    // make the line labels avoid text that is no longer there.
    textBoxes_[slot].clear();
    CImageAttributes* attributes = GetImageAttributes(imageIndex);
    // Set before the drawing and kept even if it fails, so the tile still counts as holding this
    // image when overlays are painted or a tile is picked.
    settings_->tileAttributes[slot] = attributes;
    settings_->tileImages[slot] = image;
    RECT tile = tileRects_[slot];
    if (IsVolumeMode()) {
        if (VolumeDisplay* volume = GetVolumeDisplay(*this)) {
            volume->Draw(buffer_, tile);
            // a context made after the pixels are in
            std::unique_ptr<CDC> dc = BufferDC(buffer_);
            volume->DrawText(*dc, tile);
        }
        settings_->defaultWindowLevel = 0;
        return true;
    }
    // The pixels go in through a plain context, which paints no text: the overlay text follows
    // through the view's overlays, on a context made after the pixels are in.
    CBufferDC pixels(buffer_.bits.data(), buffer_.width, buffer_.height, buffer_.bitsPerPixel);
    OverlayOptions options;
    options.ShowText = GetOverlayLevel() > 0;
    const int seriesIndex = settings_->GetSeriesIndex();
    CStudyNode* study = GetSeries()->GetParent();
    const int seriesCount = study ? study->GetShownSeriesCount() : 1;
    const int n = GetImageCount();
    // An image that keeps failing is given up after a second try rather than redrawn for ever.
    bool drawn = false;
    for (int attempt = 0; attempt < 2 && !drawn; ++attempt)
        drawn =
            image->Draw(&pixels, &tile, &buffer_.header, buffer_.bits.data(), settings_, seriesIndex, seriesCount,
                        imageIndex, n, 1, &options, 1, row, column, full ? 3 : 2, attributes, 0, 0, 0, nullptr) == 1;
    // Draw can report success without any pixels having arrived, so the pixel data is asked for as
    // well. Fused images are exempt: one that could not be made has already returned above.
    const bool failed = !image->fusionImage && !CImage::GetPixelData(image);
    if (drawn && (failed || (overlays_ && GetOverlayLevel() > 0))) {
        CDC* dc = &TileTextContext();
        // The corner text also goes on a tile that failed, so that the user sees which image it is:
        // its patient and study texts are read even though its pixels never came.
        if (failed) {
            try {
                image->LoadAttributes();
            } catch (...) {
                // a header that cannot be read leaves those texts empty
            }
        }
        if (overlays_ && GetOverlayLevel() > 0) {
            TileOverlays::TextArgs args{seriesIndex,         seriesCount,       imageIndex,     n,
                                        GetFlipHorizontal(), GetFlipVertical(), GetTranspose(), GetOverlayLevel()};
            // the mark box and the key-image marker go over the tile's corner after the text, which
            // stands a little off them
            auto apart = [](RECT r) { return OverlayMark{{r.left - 2, r.top, r.right, r.bottom}, OverlayMark::Beside}; };
            // The marks are lent to the image for the one PaintText call and cleared right after
            // it, because the image belongs to the series and not to this tile.
            image->tileMarks = {apart(markBoxes_[slot])};
            if (attributes && !attributes->keyImageText.empty()) image->tileMarks.push_back(apart(KeyMarkerRect(markBoxes_[slot])));
            // Records where the text lands in the tile's list; PaintOverlays later hands that list
            // to PaintReferenceLines as the places to keep clear.
            TextBoxes recorder(*dc, textBoxes_[slot]);
            overlays_->PaintText(recorder, *image, tile, args);
            image->tileMarks.clear();
        }
        if (failed) {
            // The plain context of the pixels paints no text: the reason the draw gave is written here.
            const std::string text = image->failureText.empty() ? "Unable to display image" : image->failureText;
            const FontSpec previous = dc->SelectFont({OverlayFontSize(tile), App().OverlayFontFace, false});
            // In the middle, clear of the corner text.
            RECT r = tile;
            r.top = tile.top + tile.Height() * 2 / 5;
            DrawShadowedText(*dc, text, r, DT_CENTER, RGBColour(255, 255, 255), 0);
            dc->SelectFont(previous);
        }
    }
    // Read after Draw, which is given the tile to fit the image into. PaintOverlays passes this
    // rectangle to the overlays, and the reference lines are clipped to it.
    imageRects_[slot] = image->GetImageScreenRect();
    if (attributes) {
        const RECT d = image->GetDestinationRect();
        attributes->keyRect[0] = d.left, attributes->keyRect[1] = d.top;
        attributes->keyRect[2] = d.right, attributes->keyRect[3] = d.bottom;
    }
    return drawn;
}

CDC& SeriesView::TileTextContext() {
    // One context serves tile after tile until the bitmap changes. The address alone would not
    // show that, since a resized buffer can keep its storage, so width, height and depth are
    // compared as well.
    if (!textContext_ || textBits_ != buffer_.bits.data() || textWidth_ != buffer_.width ||
        textHeight_ != buffer_.height || textDepth_ != buffer_.bitsPerPixel) {
        textContext_.reset();
        textContext_ = BufferDC(buffer_);
        textBits_ = buffer_.bits.data();
        textWidth_ = buffer_.width, textHeight_ = buffer_.height, textDepth_ = buffer_.bitsPerPixel;
        return *textContext_;
    }
    // what the last tile left: no clip, black text, the default font
    textContext_->SetClip(nullptr);
    textContext_->SetTextColor(0);
    textContext_->SelectFont(FontSpec{});
    return *textContext_;
}

void SeriesView::RerenderCurrentTile() {
    if (!settings_ || IsVolumeMode()) return;
    const int row = GetCurrentTileRow(), column = GetCurrentTileColumn();
    // Needs a finished render: the tile must hold an image and the bitmap must exist. Only this
    // tile is drawn and painted, and dirty_ stays as it was, so a pending full render still takes
    // place.
    if (!GetTileImage(row, column) || !buffer_.HasBitmap()) return;
    DrawTile(row, column, GetCurrentImageIndex(), false);
    PaintNow(currentTileRect_);
}

namespace {

void HLine(CDC& dc, int x0, int x1, int y, COLORREF colour, bool dotted) {
    if (!dotted) return dc.FillSolidRect(RECT{x0, y, x1, y + 1}, colour);
    dc.DottedLine(RECT{x0, y, x1, y + 1}, colour);
}

void VLine(CDC& dc, int x, int y0, int y1, COLORREF colour, bool dotted) {
    if (!dotted) return dc.FillSolidRect(RECT{x, y0, x + 1, y1}, colour);
    dc.DottedLine(RECT{x, y0, x + 1, y1}, colour);
}

// The outline of r as a 1-pixel rectangle pen draws it: right and bottom edges inside.
void Outline(CDC& dc, const RECT& r, COLORREF colour, bool dotted) {
    // An empty rectangle has no outline; the edges at right - 1 and bottom - 1 would otherwise
    // fall outside it.
    if (r.IsEmpty()) return;
    HLine(dc, r.left, r.right, r.top, colour, dotted);
    HLine(dc, r.left, r.right, r.bottom - 1, colour, dotted);
    VLine(dc, r.left, r.top, r.bottom, colour, dotted);
    VLine(dc, r.right - 1, r.top, r.bottom, colour, dotted);
}

}  // namespace

void TileOverlays::PaintReferenceLines(CDC& dc, CImage& image, const std::vector<Line>& lines, const RECT& imageRect,
                                       const std::vector<RECT>& keepClear) {
    // COLORREF keeps red in the low byte, so 0x00A5FF is red 255, green 165, blue 0.
    constexpr COLORREF orange = 0x00A5FF;
    constexpr int kScreen = 19;
    CReferenceLine::Style style;  // orange, dotted, 1 wide, on black, 8 points
    // the plane of the image the other view shows: solid yellow and wider, apart from the rest
    CReferenceLine::Style marked = style;
    marked.lineColour = kCurrentReferenceLine, marked.penStyle = 0, marked.lineWidth = 2;
    // Kept so that the caller's clip can be put back at the end. Meanwhile nothing is drawn
    // outside the image's own rectangle.
    const RECT clip = dc.GetClipBox();
    dc.SetClip(&imageRect);
    for (const Line& l : lines) {
        // Entries with a line object are placed by it and may carry a label, drawn in the second
        // pass. The others are bare segments in image coordinates, rounded to whole image pixels
        // before they are turned into screen points.
        if (l.line) {
            l.line->FollowTransform(image, RECT{0, 0, image.columns, image.rows});
            l.line->SetStyle(l.current ? marked : style);
            l.line->Draw(dc, kScreen);
            continue;
        }
        const POINT a = image.ImageToScreen(static_cast<int>(std::lround(l.x0)), static_cast<int>(std::lround(l.y0)));
        const POINT b = image.ImageToScreen(static_cast<int>(std::lround(l.x1)), static_cast<int>(std::lround(l.y1)));
        dc.Line(a.x, a.y, b.x, b.y, l.current ? CDC::Pen{kCurrentReferenceLine, 2, false, false} : CDC::Pen{orange, 1, true, false});
    }
    // The labels after every line, so that no line crosses one; the current line's first, so that
    // its number is the one read where labels would meet.
    std::vector<RECT> taken = keepClear;
    auto place = [&](CReferenceLine& line) {
        if (line.label.empty()) return;
        // Half the label's height, but at least 2 pixels, is kept free around each label: a height
        // of 12 gives a gap of 6.
        const int gap = std::max(2, line.labelHeight / 2);
        auto clear = [&](const RECT& box) {
            for (const RECT& t : taken)
                if (box.left < t.right + gap && t.left < box.right + gap && box.top < t.bottom + gap && t.top < box.bottom + gap)
                    return false;
            return true;
        };
        // Candidates from each end inward, a label's size apart, up to the line's middle.
        const double dx = line.x1 - line.x0, dy = line.y1 - line.y0, length = std::hypot(dx, dy);
        const double step = line.ScreenToImageLength(std::max(line.labelWidth, line.labelHeight) + gap);
        const int steps = step > 0 && length > 0 ? static_cast<int>(length / 2 / step) : 0;
        for (int end = 0; end < 2; ++end)
            for (int k = 0; k <= steps; ++k) {
                // The first end is tried to the middle before the second: along runs up from 0,
                // then down from 1. A line of no length has one candidate per end and is not
                // divided by. If no place is clear the label is left out, while the line itself is
                // already drawn.
                const double t = length > 0 ? k * step / length : 0, along = end == 0 ? t : 1 - t;
                const RECT box = line.LabelBox(line.x0 + along * dx, line.y0 + along * dy);
                if (!clear(box)) continue;
                line.DrawLabelIn(dc, kScreen, box);
                taken.push_back(box);
                return;
            }
    };
    for (const Line& l : lines)
        if (l.line && l.current) place(*l.line);
    for (const Line& l : lines)
        if (l.line && !l.current) place(*l.line);
    dc.SetClip(&clip);
}

void SeriesView::PaintFrames(CDC& dc) {
    if (!settings_ || settings_->empty) return;
    constexpr COLORREF white = 0xFFFFFF, grey = 0xC0C0C0, green = 0x00FF00, orange = 0x00A5FF;
    for (int r = 0; r < GetTileRows(); ++r)
        for (int c = 0; c < GetTileColumns(); ++c) {
            const bool current = r == GetCurrentTileRow() && c == GetCurrentTileColumn();
            // In a view that is not selected the current tile is white and the rest grey; in a
            // selected one the current tile is green and dotted and the rest orange.
            const COLORREF colour = !IsSelected() ? (current ? white : grey) : (current ? green : orange);
            const bool dotted = IsSelected() && current;
            Outline(dc, TileRect(r, c), colour, dotted);
            const RECT& box = MarkBoxRect(r, c);
            CImageAttributes* a = GetTileAttributes(r, c);
            // Filled before its outline is drawn, so that the outline stays visible on a marked
            // tile.
            if (a && a->marked) dc.FillSolidRect(box, orange);
            Outline(dc, box, colour, dotted);
            PaintFrameIcons(dc, r, c, r == GetTileRows() - 1 && c == GetTileColumns() - 1);
        }
}

// No icon resources ship: the marker and the two blink phases are drawn here.
void SeriesView::PaintFrameIcons(CDC& dc, int row, int column, bool last) {
    constexpr COLORREF yellow = 0x00FFFF, white = 0xFFFFFF, orange = 0x00A5FF, black = 0;
    RECT box = MarkBoxRect(row, column);
    if (box.IsEmpty()) return;
    // The same step as in KeyMarkerRect, -24 for a box 15 high. The icons stack upward from the
    // mark box: the key first, then the blinking icon, which takes the key's place on a tile
    // without one.
    const int step = static_cast<int>(1.6 * (box.top - box.bottom));
    RECT icon = KeyMarkerRect(box);
    CImageAttributes* a = GetTileAttributes(row, column);
    if (a && !a->keyImageText.empty() && !IsVolumeMode()) {
        // A key: a yellow bow with a black hole and a shaft to the right.
        const int h = icon.Height(), w = icon.Width();
        // All parts scale with the icon. At 11 by 11 the bow is 5 wide, the shaft covers rows 4 to
        // 6 and the bit at its right end is 2 wide and reaches down to row 9.
        dc.FillSolidRect({icon.left, icon.top, icon.left + w / 2, icon.bottom}, yellow);
        dc.FillSolidRect({icon.left + w / 6, icon.top + h / 3, icon.left + w / 3, icon.bottom - h / 3}, black);
        dc.FillSolidRect({icon.left + w / 2, icon.top + h * 2 / 5, icon.right, icon.bottom - h * 2 / 5}, yellow);
        dc.FillSolidRect({icon.right - w / 5, icon.top + h * 2 / 5, icon.right, icon.bottom - h / 6}, yellow);
        icon.top += step, icon.bottom += step;
    }
    // Only the last tile carries the blinking icon, and one request paints one phase: the flag is
    // cleared below, so another phase needs a new RequestBlink.
    if (!last || !blinkPending_) return;
    // The two phases: filled, then hollow, so that the icon seems to blink.
    if (blinkCount_ % 2 == 0) dc.FillSolidRect(icon, orange);
    dc.FrameRect(icon, blinkCount_ % 2 == 0 ? white : orange);
    ++blinkCount_;
    // The area that RequestBlink invalidates, measured from the icon's corner and larger than the
    // icon itself.
    blinkRect_ = {icon.left, icon.top, icon.left + 32, icon.top + 64};
    blinkPending_ = false;
    if (surface_) surface_->StartTimer(kTimerBlink, kBlinkPeriodMs);
}

bool SeriesView::RequestBlink(bool set, bool invalidate) {
    if (set) blinkPending_ = true;
    if (!invalidate) return true;
    // Nothing to invalidate until the icon has been painted once. False reports that, but a
    // request made with set stays pending for the next painting.
    if (blinkRect_.IsEmpty()) return false;
    if (surface_) surface_->InvalidateRect(blinkRect_);
    return true;
}

void SeriesView::PaintOverlays(CDC& dc, bool currentTileOnly) {
    if (!settings_ || settings_->empty) return;
    // Frames belong to the full painting only; with currentTileOnly the other tiles and all frames
    // are left as they are on the dc.
    if (!currentTileOnly) PaintFrames(dc);
    for (int r = 0; r < GetTileRows(); ++r)
        for (int c = 0; c < GetTileColumns(); ++c) {
            const bool current = r == GetCurrentTileRow() && c == GetCurrentTileColumn();
            if (currentTileOnly && !current) continue;
            CImage* image = GetTileImage(r, c);
            CImageAttributes* a = GetTileAttributes(r, c);
            // Blank tiles, whose entries RenderTiles has set to null, get no overlays.
            if (!image || !a) continue;
            const RECT& ir = imageRects_[Slot(r, c)];
            overlays_->PaintMeasurements(dc, *image, *a, ir);
            overlays_->PaintTemplates(dc, *image, *a, ir);
            auto lines = [&] {
                // Built only when lines are really painted. The entries hold plain pointers to the
                // view's reference lines, so the list is for immediate use and must not outlive
                // them.
                std::vector<TileOverlays::Line> out;
                for (const ReferenceLine* l : ReferenceLinesOn(a))
                    out.push_back({l->x0, l->y0, l->x1, l->y1, l->line.get(), l->current});
                return out;
            };
            // The current tile of a selected view is where the lines come from: none there.
            if (currentTileOnly) {
                // The order differs between the two ways: here annotations go over the reference
                // lines, while in the full painting below the lines go over the annotations.
                if (!IsSelected()) overlays_->PaintReferenceLines(dc, *image, lines(), ir, textBoxes_[Slot(r, c)]);
                overlays_->PaintAnnotations(dc, *image, *a, ir);
            } else {
                overlays_->PaintAnnotations(dc, *image, *a, ir);
                if (!(current && IsSelected())) overlays_->PaintReferenceLines(dc, *image, lines(), ir, textBoxes_[Slot(r, c)]);
            }
            overlays_->PaintLabel(dc, *image, ir);
        }
}

}  // namespace korvia::viewer::view
