// The series view without its window: the display state of one series shown as a grid of up to
// 4 x 8 tiles, the back buffer the tiles are rendered into only when the view is dirty, the
// window/level, zoom and pan steps that re-render only the current tile, stack scrolling with
// linked views, flips, marks, field-of-view matching and the function-key presets. The widget
// (viewer/view/qt) shows the back buffer and forwards input; tests drive this class directly.
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/view/ViewHost.h"

namespace korvia::viewer::view {

// The off-screen bitmap of a view: bottom-up rows, 8-bit grey or 32-bit 0x00RRGGBB.
struct BackBuffer {
    int bitsPerPixel = 0;  // 0 until a format is chosen
    int width = 0, height = 0;
    BITMAPINFOHEADER header;
    std::vector<unsigned char> bits;
    bool HasBitmap() const { return !bits.empty(); }
    // Rows are whole multiples of 4 pixels plus 4.
    static int Padded(int n) { return (n / 4) * 4 + 4; }
    void Resize(int clientWidth, int clientHeight);
    void Free() { bits.clear(), width = height = 0; }
};

class Viewport;
struct MprViewState;

class SeriesView {
public:
    static constexpr int kRows = CSeriesSettings::kTileRows, kColumns = CSeriesSettings::kTileColumns;

    SeriesView();
    virtual ~SeriesView();
    SeriesView(const SeriesView&) = delete;
    SeriesView& operator=(const SeriesView&) = delete;

    // ---- binding
    void SetSeriesWindow(ViewWindow* window) { window_ = window; }
    ViewWindow* GetSeriesWindow() const { return window_; }
    void SetSurface(ViewSurface* surface) { surface_ = surface; }
    void SetOverlays(TileOverlays* overlays) { overlays_ = overlays ? overlays : &DefaultTileOverlays(); }
    CSeriesSettings* GetSeriesSettings() const { return settings_; }
    // The presentation-group viewport the view shows; set and cleared by the series window.
    void SetViewport(Viewport* viewport) { viewport_ = viewport; }
    Viewport* GetViewport() const { return viewport_; }
    bool SetSeriesSettings(CSeriesSettings* settings);
    void DetachSettings();
    // Binds the settings and applies the modality's defaults (mode 1 keeps a stored display state).
    void Initialize(CSeriesSettings* settings, bool noUpdate = false, int mode = 0);
    unsigned SetUpForSeries(int rows, int columns);
    // Applies the subitem of a toolbar tool named by its text: the stack-scroll tool's subitem
    // becomes the sort command, the zoom tool's sets the zoom.
    void ApplyToolPreset(int command, const std::string& subItemText);
    // A series picked from the view's context menu: shown here, and the study's viewing audited.
    void OnSelectSeries(CSeriesSettings* settings);

    // ---- series and images
    CSeriesNode* GetSeries() const { return settings_ ? settings_->series : nullptr; }
    bool IsKeyImageSeries() const;
    int GetImageCount() const;  // -1 without settings
    CImage* GetImage(int i) const;
    CImage* GetCurrentImage() const { return GetImage(GetCurrentImageIndex()); }
    CImageAttributes* GetImageAttributes(int i);

    // ---- tiles
    int GetTileRows() const { return settings_ ? settings_->tileRows : 0; }
    int GetTileColumns() const { return settings_ ? settings_->tileColumns : 0; }
    int GetTileCount() const { return GetTileRows() * GetTileColumns(); }
    void SetTileFormat(int rows, int columns);
    void ChooseTileFormat();
    void ApplyTileFormatPreference(const std::string& modality);
    CImage* GetTileImage(int row, int column) const;
    // The images of the tiles, row by row (an image shown twice is there twice); with
    // `currentFirst` the current image leads and is not repeated.
    void CollectTileImages(std::vector<CImage*>& images, bool currentFirst) const;
    CImageAttributes* GetTileAttributes(int row, int column) const;
    CImageAttributes* CurrentTileAttributes() const;
    int GetFirstImageIndex() const { return settings_ ? settings_->firstImage : 0; }
    void SetFirstImageIndex(int i);
    int GetCurrentImageIndex() const { return settings_ ? settings_->currentImage : 0; }
    void SetCurrentImageIndex(int i);
    int GetCurrentTileRow() const { return settings_ ? settings_->currentTileRow : 0; }
    int GetCurrentTileColumn() const { return settings_ ? settings_->currentTileColumn : 0; }
    void SetCurrentTile(int row, int column);
    bool IsEmpty() const { return !settings_ || settings_->empty; }
    bool IsSelected() const { return settings_ && settings_->selected; }
    void SetSelected(bool on);
    bool IsVolumeMode() const { return settings_ && settings_->volumeMode; }
    void SetVolumeMode(bool on);
    void FillTiles();
    bool SelectTileAt(int x, int y, bool keepCurrent);
    bool IsTileEmpty() const { return tileEmpty_; }

    // ---- display state (per tile for key-image series, per image when the modality asks)
    float GetZoom() const;
    void SetZoom(float z);
    int GetZoomMode() const;
    void SetZoomMode(int m);
    int GetPanX() const;
    int GetPanY() const;
    void SetPanX(int x);
    void SetPanY(int y);
    int GetFlipHorizontal() const;
    int GetFlipVertical() const;
    int GetTranspose() const;
    void SetFlipHorizontal(int s);
    void SetFlipVertical(int s);
    void SetTranspose(int s);
    float GetWindowWidth() const;
    float GetWindowCenter() const;
    void SetWindowWidth(float w);
    void SetWindowCenter(float c);
    bool GetDefaultWindowLevelFlag() const;
    void SetDefaultWindowLevelFlag(bool on);
    float GetDataWindowWidth() const;
    float GetDataWindowCenter() const;
    void SetDataWindowWidth(float w, bool allImages);
    void SetDataWindowCenter(float c, bool allImages);
    float GetAlpha() const;
    void SetAlpha(float a, bool allImages);
    float GetCurveShift() const;
    void SetCurveShift(float v);
    std::string GetWindowLevelLabel() const;
    void SetWindowLevelLabel(const std::string& label, bool allImages, bool forceAll = false);
    bool IsInverted() const { return settings_ && settings_->invertedDisplay; }
    int GetOverlayLevel() const { return settings_ ? settings_->overlayTextMode : 1; }
    void SetOverlayLevel(int level);
    int GetNextOverlayLevel() const;
    void CycleOverlayLevel();
    int GetSeriesOption() const { return settings_ ? settings_->presetCommand : 0; }
    std::string GetModality() const { return settings_ ? settings_->modality : std::string(); }
    bool PerImageWindowLevel() const;
    static bool ParsePresetLabel(const std::string& label, std::string& name, bool& isData);
    static std::string FormatPresetLabel(const std::string& name, bool isData);

    // ---- drawing
    BackBuffer& GetBackBuffer() { return buffer_; }
    bool IsDirty() const { return dirty_; }
    void MarkDirty() { dirty_ = true; }
    void SetClientSize(int width, int height);
    int ClientWidth() const { return clientW_; }
    int ClientHeight() const { return clientH_; }
    // Chooses the format, renders when dirty; false when there is nothing to show.
    bool PrepareBackBuffer();
    void RenderTiles();
    // One image into its tile of the back buffer; false when it never drew.
    bool DrawTile(int row, int column, int imageIndex, bool full);
    // The context the tiles' text is painted through, as a new one starts.
    CDC& TileTextContext();
    // The current tile re-rendered and painted at once.
    void RerenderCurrentTile();
    // The text an empty view shows; empty for plain black.
    std::string EmptyViewMessage() const;
    const RECT& TileRect(int row, int column) const { return tileRects_[Slot(row, column)]; }
    const RECT& MarkBoxRect(int row, int column) const { return markBoxes_[Slot(row, column)]; }
    const RECT& ImageRect(int row, int column) const { return imageRects_[Slot(row, column)]; }
    const RECT& CurrentTileRect() const { return currentTileRect_; }
    // The frames and overlay layers over the back buffer, in their fixed order: frames, then per
    // tile measurements, templates, annotations, reference lines, the label being placed. For the
    // current tile alone (drags) the frames are left out and the lines come before annotations.
    void PaintOverlays(CDC& dc, bool currentTileOnly);
    void PaintFrames(CDC& dc);
    void Rerender();
    // The blinking icon above the last tile: set arms it for the next frame drawing, invalidate
    // erases where it was (false when it was nowhere).
    bool RequestBlink(bool set, bool invalidate);
    unsigned GetBlinkCount() const { return blinkCount_; }
    const RECT& GetBlinkRect() const { return blinkRect_; }
    bool IsBlinkPending() const { return blinkPending_; }
    void UpdateView();
    int RenderCount() const { return renders_; }

    // ---- window/level, zoom, pan
    float WindowLevelStep(const CImage& image, bool unitStep) const;
    void ChangeWindowLevel(int dx, int dy, bool unitStep);
    void ChangeWindowLevelCurve(int dx, int dy);
    void ZoomBy(int dy);
    void PanBy(int dx, int dy);
    void EndWindowLevelDrag();

    // ---- presets
    void BuildFunctionKeyPresets(CImage* image);
    void ApplyWindowLevelPreset(int command, bool allImages);

    // ---- scrolling and synchronisation
    void StepImages(int delta, bool byPage);
    void EndStackScroll();
    void Scroll(int delta);
    void ScrollBarMoved(int position) { Scroll(position - GetFirstImageIndex()); }
    void SyncToCurrentImage();
    void RenderCurrentImage(bool updateLines);
    // While set, image steps only mark the view for the next paint instead of drawing at once:
    // a burst of steps then costs one drawing.
    void SetDrawDeferred(bool on) { drawDeferred_ = on; }
    void SyncToImage(CImage* image);
    void SyncLinkedViews();
    bool IsLinkedTo(const SeriesView& other) const;
    int FindNearestImage(float position, const std::string& label) const;
    float GetPositionOffset() const { return positionOffset_; }
    void SetPositionOffset(CImage* reference);
    // This view becomes the reference of position synchronisation in its window: the others
    // keep the distance they have to its current image now.
    void MakeSyncReference();
    bool IsSyncReference() const { return syncReference_; }
    void OnTimer(int id);
    // Asks the process's preloader for the current image now and its neighbours in the
    // background, nearest first and the side the user scrolls towards before the other.
    void PreloadImages();
    // Withdraws the requests of this view that are not loaded yet (all: every image of the series).
    void CancelPreload(bool all);
    // Set by the series window for its views; a view outside a window never preloads.
    void SetPreloadEnabled(bool on) { preloadEnabled_ = on; }
    bool IsPreloadEnabled() const { return preloadEnabled_; }
    const std::vector<CImage*>& GetRequestedImages() const { return requestedImages_; }
    // The images around the current one in the order they are asked for (the preloader's list).
    std::vector<CImage*> NeighbourImages() const;

    // ---- study commands and the fused picture
    void ViewReport() { Report(false); }
    void CreateReport() { Report(true); }
    bool MarkStudyRead();
    std::string GetSeriesReferenceText(CSeriesSettings* settings) const;
    void SetUpFusion();
    void UpdateFusionRenderer();
    bool RenderFusionImage(int index);
    void ReleaseFusionRenderer() { fusionRenderer_.reset(); }
    FusionRenderer* GetFusionHelper() const { return fusionRenderer_.get(); }
    void UpdateFusionViews();
    // One step of cine playback.
    void CineStep();
    int GetCineStep() const { return settings_ ? settings_->cineValue : 0; }
    void SetCineStep(int step) {
        if (settings_) settings_->cineValue = step;
    }
    void ToggleDisplayOption();

    // ---- display commands
    void FlipRotate(int h, int v, int t);
    void ResetImageTransform();
    void ToggleInvert();
    void ToggleImageSelection(int every);
    void MatchFOV();
    bool MatchOrientation(SeriesView* other);
    // Double click: one tile fills the view, a second double click brings the grid back.
    void ToggleTileZoom();
    // Shows or hides every measurement (MPR lines stay) and annotation of the series.
    void SetGraphicsVisible(bool visible);
    // Lets the graphics of the series be edited, or not.
    void SetGraphicsEditable(bool editable);
    // An MPR line made the series this view shows (the line: FindMPRTool in MprVolume.h).
    bool HasMPRTool() const;
    // What the MPR and volume switches keep for this view (MprVolume.h).
    MprViewState& MprState();
    // The settings' image order command (8116 .. 8120) becomes the series' order; the series
    // reorders its images and the view preloads.
    void ApplySortOrder();
    void SetSortOrder(int command);

    // ---- selection of views and series (ViewSelection.cpp)
    enum SelectMode { kSelectExclusive = 0, kSelectToggle = 1, kSelectAll = 2 };
    // Called on any view of the window; `view` is not read for kSelectAll.
    void SelectView(SeriesView* view, int mode);
    // Shows series `series` of study `study` of patient `patient` of the document tree, from
    // imageIndex (0: the settings' own current image). False when nothing was shown.
    bool SelectSeries(int patient, int study, int series, int imageIndex);
    // Commands 9000 to 9997: the series entries of the context menus.
    void OnSelectSeries(int commandId);
    bool DropOpen(const std::string& studyUID, const std::string& seriesUID, int imageIndex);
    void ShowPreviousSeries() { ShowAdjacentSeries(false); }
    void ShowNextSeries() { ShowAdjacentSeries(true); }
    void ShowAdjacentSeries(bool forward);
    void RefreshSeries(bool rebuildPalette);

    // ---- reference lines: where the planes of this view's series cut the other images shown
    struct ReferenceLine {
        CImage* target = nullptr;
        CImageAttributes* targetAttributes = nullptr;
        std::string sourceUID;  // SOP instance UID of the image whose plane this is
        bool visible = false;
        bool current = false;  // the plane of the image the source view shows now
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // image pixel coordinates of the target
        std::shared_ptr<CReferenceLine> line;   // placed by the planes; drawn with its label
    };
    struct ReferenceTarget {
        CImage* image;
        CImageAttributes* attributes;
        SeriesView* view;
    };
    void CreateReferenceLines(bool force);
    std::vector<ReferenceTarget> CollectReferenceLineTargets() const;
    bool HasReferenceLines() const { return !referenceLines_.empty(); }
    void ClearReferenceLines() { referenceLines_.clear(); }
    void RedrawSiblingViews(bool keepLines);
    const std::vector<ReferenceLine>& GetReferenceLines() const { return referenceLines_; }
    // The lines on one tile image, for the overlay painter.
    std::vector<const ReferenceLine*> ReferenceLinesOn(const CImageAttributes* attributes) const;

private:
    static std::size_t Slot(int row, int column) {
        return static_cast<std::size_t>(row) * kColumns + static_cast<std::size_t>(column);
    }
    static std::string OrientationLabel(const CImage& image);
    static float AxisPosition(const CImage& image, const std::string& label);
    void Invalidate();
    void PaintNow(const RECT& r);
    void UpdateScrollBar();
    bool ApplyVOIEntry(CImage& image, int index, bool byName);

    CSeriesSettings* settings_ = nullptr;
    // The series the view was last set up for and the image it started on there: while the
    // reader has not gone elsewhere, slices that arrive before it bring the view to the first.
    CSeriesSettings* startedFor_ = nullptr;
    CImage* startImage_ = nullptr;
    bool imageChosen_ = false;
    ViewWindow* window_ = nullptr;
    ViewSurface* surface_ = nullptr;
    Viewport* viewport_ = nullptr;
    TileOverlays* overlays_;
    BackBuffer buffer_;
    // Kept from tile to tile while the buffer's bytes stay where they are (made anew before they
    // move), so that each tile does not set up a painter of its own.
    std::unique_ptr<CDC> textContext_;
    const unsigned char* textBits_ = nullptr;
    int textWidth_ = 0, textHeight_ = 0, textDepth_ = 0;
    bool dirty_ = false;
    bool tileEmpty_ = true;
    int clientW_ = 0, clientH_ = 0;
    int renders_ = 0;
    float positionOffset_ = 0;
    bool syncReference_ = false;
    int scrollStartImage_ = -1;
    bool scrollBurst_ = false;
    bool presetAppliedWL_ = false;
    bool preloadEnabled_ = false;
    bool drawDeferred_ = false;
    int scrollDirection_ = 0;  // sign of the last image step
    std::vector<CImage*> requestedImages_;
    std::array<RECT, CSeriesSettings::kTiles> tileRects_{}, imageRects_{}, markBoxes_{};
    // The boxes of each tile's overlay text as last drawn, which reference-line labels keep clear of.
    std::array<std::vector<RECT>, CSeriesSettings::kTiles> textBoxes_{};
    RECT currentTileRect_{};
    // The grid a tile zoom replaced; each view keeps its own.
    int zoomedRows_ = 0, zoomedColumns_ = 0, zoomedFirst_ = 0;
    void ApplyReferenceLineVisibility(SeriesView& target, const CImageAttributes* attributes);
    void Report(bool create);
    void LogStudyViewed();
    void PaintFrameIcons(CDC& dc, int row, int column, bool last);
    unsigned blinkCount_ = 0;
    RECT blinkRect_{};
    bool blinkPending_ = false;
    std::unique_ptr<FusionRenderer> fusionRenderer_;
    std::unique_ptr<MprViewState> mprState_;
    std::vector<ReferenceLine> referenceLines_;
    std::vector<std::pair<std::string, int>> orientationCounts_;
};

// Set while one view drives the others, so that following views do not drive in turn.
bool& SyncInProgress();

}  // namespace korvia::viewer::view
