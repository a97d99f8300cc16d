// The base of every graphic drawn on an image: its own copy of the tile's image-to-screen
// transform, kind, selection/highlight/link/visibility states with their eight events, hit
// testing and drawing entry points, copying and the one context menu that all graphics share.
// Points are image pixels. User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/DeviceContext.h"
#include "korvia/viewer/Transform.h"
#include "korvia/viewer/tools/Command.h"

namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::tools {

class InteractiveGraphic;
using GraphicCommand = KVUtil::ICommand1<InteractiveGraphic*>;
using GraphicCommandRef = KVUtil::CommandRef<InteractiveGraphic*>;

// A listener from a callable, for callers without a class of their own.
class GraphicListener : public GraphicCommand {
public:
    explicit GraphicListener(std::function<void(InteractiveGraphic*)> f) : f_(std::move(f)) {}
    void Execute(InteractiveGraphic* g) override { f_(g); }

private:
    std::function<void(InteractiveGraphic*)> f_;
};

// What a graphic asks of the series view it was made in.
class GraphicHost {
public:
    virtual ~GraphicHost() = default;
    virtual int GetClientWidth() const = 0;
    virtual int GetTileColumns() const = 0;
    // The view drags this graphic's label at this moment.
    virtual bool IsDraggingLabel(const InteractiveGraphic*) const { return false; }
    virtual void RedrawNow() {}
    virtual void RepaintFromBackBuffer(const RECT&) {}
};

// Process-wide values of the tools, read at start-up.
struct ToolSettings {
    std::string fontFace;  // the viewer's "Font" setting
    std::array<std::uint16_t, 3> handleSizes{8, 15, 22};
    int largestDisplayDimension = 1280;
    bool crossingAngles = false;  // command 6419
};
ToolSettings& Tools();
// "Highlight Width Override": three comma-separated sizes, else the defaults.
void ParseHighlightWidthOverride(const std::string& text, std::array<std::uint16_t, 3>& sizes);

// The calibration dialog's title and its label (ids of the program's own).
inline constexpr unsigned kTextCalibrationTitle = 32803, kTextCalibrationLength = 32804;
// The table's text, else the built-in one.
std::string ToolText(unsigned id);
// The built-in texts by id: every one of them is shown, so each needs its entry in the table.
const std::map<unsigned, const char*>& BuiltInToolTexts();
// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A table text with %d and %f conversions filled from the values in order; other
// conversions are kept as text.
std::string FormatText(const std::string& format, std::initializer_list<double> values);

enum GraphicKind { kKindLine = 0, kKindEllipse = 1, kKindArrow = 2, kKindMPRLine = 3, kKindRatio = 4, kKindText = 5 };
enum HitPart { kHitNone = 0, kHitHandle = 1, kHitBody = 2, kHitOutside = 3, kHitLabel = 4 };
enum GraphicEvent {
    kEventHighlight = 0,
    kEventSelection = 1,
    kEventMoved = 2,
    kEvent3 = 3,
    kEventStart = 4,
    kEventEnd = 5,
    kEventLink = 6,
    kEvent7 = 7
};
// Context-menu commands, also their text ids.
enum MenuCommand { kMenuMove = 417, kMenuMoveAll = 418, kMenuCopy = 419, kMenuCopyAll = 420, kMenuDelete = 421,
                   kMenuDeleteAll = 422, kMenuTitle = 423 };

// Drawing modes of the label code.
inline constexpr int kDrawStandard = 19, kDrawImageResolution = 21;

struct MenuEntry {
    int command = 0;  // 0 with an empty text: a separator
    std::string text;
    bool enabled = true, checked = false;
};

struct GraphicMenuInfo {
    unsigned imageCount = 0, copyCount = 0;
    InteractiveGraphic* graphic = nullptr;
    void Set(InteractiveGraphic* g, unsigned images, unsigned copies) { graphic = g, imageCount = images, copyCount = copies; }
};

// The one context menu of the graphics. `track` shows it at a screen point and answers the
// chosen command, 0 for none; the widget installs it.
class GraphicMenu : public GraphicMenuInfo {
public:
    std::vector<MenuEntry> entries;
    std::function<int(const std::vector<MenuEntry>& entries, int x, int y)> track;
    const MenuEntry* Find(int command) const;
};
GraphicMenu& SharedGraphicMenu();

class InteractiveGraphic : public CTransform {
public:
    explicit InteractiveGraphic(InteractiveGraphic* parent = nullptr);
    InteractiveGraphic(const InteractiveGraphic& other, bool keepIdentity);
    ~InteractiveGraphic() override;
    InteractiveGraphic& operator=(const InteractiveGraphic&) = delete;

    void Set(int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft, int dstTop, int dstRight, int dstBottom,
             float zoom, int panX, int panY, int flipX, int flipY, int rotation, const ImageGeometry* geometry,
             int zoomMode) override;
    // The tile's transform of the image as it was last drawn; parts of the graphic follow.
    virtual void SetTransformFrom(CImage& image);
    CImage* GetImage() const { return image_; }

    virtual int GetKind() const = 0;
    virtual void SetHighlighted(bool on, bool notify);
    virtual void SetSelected(bool on, bool notify);
    virtual bool IsHidden() const { return hidden; }
    virtual bool SetVisible(bool visible);
    virtual bool SyncFrom(InteractiveGraphic* other, bool notify);
    virtual void ClearLinked() { linked = false; }
    virtual void Nudge(int) {}
    virtual void Draw(CDC* dc, int mode) = 0;
    virtual int HitTest(int x, int y) = 0;
    void AddListener(int event, const GraphicCommandRef& command);
    void RemoveListener(int event, const GraphicCommand* command);
    void FireHighlightChanged() { Fire(kEventHighlight); }
    void FireSelectionChanged() { Fire(kEventSelection); }
    void FireMoved() { Fire(kEventMoved); }
    void FireEvent3() { Fire(kEvent3); }
    void FireStartChanged() { Fire(kEventStart); }
    void FireEndChanged() { Fire(kEventEnd); }
    void FireLinkChanged() { Fire(kEventLink); }
    void FireEvent7() { Fire(kEvent7); }
    virtual bool IsOnGraphic(int x, int y) = 0;
    virtual void SetLinked(bool on, bool notify);
    virtual void CopyGeometry(InteractiveGraphic*) {}
    virtual bool IsNotGreater(InteractiveGraphic* other);
    virtual double GetValue() = 0;
    virtual bool PrepareMenu() = 0;
    bool BuildCommonMenu();
    bool BuildConditionalMenu();

    // None when the graphic may not be copied (unless forced) or its kind is never copied.
    std::unique_ptr<InteractiveGraphic> CreateCopy(bool keepIdentity, bool force) const;
    void SetPermissions(bool select, bool highlight, bool link, bool copy) {
        canSelect = select, canHighlight = highlight, canLink = link, copyable = copy;
    }
    static std::uint16_t GetHandleSize();
    int ShowMenu(int x, int y, unsigned imageCount, unsigned copyCount);
    static int LiveCount();

    // The image rectangle in image pixels and a point clamped into it (edges included).
    RECT ImageBounds() const { return bounds_; }
    POINT ClampToImage(POINT p) const;
    bool InImage(POINT p) const;

    std::uint32_t groupId;
    InteractiveGraphic* parent;
    bool canSelect = true, selected = false;
    bool canHighlight = true, highlighted = false;
    bool canLink = true, linked = false;
    bool hidden = false;
    bool copyable = true;

protected:
    // The copy of the concrete class; none by default.
    virtual std::unique_ptr<InteractiveGraphic> MakeCopy(bool) const { return nullptr; }
    void Fire(int event);
    // The nudge offset of a graphic given by two screen points.
    static SIZE NudgeOffset(POINT p1, POINT p2, const RECT& tile, int distance, bool diagonal);

    // The screen points of two image points, kept while the points and the transform stay: a mouse
    // move tests every graphic again under the same transform.
    void ScreenPoints(POINT a, POINT b, POINT* screenA, POINT* screenB) const;

    CImage* image_ = nullptr;
    RECT bounds_{0, 0, 0, 0};

private:
    std::array<KVUtil::CCommandList<InteractiveGraphic*>, 8> listeners_;
    std::optional<CTransform> taken_;  // the image's transform when last taken, unless set since
    unsigned transformStamp_ = 0;  // moves on with every change of the transform
    struct KeptPoints {
        unsigned stamp = ~0u;
        POINT a{}, b{}, screenA{}, screenB{};
    };
    mutable KeptPoints kept_;
};

}  // namespace korvia::viewer::tools
