// What a series view needs of its surroundings: the series window that holds its panes, the
// surface that shows it (a widget, or nothing in tests), the per-tile overlay layers and the
// process-wide display values. The series window itself is built elsewhere; it implements
// ViewWindow.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvia/viewer/DeviceContext.h"

namespace korvia::viewer {
class CImage;
class CImageAttributes;
class CReferenceLine;
class CSeriesNode;
class CSeriesSettings;
class CTree;
}  // namespace korvia::viewer

namespace korvia::viewer::contracts {
class ToolBarManager;
}

struct _xmlDoc;

namespace korvia::audit {
class AuditLogClient;
}

namespace korvia::viewer::view {

class SeriesView;
class PresentationGroupManager;

class ViewWindow {
public:
    virtual ~ViewWindow() = default;
    virtual int GetViewCount() const = 0;
    // Throws std::invalid_argument for an index outside 0..count-1.
    virtual SeriesView* GetView(int index) = 0;
    virtual bool IsBlank() const = 0;
    virtual void LeaveBlank() {}
    virtual bool HasPresentationGroups() const = 0;
    // The window shows a single column of panes.
    virtual bool IsSingleColumn() const = 0;
    virtual void NoteDisplayedImages() {}

    // The grid of views, for stored layouts. By default the views form one row.
    virtual int GetRows() const { return 1; }
    virtual int GetColumns() const { return GetViewCount(); }
    // Null when the grid has no view there.
    virtual SeriesView* GetViewAt(int row, int column) {
        const int i = row * GetColumns() + column;
        return row >= 0 && column >= 0 && column < GetColumns() && i < GetViewCount() ? GetView(i) : nullptr;
    }
    // Re-lays the window out to a new grid of views (and its presentation group's first screen).
    virtual void SetSeriesFormat(int rows, int columns) = 0;
    // The series of the window's studies with that series UID; null when none.
    virtual CSeriesNode* FindSeries(const std::string& seriesUID) = 0;
    virtual PresentationGroupManager* GetPresentationGroups() { return nullptr; }
    // The settings of the selected views in selection order; null: the window keeps none.
    virtual std::vector<CSeriesSettings*>* SelectedSettings() { return nullptr; }
    // The document's tree of patients, studies and series; null without a document.
    virtual CTree* GetDocumentTree() { return nullptr; }
    // The preloader's list of near-visible images follows the selected views.
    virtual void UpdateNearVisibleImages() {}
};

// Timer ids of the view window.
inline constexpr int kTimerScrollBurst = 101;  // 500 ms after the last scroll step
inline constexpr int kTimerCursorShown = 102;  // 250 ms after a window/level step
inline constexpr int kTimerBlink = 107;

class ViewSurface {
public:
    virtual ~ViewSurface() = default;
    virtual void Invalidate() = 0;                // the whole view is painted at the next paint
    // That part is erased and painted at the next paint.
    virtual void InvalidateRect(const RECT&) { Invalidate(); }
    virtual void PaintNow(const RECT& rect) = 0;  // paints that part at once from the back buffer
    virtual void StartTimer(int id, int milliseconds) = 0;
    virtual void SetScrollBar(bool shown, int maximum, int position) = 0;
    virtual void SetCursorVisible(bool) {}
};

// The layers drawn over the image pixels of a tile, after the back buffer and the tile frames,
// in this order. The graphics layers belong to the measurement tools; the overlay text of the
// image goes through PaintText.
class TileOverlays {
public:
    virtual ~TileOverlays() = default;
    struct TextArgs {
        int seriesIndex = 0, seriesCount = 0, imageIndex = 0, imageCount = 0;
        int flipX = 1, flipY = 1, rotation = 1;
        int overlayLevel = 1;  // 0 none, 1 normal, 2 extended
    };
    virtual void PaintText(CDC& dc, CImage& image, const RECT& tile, const TextArgs& args);
    // The corner text; `position` (two values, zeroed by the caller) receives the point the
    // profile's layout gives the mammography marker.
    static void PaintCornerText(CDC& dc, CImage& image, const RECT& tile, const TextArgs& args, int* position);
    virtual void PaintMeasurements(CDC&, CImage&, CImageAttributes&, const RECT&) {}
    virtual void PaintTemplates(CDC&, CImage&, CImageAttributes&, const RECT&) {}
    virtual void PaintAnnotations(CDC&, CImage&, CImageAttributes&, const RECT&) {}
    // The colour of the reference line of the image the source view shows (yellow).
    static constexpr COLORREF kCurrentReferenceLine = 0x0000FFFF;
    struct Line {
        double x0, y0, x1, y1;  // image pixels
        CReferenceLine* line = nullptr;  // drawn with its label when there is one
        bool current = false;            // the plane of the image the source view shows
    };
    // Orange and dotted (the current one solid yellow), through the image's transform of its last
    // drawing. Each label goes at an end of its line, or moved along it, where it stands clear of
    // the labels drawn already (the current line's first) and of `keepClear` (the tile's overlay
    // text and letters); a label with no such place is left out.
    virtual void PaintReferenceLines(CDC& dc, CImage& image, const std::vector<Line>& lines, const RECT& imageRect,
                                     const std::vector<RECT>& keepClear = {});
    virtual void PaintLabel(CDC&, CImage&, const RECT&) {}
};
TileOverlays& DefaultTileOverlays();

// What the HIS/RIS interface library is handed for a report: the study of the current image and
// the user logged in. No password travels: the record's password is always empty.
struct StudyReportRecord {
    std::uintptr_t window = 0;
    std::string patientID, patientName, patientSex, accessionNumber, modality, studyDate, studyTime, studyDescription,
        referringPhysician, readingPhysician, studyUID, userName;
    const std::string password;
};

// The main frame's HIS/RIS interface (plug-in host); -1: the library is missing or wrong.
class StudyInterface {
public:
    virtual ~StudyInterface() = default;
    virtual int ViewReport(const StudyReportRecord& record) = 0;
    virtual int CreateReport(const StudyReportRecord& record) = 0;
};

// The fused picture of an image-fusion series (volume and fusion views).
class FusionRenderer {
public:
    virtual ~FusionRenderer() = default;
    virtual bool Initialize(CSeriesNode* fusionSeries) = 0;
    virtual void Refresh() = 0;
    virtual bool Render(int imageIndex) = 0;
    // The series is the base or the overlay of the fused picture.
    virtual bool Uses(const CSeriesNode* series) const = 0;
    // The sentence naming the source image the last Render could not have read; empty: none.
    virtual std::string Unreadable() const { return {}; }
};

// Values of the main frame and the preferences that every view reads.
struct ViewEnvironment {
    bool dualMonitors = false;         // "Dual Monitors"
    int wlSensitivity = 50;            // "WLSENSITIVITY", 1..1000
    // The sensitivity as the user sets it now (the dialog changes it while a drag may run);
    // null: wlSensitivity.
    std::function<int()> currentWlSensitivity;
    int preloadDistance = 50;          // "Preloading Images Delta": images asked for around the current one
    int curveMode = 0;                 // 2: the curve drag changes the shift too
    bool referenceLinesShown = false;  // one of the three options below is on
    bool showAllReferenceLines = false;
    bool showFirstLastReferenceLines = false;
    bool showCurrentReferenceLine = false;
    bool positionSync = false;
    bool positionSyncResetsOffset = false;
    bool cursor3D = false;
    bool applicationReady = true;  // start-up finished
    bool paletteDisplay = false;   // 8 bits a pixel: the back buffer stays grey
    // The active WINDOWLEVELPRESET document of the user's profile (libxml2 text); empty: none.
    std::string presetXml;
    // The user's profile document as it is now (its WINDOWLEVELPRESET element); null: presetXml.
    std::function<std::shared_ptr<_xmlDoc>()> presetDocument;
    // The main frame's toolbars: item 6332 on makes new series inverted.
    contracts::ToolBarManager* toolBars = nullptr;
    StudyInterface* studyInterface = nullptr;
    std::uintptr_t mainWindow = 0;
    std::string userName;
    // Makes a fusion renderer; null: fused pictures are not available.
    std::function<std::unique_ptr<FusionRenderer>()> makeFusionRenderer;
    // Cine: the bar runs, and its loop mode (0 wrap, 1 reverse, other stop).
    bool cineRunning = false;
    int cineLoopMode = 0;
    // The zoom factor last accepted in the custom zoom dialog (the zoom tool's custom subitem).
    double customZoom = 1.0;
    // The application's audit log; null: nothing is audited.
    audit::AuditLogClient* auditLog = nullptr;
    // Message boxes (icon 0x30 exclamation); null: the text goes nowhere.
    std::function<void(const std::string& text, int icon)> message;
};
ViewEnvironment& ViewEnv();
// The sensitivity window/level drags use, 1..1000.
int WindowLevelSensitivityNow();

}  // namespace korvia::viewer::view
