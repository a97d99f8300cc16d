// The text-overlay model: per-modality layouts of corner rows, the display-item definitions they
// name, and the drawing of one layout's copy on a tile. The loaded model is never drawn on: each
// drawing works on its own copy. Not thread-safe; the loaded model is only read while drawing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/DeviceContext.h"
#include "korvia/viewer/OverlayText.h"

namespace korvia::viewer {

enum DisplayItemCategory { USERDEFINED = 0, KORVIADEFINED = 1, MANDATORY = 2, CONDITIONALMANDATORY = 3 };
enum QuadrantLocation { TOPLEFT = 0, TOPRIGHT = 1, BOTTOMLEFT = 2, BOTTOMRIGHT = 3 };
enum OverlayRowLevel { ALWAYS = 0, NORMAL = 1, MINIMAL = 2 };
enum OverlayDisplayOn { BOTH = 0, SCREEN = 1, PRINT = 2 };

inline constexpr const char* OverlayFormatVersion = "1.0";
inline constexpr unsigned DT_BOTTOM = 0x8;

// The face of the overlay text when a layout names none, or names one the system lacks.
std::string ApplicationFontName();

struct CDisplayItem {
    std::string item;
    std::string tag;  // user-defined: hexadecimal tag; mandatory/Korvia-defined: the value being drawn
    DisplayItemCategory category = USERDEFINED;
    std::string vr;
};
using DisplayItemTable = std::map<std::string, std::unique_ptr<CDisplayItem>>;

struct MandatoryItemFlags {
    bool compressionInfo = false, mammoLossyWarning = false, nonPrimaryStudy = false, notToScale = false,
         sizesAreApproximate = false;
};

// The five value sources of one drawing, passed together.
struct OverlaySources {
    const std::map<std::uint32_t, std::string>* header = nullptr;
    const DisplayItemTable* mandatoryItems = nullptr;
    const DisplayItemTable* korviaDefinedItems = nullptr;
    const DisplayItemTable* userDefinedItems = nullptr;
    const DisplayItemTable* conditionalMandatoryItems = nullptr;
    bool Complete() const {
        return header && mandatoryItems && korviaDefinedItems && userDefinedItems && conditionalMandatoryItems;
    }
};

class COverlayRow;
class CQuadrantOverlay;
class CModalityOverlay;
class COverlayDefinition;
class OverlayFontCache;

class COverlayItem {
public:
    std::string item, format, prefix, postfix;
    COverlayRow* owner = nullptr;
    std::string GetText(const OverlaySources& sources) const;
};

class COverlayRow {
public:
    bool crop = false;
    int displayOn = BOTH;
    int level = NORMAL;
    std::string font;
    float fontscale = 1.0f;
    std::vector<std::unique_ptr<COverlayItem>> items;
    CQuadrantOverlay* owner = nullptr;
    bool truncated = false, drawn = true, afterOverflow = false;

    bool IsShown(int overlayLevel, int outputKind) const;
    std::string GetText(const OverlaySources& sources) const;
    FontSpec Font(int baseSize, OverlayFontCache* fonts) const;
    // The text's height in the row's font; `rect` (may be null) receives its extent.
    int MeasureText(CDC* dc, const std::string& text, int baseSize, RECT* rect, OverlayFontCache* fonts = nullptr) const;
    bool FitText(std::string& text, RECT* textRect, const RECT* bounds, unsigned alignment);
};

class CQuadrantOverlay {
public:
    int location = TOPLEFT;
    std::string font = ApplicationFontName();
    float fontscale = 1.0f;
    std::vector<std::unique_ptr<COverlayRow>> rows;
    CModalityOverlay* owner = nullptr;

    unsigned Alignment() const;
    bool BottomAnchored() const { return location == BOTTOMLEFT || location == BOTTOMRIGHT; }
    bool Draw(bool measureOnly, CDC* dc, const RECT* half, const RECT* quad, const OverlaySources& sources, int base,
              int level, int outputKind, OverlayFontCache* fonts = nullptr);
    bool DrawWithAnchor(bool measureOnly, CDC* dc, const RECT* half, const RECT* quad, const OverlaySources& sources,
                        int base, POINT* anchor, int level, int outputKind, OverlayFontCache* fonts = nullptr);
    COverlayRow* GetShownRow(int n);
    COverlayRow* GetLastShownRow(int& index);
    COverlayRow* GetFirstOverflowRow(int& index);

private:
    // Moves or narrows a fitted row off the owner's marks (`refit` lays it out again after a
    // change); false when the row cannot be placed clear of them and is left out.
    bool KeepRowClear(CDC* dc, const COverlayRow& row, const std::string& text, const RECT& r, int base,
                      OverlayFontCache* fonts, RECT& half, RECT& quad, int& right,
                      const std::function<void()>& refit) const;
    bool DrawRows(bool measureOnly, CDC* dc, const RECT* half, const RECT* quad, const OverlaySources& sources,
                  int base, POINT* anchor, int level, int outputKind, OverlayFontCache* fonts);
    // Rows from the outer edge inwards.
    std::vector<COverlayRow*> FromOuterEdge() const;
};

class CModalityOverlay {
public:
    CModalityOverlay() = default;
    // The per-drawing copy: same texts, fresh drawing-state flags.
    CModalityOverlay(COverlayDefinition* owner, const CModalityOverlay& source);

    std::string modality;
    std::vector<std::unique_ptr<CQuadrantOverlay>> quadrants;
    COverlayDefinition* owner = nullptr;
    // What else the tile shows (rulers, letters, the view's marks): the rows keep clear of it.
    std::vector<OverlayMark> keepClear;

    CQuadrantOverlay* FindQuadrant(int location) const;
    bool DrawQuadrants(bool measureOnly, CDC* dc, const RECT* view, const OverlaySources& sources, bool gap,
                       int level, int outputKind, OverlayFontCache* fonts = nullptr);
    // `markerQuadrant` is the mammography marker's corner (0..3); `markerPoint` receives its offsets.
    bool DrawQuadrantsWithMarker(bool measureOnly, CDC* dc, const RECT* view, const OverlaySources& sources, bool gap,
                                 POINT* markerPoint, int level, int outputKind, int markerQuadrant,
                                 OverlayFontCache* fonts = nullptr);
    bool DrawWithMandatoryItems(CDC* dc, const RECT* view, const OverlaySources& sources,
                                const MandatoryItemFlags* flags, bool gap, POINT* markerPoint, int level,
                                int outputKind, int markerQuadrant, OverlayFontCache* fonts = nullptr);
    COverlayItem* FindItem(const std::string& name) const;
    bool RemoveItem(COverlayItem* item);
    bool RemoveItemEverywhere(const std::string& name);
    void AddMandatoryItem(const std::string& name);

private:
    bool DrawPass(bool measureOnly, CDC* dc, const RECT* view, const OverlaySources& sources, bool gap,
                  POINT* markerPoint, int level, int outputKind, int markerQuadrant, OverlayFontCache* fonts);
};

class COverlayDefinition {
public:
    std::string name, description, version = OverlayFormatVersion;
    std::vector<std::unique_ptr<CModalityOverlay>> modalities;
    DisplayItemTable mandatoryItems, korviaDefinedItems, userDefinedItems, conditionalMandatoryItems;

    CModalityOverlay* FindModalityOverlay(const std::string& modality);
    void RemoveModalityOverlay(const std::string& modality);
    void ClearDisplayItems();
    bool HasMinimalRows(const std::string& modality);
    // Whether any of the four tables holds the name (exact).
    bool IsDefined(const std::string& item) const;
};

// The quadrant and half rectangles of a location in the view (gaps keep text off the edge labels).
void GetQuadrantRects(int location, const RECT* view, RECT* quad, RECT* half, int gapX, int gapY);
// Dates (DA) and person names (PN) in the item's format; false leaves the value as it was.
bool FormatOverlayValue(std::string& value, const std::string& vr, const std::string& format);
std::string ToUpper(std::string text);

// Fonts and line heights a drawing needs, kept for the manager's life so that drawing many tiles
// does not ask the device again for the same font.
class OverlayFontCache {
public:
    // The face, or ApplicationFontName() when the context lacks it.
    const std::string& Face(CDC& dc, const std::string& face);
    // The height of "DummyString" in the font.
    int LineHeight(CDC& dc, const FontSpec& font);
    // The text's extent in the font (as DrawText measures it), remembered for the next tiles.
    int Measure(CDC& dc, const FontSpec& font, const std::string& text, RECT& extent);
    // Within one drawing the font stays selected between rows; End puts the context's own back.
    void Begin(CDC& dc);
    void Select(CDC& dc, const FontSpec& font);
    void End(CDC& dc);

private:
    std::string Key(CDC& dc, const FontSpec& font) const;
    std::map<std::string, std::string> faces_;
    std::map<std::string, SIZE> extents_;
    CDC* dc_ = nullptr;
    bool selected_ = false;
    FontSpec current_, original_;
};

}  // namespace korvia::viewer
