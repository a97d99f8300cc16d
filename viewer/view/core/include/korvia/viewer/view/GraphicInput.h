// The mouse on a series view: each press, motion and release runs the tool that the toolbar
// gives the button, the graphics of the current tile are hit-tested, hovered, selected, drawn
// and dragged, the two mouse locks (stack scroll, window/level) follow the pointer without a
// button, the wheel scrolls the first selected view, and right clicks open the graphic or the
// view menu. Headless: the widget forwards input and supplies the pointer. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "korvia/viewer/contracts/Ids.h"  // the tool commands, by name
#include "korvia/viewer/tools/ArrowTool.h"
#include "korvia/viewer/tools/EllipseTool.h"
#include "korvia/viewer/tools/LineTool.h"
#include "korvia/viewer/tools/Magnifier.h"
#include "korvia/viewer/tools/Probe.h"
#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::view {

// Mouse key-state flags of a mouse message.
inline constexpr unsigned MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8, MK_MBUTTON = 0x10,
                          MK_XBUTTON1 = 0x20, MK_XBUTTON2 = 0x40;
// Tool types of the toolbar: the mouse button an item serves.
inline constexpr int kToolLeft = 1, kToolMiddle = 2, kToolRight = 4, kToolExtra1 = 32, kToolExtra2 = 64;
inline constexpr int kTimerDeferredLock = 100, kTimerMagnifier = 103, kTimerHover = 104;
// Cursors.
enum ViewCursor {
    kCursorArrow = 0,
    kCursorBody = 438,
    kCursorHandle = 439,
    kCursorLabel = 440,
    kCursorScrollLock = 623,
    kCursorLevelLock = 624,
    kCursorPan = 1032,
    kCursorLevel = 1037,
    kCursorZoom = 1039,
    kCursorScroll = 1083
};

// What the view asks of the toolbar: the active tool of a button type (-1 none) and the lock
// option and drawing-tool flag of a tool.
class MouseTools {
public:
    virtual ~MouseTools() = default;
    virtual int GetActiveTool(int type) const = 0;
    virtual bool IsLockEnabled(int tool) const = 0;
    virtual bool IsDrawingToolOn(int tool) const = 0;
};

// The pointer and the window: capture (grabMouse), warping the pointer back (with a relative
// fallback where the platform cannot warp), the cursor shape and its visibility, menus.
class PointerService {
public:
    virtual ~PointerService() = default;
    virtual void Capture(bool on) = 0;
    virtual void WarpTo(POINT client) = 0;
    virtual void SetCursor(int cursor) = 0;
    // The cursor's show count is forced to exactly 0 (shown) or -1 (hidden), never nested.
    virtual void ShowCursor(bool shown) = 0;
    virtual POINT CursorPosition() const = 0;  // client coordinates
    virtual void StartTimer(int id, int milliseconds) = 0;
    virtual void StopTimer(int id) = 0;
    // The view's context menu at a client point.
    virtual void ShowViewMenu(POINT) {}
    virtual void CloseViewMenu() {}
    virtual bool IsViewMenuOpen() const { return false; }
    // The frame's mini bar: floated at a client point (a left-right chord), hidden at a left press.
    virtual void FloatMiniBar(POINT) {}
    virtual void HideMiniBar() {}
    // The text entry for a new annotation at a client point (the widget commits it).
    virtual void EditText(tools::CImageAnnotation*, POINT) {}
    virtual std::uint32_t Ticks() const = 0;
};

class GraphicInput : public tools::GraphicHost {
public:
    GraphicInput(SeriesView& view, MouseTools* tools, PointerService* pointer);
    ~GraphicInput() override;

    // ---- GraphicHost
    int GetClientWidth() const override { return view_.ClientWidth(); }
    int GetTileColumns() const override { return view_.GetTileColumns(); }
    bool IsDraggingLabel(const tools::InteractiveGraphic* g) const override {
        return g == activeGraphic && dragMode == tools::kHitLabel && (buttonDown[0] || buttonDown[1]);
    }
    void RedrawNow() override { view_.UpdateView(); }
    SeriesView& GetView() const { return view_; }

    // ---- button messages; `flags` are the key-state flags of the message
    void OnButtonDown(int type, unsigned flags, int x, int y);
    void OnButtonUp(int type, unsigned flags, int x, int y);
    void OnMouseMove(unsigned flags, int x, int y);
    void OnMouseWheel(int delta);
    void OnTimer(int id);

    // ---- dispatch (the mouse-move keys call them too)
    void ToolButtonDown(int tool, unsigned flags, int x, int y, bool keepTile);
    bool ToolMouseMove(unsigned flags, int lastX, int lastY, int dx, int dy, bool fromKeys);
    void ToolButtonUp(int tool, unsigned flags, int x, int y);
    int ToolOf(int type) const;
    // The message to the volume display the view shows, when it shows one; true when it took it.
    bool ToVolume(int kind, int type, unsigned flags, int x, int y, int delta);

    // ---- locks
    bool IsMouseLockActive() const { return stackScrollLock || windowLevelLock; }
    void StartStackScrollLock(int x, int y);
    void StartWindowLevelLock(int x, int y);
    void EndStackScrollLock();
    void EndWindowLevelLock();
    void EndMouseLock();

    // ---- graphics of the current tile
    tools::InteractiveGraphic* HitTestGraphics(int x, int y, int* part = nullptr);
    void SelectGraphicAt(int x, int y, bool redraw, bool allowCreate);
    void HoverAt(int x, int y, bool redraw);
    void ClearHover(bool redraw);
    void DeselectAllGraphics(bool redraw);
    tools::CMeasureTool* StartGraphic(int x, int y, int kind);
    void DragActiveGraphic(int x, int y);
    void DragAnnotation(int x, int y);
    // The release that ends drawing or editing: a new graphic joins the image's list, an
    // ellipse shows its statistics, a finished arrow gets its text entry.
    void FinishGraphic(int x, int y);
    // The MPR lines laid over the current image: vertical, horizontal and, unless suppressed,
    // the diagonal, each making its series. False when not even the first could be made.
    bool CreateDefaultMPRLines(bool oblique);
    bool ShowGraphicMenu(int x, int y);
    void OnGraphicCommand(int command, bool reportCopyFailures = true);
    void SyncLinkedCopies(tools::InteractiveGraphic* g, bool all);
    int CountGroup(std::uint32_t groupId) const;
    bool IsDrawingNew() const { return newGraphic_ && activeGraphic == newGraphic_.get(); }
    // A text annotation placed at a client point; its entry is opened.
    tools::CImageAnnotation* PlaceTextAnnotation(int x, int y, tools::CArrowTool* owner = nullptr);
    // The text entry closed: the trimmed text goes to the annotation and every copy of it in the
    // series; an empty text deletes them (an arrow keeps its line and loses its text). Nothing
    // happens when the annotation is gone meanwhile. Answers whether it was found.
    bool CommitText(tools::CImageAnnotation* annotation, const std::string& text, SIZE box);
    // Removal over every image of the series, answering whether anything went. The selected
    // graphics; all measurements; or all graphics, texts included. An MPR line takes its series
    // along, offered for storing unless *noPrompt (the answer is kept for the next lines; a
    // cancel stops at once and sets *cancelled). With mprLinesOnly the others stay and are
    // deselected.
    bool DeleteSelectedGraphics(bool* noPrompt, bool mprLinesOnly, bool noRepaint, bool* cancelled);
    bool DeleteAllMeasurements(bool* noPrompt, bool mprLinesOnly, bool noRepaint, bool* cancelled);
    bool DeleteAllGraphics(bool* noPrompt, bool mprLinesOnly, bool noRepaint, bool* cancelled);
    bool DeleteSelectedGraphics(bool mprLinesOnly, bool noRepaint) {
        return DeleteSelectedGraphics(nullptr, mprLinesOnly, noRepaint, nullptr);
    }
    bool DeleteAllMeasurements(bool mprLinesOnly, bool noRepaint) {
        return DeleteAllMeasurements(nullptr, mprLinesOnly, noRepaint, nullptr);
    }
    bool DeleteAllGraphics(bool mprLinesOnly, bool noRepaint) {
        return DeleteAllGraphics(nullptr, mprLinesOnly, noRepaint, nullptr);
    }
    // A graphic about to go: no pointer of the input keeps it.
    void ForgetGraphic(const tools::InteractiveGraphic* g) { Forget(g); }
    // The graphic under the pointer becomes the hovered one.
    void HoverAtCursor(bool redraw);

    std::array<unsigned, 5> buttonDown{};  // left, right, middle, extra 1, extra 2
    POINT downPoint{}, lastPoint{};
    unsigned moved = 0;
    std::uint32_t downTick = 0, upTick = 0;
    tools::CMeasureTool* activeGraphic = nullptr;
    int dragMode = 0;
    tools::InteractiveGraphic* hoverGraphic = nullptr;
    tools::CImageAnnotation* pickedAnnotation = nullptr;
    unsigned annotationDragArmed = 0;
    unsigned annotationClickArmed = 1;
    unsigned stackScrollLock = 0, windowLevelLock = 0, lockWasOn = 0;
    void (GraphicInput::*deferredLockStart)(int, int) = nullptr;
    unsigned scrollBurst = 0;
    unsigned contextMenuSuppressed = 0;
    bool hoverTimerOn = false;
    bool magnifierPhase = false;
    bool magnifierShown = false;
    std::unique_ptr<tools::CProbeTool> probeTool;
    POINT probePoint{};  // where the overlays draw the probe while its tool is held
    tools::CMagnificationTool* magnifier = nullptr;  // the main frame's
    int cursor = kCursorArrow;
    int lastMenuCommand = 0;

private:
    CImage* CurrentImage() const;
    CImageAttributes* CurrentAttributes() const;
    bool HasSeries() const;
    bool IsDrawingTool(int tool) const {
        return tool == ids::kDistanceTool || tool == ids::kArrowTool || tool == ids::kEllipseTool;
    }
    bool AnyDrawingToolOn() const;
    bool Owns(const tools::CImageAnnotation* annotation) const;
    void Forget(const tools::InteractiveGraphic* g);
    void SetCursor(int c);
    void Message(unsigned id, int icon);
    void Paint() { view_.UpdateView(); }
    int ButtonsHeld() const;
    void UpdateMagnifier(int x, int y);

    SeriesView& view_;
    MouseTools* tools_;
    PointerService* pointer_;
    std::unique_ptr<tools::CMeasureTool> newGraphic_;  // being drawn, not yet in a list
};

}  // namespace korvia::viewer::view
