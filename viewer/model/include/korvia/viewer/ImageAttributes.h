// One image's display state within one series settings object: the window, zoom, pan and flips
// it keeps, the graphics, templates and reference lines drawn over it, and its copy and
// destruction rules. User-interface thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvia/viewer/DeviceContext.h"
#include "korvia/viewer/Transform.h"
#include "korvia/viewer/overlay/TemplateStore.h"
#include "korvia/viewer/ui/Xml.h"

namespace korvia::sitebase {
class CDatabase;
}

namespace korvia::viewer {

class CImage;
class CSeriesSettings;

// The zoom, pan, flips and rotation a graphic of the image is drawn with; the graphics passes
// get them with the image's orientation correction applied.
struct TransformValues {
    float zoom = 1.0f;
    int panX = 0, panY = 0;
    int flipX = 1, flipY = 1, rotation = 1;
    int zoomMode = 0;
};

// A reference line: where the plane of another image cuts the image it is drawn on, in that
// image's pixels, with the other image's instance number as its label.
class CReferenceLine : public CTransform {
public:
    struct Style {
        int drawingKind = 2;  // 2 the line colour; 3 grey, not-xor-ed (drawn twice it is gone)
        int penStyle = 1;     // 0 solid, 1 dotted
        int lineWidth = 1;
        COLORREF lineColour = 0x0000A5FF;  // orange; also the label's text
        COLORREF backColour = 0;           // the label's background
        int fontSize = 8;                  // points
    };
    // The client width and tile columns of the view showing the image, for the label size.
    using ViewSize = std::function<std::pair<int, int>()>;

    CReferenceLine() = default;
    CReferenceLine(const CImage* image, const CImage* other, ViewSize view = {})
        : image_(image), other_(other), view_(std::move(view)) {}
    // A copy for drawing only: no images, a fresh transform, the background colour not taken.
    CReferenceLine(const CReferenceLine& source);
    CReferenceLine& operator=(const CReferenceLine&) = delete;

    void Set(int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft, int dstTop, int dstRight, int dstBottom,
             float zoom, int panX, int panY, int flipX, int flipY, int rotation, const ImageGeometry* geometry,
             int zoomMode) override;
    // Drawn through a transform set elsewhere (the image's own, over its whole source).
    void FollowTransform(const CTransform& t, const RECT& source);
    void SetVisible(bool visible) { shown = visible; }
    bool IsVisible() const { return shown; }
    void SetStyle(const Style& s) { style = s; }
    // End points and label from the two images' planes; false (the line unchanged) when the
    // planes do not meet inside the image.
    bool Compute();
    // Draws the line and measures its label; gives the screen point of its first end.
    POINT Draw(CDC& dc, int target);
    // The label at the first end, kept inside the image.
    void DrawLabel(CDC& dc, int target);
    // The screen box of the label (as Draw measured it) about image point (x, y), kept inside the
    // image; and the label drawn in such a box.
    RECT LabelBox(double x, double y) const;
    void DrawLabelIn(CDC& dc, int target, const RECT& box);
    // Whether this line's label, its first end at `at`, stands apart from the label last drawn
    // at `last` (none yet: `drawn` false) by a gap, so that neighbouring numbers do not run
    // together; lines closer than that share the label drawn.
    bool LabelClearOf(POINT at, POINT last, bool drawn) const;
    // Tenths of a point: with the tile for the screen (`target` 19), with the image at source
    // resolution (21).
    int FontPointSize(int target) const;

    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string label;
    bool shown = true;
    Style style;
    int labelWidth = 0, labelHeight = 0;  // measured by Draw, screen pixels

private:
    FontSpec LabelFont(int target) const;
    const CImage* image_ = nullptr;
    const CImage* other_ = nullptr;
    ViewSize view_;
    RECT source_{0, 0, 1, 1};
    bool rotated_ = false;
};

// An image's plane as the intersection reads it.
struct PlaneGeometry {
    double position[3] = {0, 0, 0};
    double row[3] = {0, 0, 0}, column[3] = {0, 0, 0};
    int columns = 0, rows = 0;
    double rowSpacing = 0, columnSpacing = 0;
    double normal[3] = {0, 0, 0};
    double plane[4] = {0, 0, 0, 0};
};
PlaneGeometry BuildPlaneGeometry(const CImage& image);
void Cross3(const double* a, const double* b, double* out);
void PlaneFromPointNormal(const double* point, const double* normal, double* plane);
bool IntersectLinePlane(const double* plane, const double* point, const double* direction, double* out);
void BuildPlaneMatrix(const PlaneGeometry& target, float* m);
// The segment of the target image (rows and columns, clipped 5 pixels inside its border) that
// the source's plane cuts; false, with a warning on standard error, when there is none.
bool plane_intersection(const PlaneGeometry& target, const PlaneGeometry& source, double& r1, double& c1, double& r2,
                        double& c2);

class CImageAttributes {
public:
    // A new set takes the default window/level preset of its modality.
    explicit CImageAttributes(CSeriesSettings* settings);
    // A copy for other settings: the window, flips and marks come along; zoom, pan, the cache
    // slot, the composite tool, removed templates and the view's first-use state start afresh.
    // `share` keeps MPR lines shared with the source instead of copied; `clone` copies also the
    // graphics that are not kept on copy.
    CImageAttributes(CSeriesSettings* settings, const CImageAttributes& source, int share, int clone);
    // Stores the templates first, then frees everything it owns.
    virtual ~CImageAttributes();
    CImageAttributes(const CImageAttributes&) = delete;
    CImageAttributes& operator=(const CImageAttributes&) = delete;

    CSeriesSettings* GetSettings() const { return settings_; }

    int marked = 0;  // marked for export
    float windowWidth = 0, windowCentre = 0;
    int automaticWindow = 0;     // the window in force is the image's default one
    std::string voiLutName;      // key of the preset in force: "WLx:name", "Data:curve", "WL:curve", a name
    float dataLutWidth = 0, dataLutCentre = 0;
    int zoomMode = 0;
    float zoom = 1.0f;
    int panX = 0, panY = 0;
    int flipX = 1, flipY = 1, rotation = 1;
    int keyRect[4] = {0, 0, 0, 0};
    std::string keyImageText;  // set on a key image: the tile shows the key-image marker
    unsigned char viewInitialised = 0;
    float alpha = 0, curveParameter = 4.0f;

    // The renderer's resampled image; owned.
    class CacheSlot {
    public:
        virtual ~CacheSlot() = default;
    };
    CacheSlot* cache = nullptr;

    struct MeasurementStyle {
        int drawMode = 2, penStyle = 0, lineWidth = 1, fontSize = 10;
        COLORREF lineColour = kByState, labelColour = kByState;
    };
    struct AnnotationStyle {
        COLORREF textColour = 0x00FFFFFF, backColour = 0;
        int fontSize = 10;
        COLORREF frameColour = kByState;
    };
    static constexpr COLORREF kByState = 0xFFFFFFFF;  // -1: the colour of the graphic's state

    // The graphics drawn on the image (measurements, annotations, a composite tool), kept by the
    // measurement tools.
    class GraphicSlot {
    public:
        virtual ~GraphicSlot() = default;
        // A copy for other attributes: every graphic copied with its identity kept.
        virtual std::unique_ptr<GraphicSlot> Clone(bool force) const = 0;
        // A copy that may share the source's MPR lines instead of copying them.
        virtual std::unique_ptr<GraphicSlot> Copy(bool /*shareMPRTools*/, bool copyAll) const { return Clone(copyAll); }
        virtual void DrawMeasurements(CDC&, CImage&, const RECT&, const TransformValues&, const MeasurementStyle&,
                                      int /*target*/) {}
        virtual void DrawAnnotations(CDC&, CImage&, const RECT&, const TransformValues&, const AnnotationStyle&,
                                     int /*target*/) {}
        // Adds the annotation an image comment "(x,y)text" carries (empty for another shape).
        virtual void AddCommentAnnotation(CImage&, const RECT&, const TransformValues&, const std::string&) {}
    };
    std::unique_ptr<GraphicSlot> graphics;

    // Measurement templates placed on the image, owned, drawn head to tail with selected ones last.
    std::vector<std::unique_ptr<TemplatePlacement>> templates;
    // Templates removed from the image that may still have a database row.
    std::vector<DeletedTemplateInfo> deletedTemplates;
    std::vector<std::unique_ptr<CReferenceLine>> referenceLines;
    int templatesHidden = 0;
    int commentAnnotationAdded = 0;
    std::string sopInstanceUID;  // set when templates are loaded

    // The passes over the image, in the order callers draw them; each does nothing without an
    // image. `target` 19 is the interactive screen.
    void DrawMeasurements(CDC* dc, CImage* image, int left, int top, int right, int bottom, int lineWidth,
                          int penStyle, int flag, int fontSize, COLORREF lineColour, COLORREF labelColour, int target);
    void DrawTemplates(CDC* dc, CImage* image, int left, int top, int right, int bottom, int drawMode, int lineWidth,
                       COLORREF colour, COLORREF textColour, int target);
    // Every shown line with the style; a label only where it lies clear of the last one drawn.
    void DrawReferenceLines(CDC* dc, CImage* image, int left, int top, int right, int bottom,
                            const CReferenceLine::Style& style, int target);
    void DrawAnnotations(CDC* dc, CImage* image, int left, int top, int right, int bottom, COLORREF textColour,
                         COLORREF backColour, int fontSize, COLORREF frameColour, int target);

    bool HasSelectedTemplate() const;
    // Reads the image's templates from the study index (once per image, on its first drawing);
    // the image's spacing may take the templates' calibration.
    void LoadTemplates(const std::string& sopUID, const std::string& seriesUID, const std::string& studyUID,
                       double* columnSpacing, double* rowSpacing);
    // Writes the templates, their attachments and the removals. Safe to repeat.
    void SaveTemplates();
    // The modality's default window/level preset (new sets only).
    void ApplyDefaultPreset();

    // The zoom, pan, flips and rotation of the image: a key image keeps its own, other images
    // take the series'. Templates always take the series' at zoom mode 0.
    TransformValues GetTransformValues(const CImage& image, bool forTemplates) const;

    // What the attribute sets need of the application; set up once at start-up.
    struct Environment {
        // The user's profile document (its WINDOWLEVELPRESET section); null: none.
        std::function<ui::XmlDocument()> profile;
        // The study index connection; null: not open (no presets, no templates).
        std::function<sitebase::CDatabase*()> database;
        std::function<std::filesystem::path()> templateDir = [] { return CTemplateStore::SettingsTemplateDir(); };
        // The rows shown anywhere, so one row is never loaded into two sets.
        TemplateIndexesInUse indexesInUse;
        CTemplateStore::FileLoader loadTemplateFile;
        // Turns the stored records [first, end) just read for the image into the program's
        // placed templates, joined as stored; null: they stay plain records.
        std::function<void(CImage&, std::vector<std::unique_ptr<TemplatePlacement>>&, std::size_t first)>
            restoreTemplates;
        CTemplateStore::Messenger message;
        // True when the settings are shown in a series view (templates load only then).
        std::function<bool(const CSeriesSettings*)> shownInView;
        // Draws one template with its own transform; colours -1 mean the template's own.
        std::function<void(CDC&, TemplatePlacement&, const CTransform&, COLORREF line, COLORREF text, int target)>
            drawTemplate;
        // Makes the graphics of an image (the measurement tools install it).
        std::function<std::unique_ptr<GraphicSlot>()> makeGraphics;
        // The flips and rotation the image's drawing adds to match the wanted orientation.
        std::function<void(CImage&, const CSeriesSettings*, int& flipX, int& flipY, int& rotation)>
            orientationCorrection;
    };
    static Environment& Env();

private:
    // With the flips and rotation the image's drawing adds for the wanted orientation.
    TransformValues Corrected(CImage& image, TransformValues v) const;
    void SetTransform(CTransform& t, CImage& image, const RECT& to, const TransformValues& v) const;

    CSeriesSettings* settings_;
};

}  // namespace korvia::viewer
