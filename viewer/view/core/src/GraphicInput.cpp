/*
 * Turns mouse, wheel and timer events on one view into tool actions such as scrolling, window
 * level, pan, zoom and work on graphics. The volume display is offered mouse events first; button
 * and move events it leaves go to ToolButtonDown, ToolMouseMove and ToolButtonUp. These steps
 * share downPoint, lastPoint, moved, buttonDown and the lock flags, which the press sets up for
 * the motion and release that follow. A new graphic stays in newGraphic_ until FinishGraphic hands
 * it on, while activeGraphic, hoverGraphic and pickedAnnotation are plain pointers that must be
 * cleared before their graphic is destroyed.
 */
#include "korvia/viewer/view/GraphicInput.h"

#include <algorithm>
#include <cmath>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/MprLine.h"
#include "korvia/viewer/view/MprVolume.h"

namespace korvia::viewer::view {

using namespace tools;

namespace {

// Left and top edges count as inside, right and bottom edges do not. For a rectangle from (10, 10)
// to (20, 20), x = 10 is in and x = 20 is out, so an empty rectangle contains no point.
bool Contains(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

}  // namespace

GraphicInput::GraphicInput(SeriesView& view, MouseTools* mouseTools, PointerService* pointer)
    : view_(view), tools_(mouseTools), pointer_(pointer) {
    // The view's MPR state keeps a plain pointer to this object, which the destructor has to take
    // back.
    view_.MprState().input = this;
}

GraphicInput::~GraphicInput() {
    // The pointer is cleared only if it still names this object, so an input that registered later
    // is not cut off when this one goes.
    if (view_.MprState().input == this) view_.MprState().input = nullptr;
}

// The result follows the view's current tile, so it changes after SelectTileAt. Callers fetch
// image and attributes anew in each step and check both for null.
CImage* GraphicInput::CurrentImage() const { return view_.GetTileImage(view_.GetCurrentTileRow(), view_.GetCurrentTileColumn()); }

CImageAttributes* GraphicInput::CurrentAttributes() const {
    return view_.GetTileAttributes(view_.GetCurrentTileRow(), view_.GetCurrentTileColumn());
}

bool GraphicInput::HasSeries() const { return view_.GetSeriesSettings() && !view_.IsEmpty() && view_.GetSeries(); }

int GraphicInput::ToolOf(int type) const {
    // -1 stands for no tool, also when there is no MouseTools object. ToolMouseMove relies on this
    // with its test for tool > 0.
    int tool = tools_ ? tools_->GetActiveTool(type) : -1;
    // The middle button always has a tool.
    if (type == kToolMiddle && tool < 1) tool = ids::kWindowLevelTool;
    return tool;
}

bool GraphicInput::AnyDrawingToolOn() const {
    if (!tools_) return false;
    // A tool counts here if it is switched on, whichever button it is bound to. ToolButtonUp uses
    // this to finish a graphic even when the released button carries some other tool.
    for (int t : {ids::kDistanceTool, ids::kArrowTool, ids::kEllipseTool, ids::kMprLine})
        if (tools_->IsDrawingToolOn(t)) return true;
    return false;
}

void GraphicInput::SetCursor(int c) {
    cursor = c;
    if (pointer_) pointer_->SetCursor(c);
}

void GraphicInput::Message(unsigned id, int icon) {
    if (ViewEnv().message) ViewEnv().message(ToolText(id), icon);
}

int GraphicInput::ButtonsHeld() const {
    // Chords are told apart from single presses by this count, so each press must set its entry
    // and each release clear it.
    return static_cast<int>(std::count_if(buttonDown.begin(), buttonDown.end(), [](unsigned b) { return b != 0; }));
}

// ---- messages

namespace {

// The indices are fixed by their use elsewhere: buttonDown[0], [1] and [2] are read directly as
// left, right and middle. Any type not listed shares slot 4 with the second extra button.
int ButtonIndex(int type) {
    switch (type) {
    case kToolLeft: return 0;
    case kToolRight: return 1;
    case kToolMiddle: return 2;
    case kToolExtra1: return 3;
    default: return 4;
    }
}

}  // namespace

// Returns true when the volume display has used up the event, and the caller then skips its own
// handling. False means either that the view is not in volume mode, that it has no volume display,
// or that the display declined the event.
bool GraphicInput::ToVolume(int kind, int type, unsigned flags, int x, int y, int delta) {
    VolumeDisplay* volume = view_.IsVolumeMode() ? GetVolumeDisplay(view_) : nullptr;
    if (!volume) return false;
    VolumeMouse m;
    m.kind = static_cast<VolumeMouse::Kind>(kind);
    m.button = type;
    // Moves and the wheel pass type 0, as they belong to no single button, and so reach the volume
    // display with tool -1.
    m.tool = type ? ToolOf(type) : -1;
    m.flags = flags, m.x = x, m.y = y, m.wheelDelta = delta;
    return volume->OnMouse(m);
}

void GraphicInput::OnButtonDown(int type, unsigned flags, int x, int y) {
    // The button is recorded before the volume display gets the event. Otherwise a press consumed
    // there would be missing from buttonDown, and ButtonsHeld would be wrong for the events after
    // it.
    buttonDown[static_cast<std::size_t>(ButtonIndex(type))] = 1;
    // With the right button already down this press is the start of a chord, whose release will
    // show the mini bar, so the bar is left alone.
    if (type == kToolLeft && !buttonDown[1] && pointer_) pointer_->HideMiniBar();
    if (ToVolume(VolumeMouse::kDown, type, flags, x, y, 0)) return;
    ToolButtonDown(ToolOf(type), flags, x, y, false);
}

void GraphicInput::OnMouseMove(unsigned flags, int x, int y) {
    if (ToVolume(VolumeMouse::kMove, 0, flags, x, y, 0)) return;
    // The motion is measured from lastPoint, which advances only when ToolMouseMove returns true.
    // Tools that warp the pointer back return false. With lastPoint at (100, 100), a move to (100,
    // 107) gives dy = 7; the pointer is then put back at (100, 100), and the event caused by the
    // warp gives dy = 0 instead of undoing the step.
    int dx = x - lastPoint.x, dy = y - lastPoint.y;
    if (!hoverTimerOn && pointer_) {
        hoverTimerOn = true;
        pointer_->StartTimer(kTimerHover, 200);
    }
    // The point (0, 0) is taken as not yet set. Without this the first motion would be measured
    // from the corner and show up as one large jump.
    if (lastPoint.x == 0 && lastPoint.y == 0) {
        lastPoint = downPoint = {x, y};
        dx = dy = 0;
    }
    if (ToolMouseMove(flags, lastPoint.x, lastPoint.y, dx, dy, false)) lastPoint = {x, y};
}

void GraphicInput::OnButtonUp(int type, unsigned flags, int x, int y) {
    buttonDown[static_cast<std::size_t>(ButtonIndex(type))] = 0;
    if (ToVolume(VolumeMouse::kUp, type, flags, x, y, 0)) return;
    const int tool = ToolOf(type);
    if (type == kToolLeft) {
        if (!buttonDown[1] && !buttonDown[2] && !IsMouseLockActive() && pointer_) pointer_->Capture(false);
        // When the left button is released with the right one still down, the right button is
        // marked as up at once. ButtonsHeld can then reach 0 below, so a graphic in progress is
        // finished now and not at the later right release.
        if (buttonDown[1]) {
            // A left-right chord: the mini bar at the pointer, no view menu at the right release,
            // and any lock ends.
            if (pointer_) pointer_->FloatMiniBar({x, y});
            buttonDown[1] = 0;
            contextMenuSuppressed = 1;
            EndMouseLock();
        }
        if (ButtonsHeld() == 0) {
            if (activeGraphic) FinishGraphic(x, y);
            if (pickedAnnotation) {
                // A press and release on a text without motion opens its editor. The pointer is
                // cleared first so that nothing still refers to the text while it is edited, and
                // the early return skips ToolButtonUp, so the text tool does not treat the same
                // click as a wish for a new text.
                if (!moved) {
                    tools::CImageAnnotation* a = pickedAnnotation;
                    pickedAnnotation = nullptr;
                    if (a->editable && pointer_) pointer_->EditText(a, a->ImageToScreen(a->position.x, a->position.y));
                    return;
                }
                // After a drag the position is passed on to the linked copies. If the text is not
                // linked, the call clears the link marks in its group instead.
                SyncLinkedCopies(pickedAnnotation, pickedAnnotation->linked);
                pickedAnnotation = nullptr;
            }
        }
        return ToolButtonUp(tool, flags, x, y);
    }
    if (type != kToolRight) {
        if (!IsMouseLockActive() && pointer_) pointer_->Capture(false);
        return ToolButtonUp(tool, flags, x, y);
    }
    if (!buttonDown[0] && !IsMouseLockActive() && pointer_) pointer_->Capture(false);
    // Both values have to be read before ToolButtonUp, which closes the view menu and sets
    // scrollBurst to 0. Read afterwards, they would always say that no menu was open and nothing
    // was scrolled.
    const bool menuWasOpen = pointer_ && pointer_->IsViewMenuOpen();
    const bool scrolled = scrollBurst != 0;
    ToolButtonUp(tool, flags, x, y);
    const unsigned buttons = MK_LBUTTON | MK_RBUTTON | MK_MBUTTON | MK_XBUTTON1 | MK_XBUTTON2;
    // A menu comes up only for a plain click: no motion, no other button down, no lock running now
    // and none running when the button went down. The last condition keeps the click that ends a
    // lock from opening a menu as well.
    if (!moved && !(flags & buttons) && !IsMouseLockActive() && !lockWasOn) {
        // A graphic under the pointer takes precedence over the view menu, and its menu is shown
        // even after a chord has set contextMenuSuppressed.
        if (ShowGraphicMenu(x, y)) {
            contextMenuSuppressed = 0;
            return;
        }
        // ToolButtonUp has just set upTick, so this is the time the button was held. Below 500
        // ticks the text tool treats the release as a click that may place a text, so the view
        // menu stays closed.
        const bool textClick = tool == ids::kTextTool && upTick - downTick < 500;
        if (!contextMenuSuppressed && !textClick && !menuWasOpen && !scrolled && pointer_) pointer_->ShowViewMenu({x, y});
    }
    // The suppression lasts for one right release only. It is set at the left release of a chord
    // and used up here.
    contextMenuSuppressed = 0;
}

void GraphicInput::OnMouseWheel(int delta) {
    if (ToVolume(VolumeMouse::kWheel, 0, 0, lastPoint.x, lastPoint.y, delta)) return;
    ViewWindow* window = view_.GetSeriesWindow();
    SeriesView* target = nullptr;
    // Within a window the wheel acts on the first selected view, which need not be the one under
    // the pointer. Without a window this view must itself be selected.
    if (window) {
        for (int i = 0; i < window->GetViewCount() && !target; ++i)
            if (window->GetView(i)->IsSelected()) target = window->GetView(i);
    } else if (view_.IsSelected()) {
        target = &view_;
    }
    if (!target || target->IsEmpty() || !target->GetSeries() || IsMouseLockActive()) return;
    // The target paints its own step; a view that only took the wheel for it draws anew.
    if (target != &view_) view_.MarkDirty();
    // A positive delta goes one image back and a negative one goes one image forward, one image
    // per event whatever the size of delta.
    target->StepImages(delta > 0 ? -1 : 1, false);
    SetCursor(kCursorScroll);
}

void GraphicInput::OnTimer(int id) {
    if (id == kTimerDeferredLock) {
        if (pointer_) pointer_->StopTimer(kTimerDeferredLock);
        // The start method is copied and the member cleared before the call, so the request can't
        // be run a second time. If the pointer has moved since the press, the press was a drag and
        // no lock starts.
        auto start = deferredLockStart;
        deferredLockStart = nullptr;
        if (start && !moved) (this->*start)(downPoint.x, downPoint.y);
    } else if (id == kTimerHover) {
        const POINT p = pointer_ ? pointer_->CursorPosition() : POINT{};
        // While the pointer is over the current tile, the timer and its flag stay on and ordinary
        // motion events do the hovering. On the first tick outside, HoverAt runs once more, which
        // takes the highlight off a graphic the pointer has left, and the timer stops. The next
        // motion starts it again.
        if (Contains(view_.ImageRect(view_.GetCurrentTileRow(), view_.GetCurrentTileColumn()), p.x, p.y)) return;
        if (!activeGraphic && !pickedAnnotation && HasSeries()) HoverAt(p.x, p.y, true);
        hoverTimerOn = false;
        if (pointer_) pointer_->StopTimer(kTimerHover);
    } else {
        view_.OnTimer(id);
    }
}

// ---- locks

void GraphicInput::StartStackScrollLock(int x, int y) {
    // At most one lock is on at a time. The other one has to end before the capture below, because
    // ending it releases the capture and shows an arrow cursor.
    if (windowLevelLock) EndWindowLevelLock();
    // Both points are set to the same place because, under a lock, the pointer is warped to
    // downPoint while motion is measured from lastPoint. If they differed, each warp would itself
    // look like motion.
    downPoint = lastPoint = {x, y};
    stackScrollLock = 1;
    if (pointer_) pointer_->Capture(true);
    SetCursor(kCursorScrollLock);
}

void GraphicInput::StartWindowLevelLock(int x, int y) {
    // As with the scroll lock, ending the other lock comes first since it releases the capture
    // that is taken below.
    if (stackScrollLock) EndStackScrollLock();
    downPoint = lastPoint = {x, y};
    windowLevelLock = 1;
    if (pointer_) pointer_->Capture(true);
    SetCursor(kCursorLevelLock);
}

void GraphicInput::EndStackScrollLock() {
    stackScrollLock = 0;
    // Undoes what the lock and the motion under it have set up: the capture, the hidden cursor and
    // the timers. ToolMouseMove hides the cursor during a lock, so leaving out ShowCursor would
    // leave the user without one.
    if (pointer_) {
        pointer_->Capture(false);
        pointer_->StopTimer(kTimerScrollBurst);
        pointer_->StopTimer(kTimerCursorShown);
        pointer_->ShowCursor(true);
        pointer_->CloseViewMenu();
    }
    view_.EndStackScroll();
    SetCursor(kCursorArrow);
}

void GraphicInput::EndWindowLevelLock() {
    windowLevelLock = 0;
    if (pointer_) {
        pointer_->Capture(false);
        pointer_->StopTimer(kTimerCursorShown);
        pointer_->ShowCursor(true);
        pointer_->CloseViewMenu();
    }
    view_.EndWindowLevelDrag();
    SetCursor(kCursorArrow);
}

void GraphicInput::EndMouseLock() {
    if (stackScrollLock) EndStackScrollLock();
    if (windowLevelLock) EndWindowLevelLock();
}

// ---- press

void GraphicInput::ToolButtonDown(int tool, unsigned flags, int x, int y, bool keepTile) {
    if (!tools_) return;
    // Kept for OnButtonUp, since the code below may end the lock and the release could no longer
    // tell that one was running.
    lockWasOn = IsMouseLockActive();
    bool startLock = true;
    // A press during a lock either switches or ends it. If the button's tool is the other lockable
    // one and its lock is enabled, that lock takes over; any other tool ends the lock. startLock
    // is then false, so pressing the left button to leave a scroll lock does not start the same
    // lock again further down.
    if (stackScrollLock) {
        if (tool == ids::kWindowLevelTool && tools_->IsLockEnabled(tool)) StartWindowLevelLock(x, y);
        else EndStackScrollLock(), startLock = false;
    } else if (windowLevelLock) {
        if (tool == ids::kStackTool && tools_->IsLockEnabled(tool)) StartStackScrollLock(x, y);
        else EndWindowLevelLock(), startLock = false;
    }
    if (!IsMouseLockActive() && pointer_) pointer_->Capture(true);
    downPoint = lastPoint = {x, y};
    moved = 0;
    // The tile must be chosen before the attributes and the image are fetched, as both are looked
    // up through the current tile.
    view_.SelectTileAt(x, y, keepTile);
    CImageAttributes* attributes = CurrentAttributes();
    CImage* image = CurrentImage();
    if (!view_.GetSeriesSettings() || !attributes || !image) return;
    if (!view_.IsEmpty() && !IsMouseLockActive()) {
        // Ctrl adds the view to the selection or takes it out, and a plain press selects it alone.
        // A press with Ctrl or Shift, or one in the mark box, is meant for selection or marking,
        // so it does not start a lock at once.
        if (flags & MK_CONTROL) {
            view_.SelectView(&view_, SeriesView::kSelectToggle);
            startLock = false;
        } else {
            view_.SelectView(&view_, SeriesView::kSelectExclusive);
        }
        if (flags & MK_SHIFT) startLock = false;
        const RECT& mark = view_.MarkBoxRect(view_.GetCurrentTileRow(), view_.GetCurrentTileColumn());
        const bool inMark = Contains(mark, x, y);
        if (inMark) {
            attributes->marked = !attributes->marked;
            Paint();
            startLock = false;
        }
        // A press on an MPR series' view brings the lines on the other views up to date.
        SyncMPRLines(view_, false);
        // Only the first button of a press picks a graphic. A second button joining it must not
        // change what the first one is already dragging.
        if (!view_.IsVolumeMode() && ButtonsHeld() == 1) {
            SelectGraphicAt(x, y, true, false);
            annotationDragArmed = 0;
            // SelectGraphicAt has just set hoverGraphic. The cast gives null for a measurement,
            // which is dragged through activeGraphic instead, so at most one of the two drag paths
            // in ToolMouseMove is open.
            pickedAnnotation = dynamic_cast<CImageAnnotation*>(hoverGraphic);
            if ((buttonDown[0] || buttonDown[1]) && hoverGraphic) {
                if (pickedAnnotation && !buttonDown[1]) annotationDragArmed = 1;
                // Leaving here also skips the tool, so pressing an existing line with the distance
                // tool moves that line and does not start a second one on top of it. The right
                // button goes on to the tool.
                if (buttonDown[0]) return;  // the drag moves the graphic
            }
        }
        if (!view_.IsVolumeMode()) {
            switch (tool) {
            case ids::kMagnifierTool:
                if (!inMark && magnifier) {
                    magnifierShown = true;
                    UpdateMagnifier(x, y);
                }
                break;
            case ids::kProbeTool:
                // The probe exists from press to release. Motion checks probeTool before moving
                // it, and ToolButtonUp destroys it.
                probeTool = std::make_unique<CProbeTool>(this);
                probeTool->SetTransformFrom(*image);
                probePoint = {x, y};
                Paint();
                break;
            case ids::kDistanceTool: StartGraphic(x, y, kKindLine); break;
            case ids::kEllipseTool: StartGraphic(x, y, kKindEllipse); break;
            case ids::kArrowTool: StartGraphic(x, y, kKindArrow); break;
            case ids::kMprLine: StartGraphic(x, y, kKindMPRLine); break;
            case ids::kCursor3DTool: PlaceCursor3D(view_, x, y); break;
            default:
                if (!(magnifierShown && buttonDown[0])) {
                    SelectGraphicAt(x, y, false, false);
                    // The left button's tool is what counts here, whichever button was pressed.
                    // Unless it is a drawing tool that is switched on, dragMode is cleared so that
                    // later motion does not change the graphic just selected.
                    const bool drawing = IsDrawingTool(ToolOf(kToolLeft)) && tools_->IsDrawingToolOn(ToolOf(kToolLeft));
                    if (!drawing) dragMode = 0;
                }
            }
        }
        if ((tool == ids::kStackTool || tool == ids::kWindowLevelTool) && tools_->IsLockEnabled(tool) &&
            !IsMouseLockActive()) {
            auto start =
                tool == ids::kStackTool ? &GraphicInput::StartStackScrollLock : &GraphicInput::StartWindowLevelLock;
            // The right button also serves for menus, so its lock waits for the timer, and a short
            // click can still open a menu. Motion or release before the timer fires cancels the
            // request. Other buttons start the lock at once.
            if (buttonDown[1]) {
                // Held still for a quarter second, the right button starts the lock.
                deferredLockStart = start;
                if (pointer_) pointer_->StartTimer(kTimerDeferredLock, 250);
            } else if (startLock) {
                (this->*start)(x, y);
            }
        }
    }
    // Compared with upTick to recognise a short click. Without a pointer service both are 0, and
    // their difference then counts as short.
    downTick = pointer_ ? pointer_->Ticks() : 0;
}

// ---- motion

bool GraphicInput::ToolMouseMove(unsigned flags, int x0, int y0, int dx, int dy, bool fromKeys) {
    if (!((HasSeries() && CurrentImage()) || view_.IsVolumeMode())) return false;
    if (!IsMouseLockActive()) {
        // A press tolerates 2 pixels of distance from downPoint before it counts as a drag. An
        // offset of (2, 0) has length 2.0 and is still a click, while (2, 1) has about 2.24 and
        // sets moved. Coming back near the start does not clear it again; the next press does.
        if (std::hypot(x0 + dx - downPoint.x, y0 + dy - downPoint.y) > 2.0) moved = 1;
    } else if (dx || dy) {
        // Under a lock any motion counts, without tolerance, as the pointer is put back to
        // downPoint each time and would hardly get far from it.
        moved = 1;
    }
    const int x = x0 + dx, y = y0 + dy;
    if (stackScrollLock && !view_.IsVolumeMode()) {
        SetCursor(kCursorScrollLock);
        if (pointer_) pointer_->ShowCursor(false);
        if (dy) view_.StepImages(dy > 0 ? 1 : -1, fromKeys), scrollBurst = 1;
        // Putting the pointer back lets scrolling go on without end, as it never reaches the
        // screen's edge. Returning false keeps lastPoint where the warp leads, so the warp adds no
        // step of its own.
        if ((dx || dy) && pointer_) pointer_->WarpTo(downPoint);
        return false;
    }
    if (windowLevelLock) {
        SetCursor(kCursorLevelLock);
        if (pointer_) pointer_->ShowCursor(false);
        if (dx || dy) {
            if (pointer_) pointer_->WarpTo(downPoint);
            view_.ChangeWindowLevel(dx, dy, false);
        }
        return false;
    }
    // The tool of the one button held; Shift or Ctrl with it, or several buttons: none.
    int tool = -1;
    switch (flags) {
    case MK_RBUTTON: tool = ToolOf(kToolRight); break;
    case MK_LBUTTON: tool = ToolOf(kToolLeft); break;
    case MK_MBUTTON: tool = ToolOf(kToolMiddle); break;
    case MK_XBUTTON1: tool = ToolOf(kToolExtra1); break;
    case MK_XBUTTON2: tool = ToolOf(kToolExtra2); break;
    default: break;
    }
    if (!view_.IsVolumeMode()) {
        int part = -1;
        bool handled = false;
        const int held = ButtonsHeld();
        if (held == 0) {
            HoverAt(x, y, true);
            // HoverAt keeps the graphic but not the part that was hit, so the test is run again to
            // choose the cursor for it.
            if (hoverGraphic) HitTestGraphics(x, y, &part);
        } else if (held == 1 && buttonDown[0]) {
            if (activeGraphic) {
                // The part is the one gripped at the press. Testing anew here could change it in
                // the middle of a drag, when the pointer runs ahead of the graphic.
                part = dragMode;
                DragActiveGraphic(x, y);
                handled = true;
            } else if (annotationDragArmed && pickedAnnotation) {
                part = pickedAnnotation->HitTest(x, y);
                DragAnnotation(x, y);
                handled = true;
            } else {
                ClearHover(true);
            }
        } else {
            if (held == 1 && (IsDrawingTool(tool) || tool == ids::kMprLine)) part = dragMode;
            ClearHover(true);
        }
        if (part == kHitBody) SetCursor(kCursorBody);
        else if (part == kHitHandle || part == kHitOutside) SetCursor(kCursorHandle);
        else if (part == kHitLabel) SetCursor(kCursorLabel);
        // The drag has used the motion, so the button's own tool must not act on it too. Returning
        // true moves lastPoint on, and the next drag step starts from this position.
        if (handled) return true;
    }
    const RECT& mark = view_.MarkBoxRect(view_.GetCurrentTileRow(), view_.GetCurrentTileColumn());
    // Pan, scroll, curve level and probe do nothing while the pointer is in the mark box. The
    // tools in the second switch, such as window level and zoom, are not bound by this test.
    if (tool > 0 && !Contains(mark, x, y)) {
        // The flag flips with each motion event that gets here, so the magnifier tool redraws on
        // every second one. Events in between fall through to the end and still return true, which
        // keeps lastPoint up to date.
        magnifierPhase = !magnifierPhase;
        if (magnifierShown && ((tool == ids::kMagnifierTool && magnifierPhase) ||
                               (!magnifierPhase && (std::abs(dx) > 300 || std::abs(dy) > 300)))) {
            if (!view_.IsVolumeMode()) {
                SetCursor(kCursorArrow);
                UpdateMagnifier(x, y);
            }
            return true;
        }
        switch (tool) {
        case ids::kPanTool:
            view_.PanBy(dx, dy);
            SetCursor(kCursorPan);
            return true;
        case ids::kStackTool:
            if (view_.IsVolumeMode()) break;
            // With the lock enabled, nothing scrolls until moved is set, because the press may
            // still turn into a lock. Once it is set, the waiting lock is cancelled and the press
            // is a plain scroll drag.
            if (tools_ && tools_->IsLockEnabled(tool)) {
                if (!IsMouseLockActive() && moved) {
                    if (pointer_) pointer_->StopTimer(kTimerDeferredLock);
                    deferredLockStart = nullptr;
                    SetCursor(kCursorScroll);
                    if (pointer_) pointer_->ShowCursor(false);
                    if (dy) view_.StepImages(dy > 0 ? 1 : -1, fromKeys), scrollBurst = 1;
                    // The warp goes to lastPoint and not downPoint, because the small motion
                    // before the drag was recognised has moved lastPoint on. After a press at
                    // (100, 100) and a move to (101, 100), a further move to (104, 100) sets
                    // moved; warping back to (101, 100) gives a next delta of 0, where (100, 100)
                    // would give -1.
                    if ((dx || dy) && pointer_) pointer_->WarpTo(lastPoint);
                    return false;
                }
                break;
            }
            SetCursor(kCursorScroll);
            if (pointer_) pointer_->ShowCursor(false);
            // One image per motion event, whatever the distance.
            if (dy) view_.StepImages(dy > 0 ? 1 : -1, fromKeys), scrollBurst = 1;
            if ((dx || dy) && pointer_) pointer_->WarpTo(downPoint);
            return false;
        case ids::kCurveWindowLevelTool:
            if (view_.IsVolumeMode()) break;
            view_.ChangeWindowLevelCurve(dx, dy);
            SetCursor(kCursorLevel);
            return true;
        case ids::kProbeTool:
            if (view_.IsVolumeMode() || !probeTool) break;
            probePoint = {x, y};
            Paint();
            return true;
        default: break;
        }
    }
    switch (tool) {
    case ids::kWindowLevelTool:
        if (tools_ && tools_->IsLockEnabled(tool)) {
            if (!IsMouseLockActive() && moved) {
                if (pointer_) pointer_->StopTimer(kTimerDeferredLock);
                deferredLockStart = nullptr;
                SetCursor(kCursorLevel);
                if (pointer_) pointer_->ShowCursor(false);
                if (dx || dy) {
                    // lastPoint is the target here for the same reason as in the stack tool's drag
                    // with the lock enabled.
                    if (pointer_) pointer_->WarpTo(lastPoint);
                    view_.ChangeWindowLevel(dx, dy, false);
                }
                return false;
            }
            // Not yet a drag, or a lock is pending: the level stays as it is, but lastPoint
            // follows the pointer so that the first real step is small.
            return true;
        }
        SetCursor(kCursorLevel);
        if (pointer_) pointer_->ShowCursor(false);
        if (dx || dy) {
            if (pointer_) pointer_->WarpTo(downPoint);
            view_.ChangeWindowLevel(dx, dy, false);
        }
        return false;
    case ids::kZoomTool:
        view_.ZoomBy(dy);
        SetCursor(kCursorZoom);
        return true;
    case ids::kCursor3DTool:
        if (tools_ && tools_->IsDrawingToolOn(tool) && !view_.IsVolumeMode()) PlaceCursor3D(view_, x, y);
        return true;
    case ids::kDistanceTool:
    case ids::kArrowTool:
    case ids::kEllipseTool:
    case ids::kMprLine:
        // A graphic begun by StartGraphic has dragMode kHitOutside, so this pulls its end point
        // after the pointer. Without an active graphic the call does nothing.
        if (!view_.IsVolumeMode()) DragActiveGraphic(x, y);
        return true;
    default: return true;
    }
}

// ---- release

void GraphicInput::ToolButtonUp(int tool, unsigned, int x, int y) {
    if (pointer_) pointer_->CloseViewMenu();
    scrollBurst = 0;
    // A running lock needs the capture beyond the release of the button, so it is given back only
    // when no lock is on.
    if (!IsMouseLockActive() && pointer_) pointer_->Capture(false);
    upTick = pointer_ ? pointer_->Ticks() : 0;
    // A release before the quarter second is over must stop the timer and drop the request, or the
    // lock would start with no button held.
    if (pointer_) pointer_->StopTimer(kTimerDeferredLock);
    deferredLockStart = nullptr;
    bool finished = false;
    if (!HasSeries() || !CurrentAttributes() || !CurrentImage() || !tools_) return;
    switch (tool) {
    case ids::kMagnifierTool:
        magnifierShown = false;
        if (pointer_) pointer_->StopTimer(kTimerMagnifier);
        break;
    case ids::kPanTool:
    case ids::kZoomTool:
    case ids::kVolumeSelectTool:
    // These tools end with a full render of the view, where the probe only needs a repaint.
    case ids::kCropTool: view_.Rerender(); break;
    case ids::kProbeTool:
        probeTool.reset();
        Paint();  // the box goes with the probe
        break;
    case ids::kWindowLevelTool: view_.EndWindowLevelDrag(); break;
    case ids::kDistanceTool:
    case ids::kEllipseTool:
    case ids::kArrowTool:
    case ids::kMprLine:
        if (!view_.IsVolumeMode()) FinishGraphic(x, y), finished = true;
        break;
    case ids::kStackTool: view_.EndStackScroll(); break;
    case ids::kTextTool:
        if (view_.IsVolumeMode()) break;
        if (upTick - downTick >= 500) break;
        // After a text is placed, annotationClickArmed is 0, so the next short click does not
        // place another one but only sets it to 1 again. CommitText also sets it, so once a text
        // has been committed the next click can place a new one directly. The point must be free
        // of graphics, inside the image and outside the mark box.
        if (!HitTestGraphics(x, y) && !moved && annotationClickArmed &&
            !Contains(view_.MarkBoxRect(view_.GetCurrentTileRow(), view_.GetCurrentTileColumn()), x, y) &&
            Contains(view_.ImageRect(view_.GetCurrentTileRow(), view_.GetCurrentTileColumn()), x, y))
            PlaceTextAnnotation(x, y);
        else if (!annotationClickArmed)
            annotationClickArmed = 1;
        break;
    case ids::kCursor3DTool: view_.SyncToCurrentImage(); break;
    default: break;
    }
    if (!IsMouseLockActive()) SetCursor(kCursorArrow);
    // Catches a graphic still active when the released button has a different tool. The flag
    // avoids finishing it twice in this call.
    if (!finished && AnyDrawingToolOn()) FinishGraphic(x, y);
}

// ---- graphics

InteractiveGraphic* GraphicInput::HitTestGraphics(int x, int y, int* part) {
    // Finds the graphic at a point and makes it the only highlighted one on the current image.
    // This is more than a query: highlights are cleared, transforms are set from the image, and
    // the lists may be reordered, so it must not be called while looping over either list.
    CImageAttributes* attributes = CurrentAttributes();
    CImage* image = CurrentImage();
    ImageGraphics* graphics = FindGraphics(attributes);
    if (part) *part = 0;
    if (!graphics || !image) return nullptr;
    std::vector<std::pair<InteractiveGraphic*, int>> candidates;
    for (auto& g : graphics->measurements) {
        g->SetTransformFrom(*image);
        const int code = g->HitTest(x, y);
        if (code == kHitHandle || code == kHitBody || code == kHitLabel) {
            // Hits on an arrow's own text add the text and not the arrow, since the text can be
            // dragged and edited by itself. It is owned by the arrow and is not in the annotations
            // list.
            candidates.emplace_back(g.get(), code);
        } else if (auto* arrow = dynamic_cast<CArrowTool*>(g.get()); arrow && arrow->label && arrow->label->HitTest(x, y)) {
            candidates.emplace_back(arrow->label.get(), kHitLabel);
        }
        g->SetHighlighted(false, true);
    }
    for (auto& g : graphics->annotations) {
        g->SetTransformFrom(*image);
        if (g->HitTest(x, y)) candidates.emplace_back(g.get(), kHitBody);
        g->SetHighlighted(false, true);
    }
    if (candidates.empty()) return nullptr;
    // The smallest value wins; on equal values the later one.
    auto best = candidates.front();
    for (std::size_t i = 1; i < candidates.size(); ++i)
        if (candidates[i].first->IsNotGreater(best.first)) best = candidates[i];
    InteractiveGraphic* g = best.first;
    if (g->canHighlight) {
        g->SetHighlighted(true, true);
        auto toEnd = [](std::vector<std::unique_ptr<InteractiveGraphic>>& list, const InteractiveGraphic* item) {
            auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == item; });
            // The chosen graphic moves to the end of its list and the others keep their order, so
            // [A, B, C] with A chosen becomes [B, C, A]. As the later of two equal candidates
            // wins, the same graphic is found again at the next motion and the highlight does not
            // jump between equals in the same list.
            if (it != list.end()) std::rotate(it, it + 1, list.end());
        };
        auto* text = dynamic_cast<CImageAnnotation*>(g);
        toEnd(text ? graphics->annotations : graphics->measurements, g);
        // For an arrow's text the first search finds nothing, as the text is in no list, so the
        // arrow that owns it is moved instead.
        if (text && text->ownerArrow) toEnd(graphics->measurements, text->ownerArrow);
    }
    if (part) *part = best.second;
    return g;
}

void GraphicInput::SelectGraphicAt(int x, int y, bool redraw, bool allowCreate) {
    int part = 0;
    InteractiveGraphic* g = HitTestGraphics(x, y, &part);
    hoverGraphic = g && g->highlighted ? g : nullptr;
    // This must come before the assignments below, since it sets activeGraphic to null and
    // dragMode to 0. hoverGraphic is left untouched by it.
    DeselectAllGraphics(false);
    if (auto* m = dynamic_cast<CMeasureTool*>(g)) {
        activeGraphic = m;
        m->SetSelected(true, true);
        dragMode = part;
        // The statistics are hidden while the ellipse may be moved or resized; FinishGraphic turns
        // them on again and marks the label as outdated.
        if (auto* e = dynamic_cast<CEllipseTool*>(m); e && (part == kHitHandle || part == kHitBody)) e->showStatistics = 0;
    } else {
        activeGraphic = nullptr;
        const RECT& area = view_.ImageRect(view_.GetCurrentTileRow(), view_.GetCurrentTileColumn());
        dragMode = allowCreate && Contains(area, x, y) ? kHitOutside : 0;
    }
    if (redraw) Paint();
}

void GraphicInput::HoverAt(int x, int y, bool redraw) {
    InteractiveGraphic* g = HitTestGraphics(x, y);
    // A repaint is needed only if the graphic differs from the last one, or if it is the same but
    // no longer highlighted. Moving within one graphic therefore does not paint at each event.
    const bool changed = !(g == hoverGraphic && (!g || g->highlighted));
    hoverGraphic = g && g->highlighted ? g : nullptr;
    if (redraw && changed) Paint();
}

void GraphicInput::ClearHover(bool redraw) {
    ImageGraphics* graphics = FindGraphics(CurrentAttributes());
    if (!graphics) return;
    bool any = false;
    graphics->ForEach([&](InteractiveGraphic* g) {
        any = any || g->highlighted;
        g->SetHighlighted(false, true);
    });
    // With nothing highlighted the method stops here, which saves a repaint for each motion event
    // with a button held.
    if (!any) return;
    hoverGraphic = nullptr;
    if (redraw) Paint();
}

void GraphicInput::DeselectAllGraphics(bool redraw) {
    bool any = false;
    if (ImageGraphics* graphics = FindGraphics(CurrentAttributes()))
        for (auto& g : graphics->measurements) {
            any = any || g->selected;
            g->SetSelected(false, true);
        }
    // These are cleared even if nothing was selected. A graphic still held in newGraphic_ is not
    // in the list and would otherwise remain active.
    activeGraphic = nullptr;
    dragMode = 0;
    if (redraw && any) Paint();
}

CMeasureTool* GraphicInput::StartGraphic(int x, int y, int kind) {
    CImage* image = CurrentImage();
    if (!image || !CurrentAttributes()) return nullptr;
    // Clears activeGraphic before newGraphic_ is replaced below. An unfinished graphic held there
    // is destroyed by the assignment, and activeGraphic would be left pointing at it.
    DeselectAllGraphics(false);
    switch (kind) {
    case kKindLine: newGraphic_ = std::make_unique<CLineTool>(this); break;
    case kKindEllipse: newGraphic_ = std::make_unique<CEllipseTool>(this); break;
    case kKindArrow: newGraphic_ = std::make_unique<CArrowTool>(this); break;
    case kKindMPRLine: newGraphic_ = std::make_unique<CMPRTool>(this); break;
    default: return nullptr;
    }
    newGraphic_->SetStyle(2, 0, 1, kColourSelected, kColourLabel, 10);
    newGraphic_->SetTransformFrom(*image);
    newGraphic_->BeginAt({x, y}, true);
    newGraphic_->SetSelected(true, false);
    activeGraphic = newGraphic_.get();
    // Drawing a new graphic means dragging its end point, which is what DragActiveGraphic does in
    // this mode. The graphic is not yet in the image's lists and HitTestGraphics does not find it
    // until FinishGraphic.
    dragMode = kHitOutside;
    return activeGraphic;
}

void GraphicInput::DragActiveGraphic(int x, int y) {
    if (!activeGraphic || !view_.GetSeriesSettings()) return;
    // The coordinates are screen positions, so the graphic needs the current image's transform
    // before they can be applied to it.
    if (CImage* image = CurrentImage()) activeGraphic->SetTransformFrom(*image);
    switch (dragMode) {
    case kHitOutside:
        // The new position comes with lastPoint, the position before this event; OnMouseMove moves
        // lastPoint on only after this method has returned. Changes of shape clear labelValid,
        // while moving the body or the label leaves it alone.
        activeGraphic->SetEndPoint({x, y}, lastPoint.x, lastPoint.y, true);
        activeGraphic->labelValid = 0;
        break;
    case kHitBody: activeGraphic->MoveBy({x, y}, lastPoint.x, lastPoint.y, false); break;
    case kHitHandle:
        activeGraphic->MoveHandle({x, y}, lastPoint.x, lastPoint.y);
        activeGraphic->labelValid = 0;
        break;
    case kHitLabel:
        activeGraphic->labelMoved = 1;
        activeGraphic->MoveLabelAndRedraw(x, y, lastPoint.x, lastPoint.y);
        break;
    default: break;
    }
    Paint();
}

void GraphicInput::DragAnnotation(int x, int y) {
    if (!pickedAnnotation) return;
    pickedAnnotation->MoveBy(x, y, lastPoint.x, lastPoint.y, false, true);
    Paint();
}

void GraphicInput::FinishGraphic(int x, int y) {
    CMeasureTool* g = activeGraphic;
    if (!g) return;
    CImageAttributes* attributes = CurrentAttributes();
    // True only for a graphic being drawn; one picked from the image is already in its list. A
    // left release can come here twice, from OnButtonUp and again from ToolButtonUp, and the
    // second time newGraphic_ is empty, so the graphic is not added twice.
    if (newGraphic_.get() == g) {
        // A click without a drag leaves no graphic behind, nor does a region without a pixel.
        auto* region = dynamic_cast<CEllipseTool*>(g);
        if (g->GetValue() < 1 || !attributes || (region && region->IsEmptyRegion())) {
            newGraphic_.reset();
            activeGraphic = nullptr;
            dragMode = 0;
            Paint();
            return;
        }
        if (g->GetKind() == kKindMPRLine) {
            // The line joins the images it cuts once its series is made.
            std::unique_ptr<CMPRTool> line(static_cast<CMPRTool*>(newGraphic_.release()));
            activeGraphic = nullptr;
            dragMode = 0;
            CreateMPRSeries(view_, std::move(line));
            Paint();
            return;
        }
        // Ownership passes to the image here. The raw pointer g is still used below, as moving the
        // unique_ptr does not move the graphic itself.
        GraphicsOf(*attributes).Add(std::move(newGraphic_));
    }
    if (auto* e = dynamic_cast<CEllipseTool*>(g)) {
        e->showStatistics = 1;
        e->labelValid = 0;
    }
    dragMode = 0;
    if (auto* arrow = dynamic_cast<CArrowTool*>(g); arrow && !arrow->label) {
        // An arrow finished without a text gets one at its end, one pixel further right and down.
        // With the end at (200, 150) on the screen, the text is placed at (201, 151).
        const POINT at = arrow->ImageToScreen(arrow->end.x, arrow->end.y);
        PlaceTextAnnotation(at.x + 1, at.y + 1, arrow);
    }
    static_cast<void>(x), static_cast<void>(y);
    Paint();
}

bool GraphicInput::CreateDefaultMPRLines(bool oblique) {
    if (!CurrentImage()) return false;
    RECT r = view_.ImageRect(view_.GetCurrentTileRow(), view_.GetCurrentTileColumn());
    r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    // Draws one line the way the mouse would: start it, pull its end point, then hand it over to
    // CreateMPRSeries. FinishGraphic is not used, so its test for lines that are too short does
    // not apply.
    auto lay = [&](POINT from, POINT to) {
        downPoint = lastPoint = from;
        if (!StartGraphic(from.x, from.y, kKindMPRLine) || !newGraphic_) return false;
        newGraphic_->SetEndPoint(to, from.x, from.y, true);
        std::unique_ptr<CMPRTool> line(static_cast<CMPRTool*>(newGraphic_.release()));
        activeGraphic = nullptr;
        dragMode = 0;
        return CreateMPRSeries(view_, std::move(line));
    };
    // For an image rectangle from (0, 0) to (512, 512) the inset gives 1 to 511 and the middle is
    // 256. The lines then run from (256, 1) to (256, 511), from (1, 256) to (511, 256), and, if
    // oblique, from (1, 1) to (511, 511).
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    if (!lay({x, r.top}, {x, r.bottom})) return false;
    // The upright line alone decides the result. The diagonal is tried only if the level line
    // worked, and a failure of either still returns true.
    if (lay({r.left, y}, {r.right, y}) && oblique) lay({r.left, r.top}, {r.right, r.bottom});
    Paint();
    return true;
}

CImageAnnotation* GraphicInput::PlaceTextAnnotation(int x, int y, CArrowTool* owner) {
    CImage* image = CurrentImage();
    if (!image || !CurrentAttributes()) return nullptr;
    auto text = std::make_unique<CImageAnnotation>(this);
    text->SetTransformFrom(*image);
    text->position = text->ScreenToImage(x, y);
    text->ownerArrow = owner;
    CImageAnnotation* raw = text.get();
    if (owner) {
        // A text has one owner: its arrow, if there is one, and otherwise the image's annotations
        // list. The raw pointer was taken before, as text is empty after the move.
        owner->label = std::move(text);
    } else {
        GraphicsOf(*CurrentAttributes()).Add(std::move(text));
    }
    // Has to be set before EditText, because a commit made during that call sets it back to 1
    // through CommitText.
    annotationClickArmed = 0;
    if (pointer_) pointer_->EditText(raw, {x, y});
    return raw;
}

// Compares addresses and never looks into the annotation, so it can be asked about a text that has
// been deleted meanwhile. Both places where a text can live are searched: the annotations lists
// and the labels of arrows, on all images of the view.
bool GraphicInput::Owns(const CImageAnnotation* annotation) const {
    for (int i = 0; i < view_.GetImageCount(); ++i) {
        ImageGraphics* graphics = FindGraphics(const_cast<SeriesView&>(view_).GetImageAttributes(i));
        if (!graphics) continue;
        for (auto& a : graphics->annotations)
            if (a.get() == annotation) return true;
        for (auto& m : graphics->measurements)
            if (auto* arrow = dynamic_cast<CArrowTool*>(m.get()); arrow && arrow->label.get() == annotation) return true;
    }
    return false;
}

// Call this before a graphic is destroyed. It drops the plain pointers held here and in the shared
// menu, which would otherwise be followed at the next motion, release or menu command.
void GraphicInput::Forget(const InteractiveGraphic* g) {
    if (activeGraphic == g) activeGraphic = nullptr, dragMode = 0;
    if (hoverGraphic == g) hoverGraphic = nullptr;
    if (pickedAnnotation == g) pickedAnnotation = nullptr;
    if (SharedGraphicMenu().graphic == g) SharedGraphicMenu().graphic = nullptr;
}

bool GraphicInput::CommitText(CImageAnnotation* annotation, const std::string& typed, SIZE box) {
    // The text may have been deleted while its editor was open. Owns has to confirm it before the
    // first access to its members.
    if (!annotation || !Owns(annotation)) return false;
    const auto first = typed.find_first_not_of(" \t\r\n");
    // Blanks, tabs and line breaks are cut at both ends, so "  node 3 " becomes "node 3". Input of
    // nothing but such characters gives an empty text, which for a linkable annotation means
    // deletion.
    const std::string text = first == std::string::npos ? std::string()
                                                        : typed.substr(first, typed.find_last_not_of(" \t\r\n") - first + 1);
    annotation->boxSize = box;
    annotation->text = text;
    annotationClickArmed = 1;
    if (!annotation->canLink) {
        Paint();
        return true;
    }
    // Group and kind are read before the loop, because with an empty text the loop can destroy the
    // annotation itself.
    const std::uint32_t group = annotation->ownerArrow ? annotation->ownerArrow->groupId : annotation->groupId;
    const bool arrowText = annotation->ownerArrow != nullptr;
    for (int i = 0; i < view_.GetImageCount(); ++i) {
        ImageGraphics* graphics = FindGraphics(view_.GetImageAttributes(i));
        if (!graphics) continue;
        if (arrowText) {
            for (auto& m : graphics->measurements) {
                auto* arrow = dynamic_cast<CArrowTool*>(m.get());
                if (!arrow || arrow->groupId != group || !arrow->label) continue;
                // An emptied arrow text is removed with its copies, but the arrows stay and are
                // left without a label.
                if (text.empty()) {
                    Forget(arrow->label.get());
                    arrow->label.reset();
                } else {
                    arrow->label->text = text;
                }
            }
        } else {
            std::erase_if(graphics->annotations, [&](const auto& a) {
                if (a->groupId != group) return false;
                if (!text.empty()) {
                    static_cast<CImageAnnotation*>(a.get())->text = text;
                    return false;
                }
                // The predicate runs while the text still exists, so the pointers to it are
                // dropped just before erase_if destroys it.
                Forget(a.get());
                return true;
            });
        }
    }
    Paint();
    return true;
}

bool GraphicInput::DeleteSelectedGraphics(bool* noPrompt, bool mprLinesOnly, bool noRepaint, bool* cancelled) {
    bool removed = false;
    if (cancelled) *cancelled = false;
    int answer = kAnswerNo;  // remembered across the lines of one removal
    for (int i = 0; i < view_.GetImageCount(); ++i) {
        ImageGraphics* graphics = FindGraphics(view_.GetImageAttributes(i));
        if (!graphics) continue;
        if (CCompositeGraphicTool* hook = graphics->GetDrawHook(); hook && hook->selected) {
            graphics->SetDrawHook(nullptr);
            removed = true;
        }
        // The index moves on only when a graphic stays. After a removal the next one has slid into
        // position k, and advancing would skip it.
        for (std::size_t k = 0; k < graphics->measurements.size();) {
            InteractiveGraphic* g = graphics->measurements[k].get();
            if (!g->selected) {
                ++k;
                continue;
            }
            if (g->GetKind() == kKindMPRLine && static_cast<CMPRTool*>(g)->mprSeries) {
                const int result = RemoveMPRLine(view_, *static_cast<CMPRTool*>(g), noPrompt, answer);
                // A negative result means the user cancelled and is reported through cancelled,
                // while 0 also ends the removal but is not reported as a cancel. From here on g
                // must not be used if the line was removed.
                if (result < 0) {
                    if (cancelled) *cancelled = true;
                    return false;
                }
                if (result == 0) return false;
                removed = true;
                // The line left this list too; the graphics of this image may have gone with it.
                graphics = FindGraphics(view_.GetImageAttributes(i));
                if (!graphics) break;
                continue;
            }
            if (mprLinesOnly) {
                ++k;
                continue;
            }
            Forget(g);
            // An arrow's text is destroyed together with the arrow, and it can be hovered or
            // picked by itself, so it is dropped as well.
            if (auto* arrow = dynamic_cast<CArrowTool*>(g); arrow && arrow->label) Forget(arrow->label.get());
            if (g->GetKind() == kKindMPRLine) {
                DeleteMPRLine(view_, static_cast<CMPRTool*>(g));
            } else {
                graphics->measurements.erase(graphics->measurements.begin() + static_cast<std::ptrdiff_t>(k));
            }
            removed = true;
        }
    }
    if (!noRepaint && removed) view_.Rerender();
    return removed;
}

bool GraphicInput::DeleteAllMeasurements(bool* noPrompt, bool mprLinesOnly, bool noRepaint, bool* cancelled) {
    bool any = false;
    for (int i = 0; i < view_.GetImageCount(); ++i)
        if (ImageGraphics* graphics = FindGraphics(view_.GetImageAttributes(i)))
            for (auto& g : graphics->measurements) {
                any = true;
                // The selection is overwritten to tell DeleteSelectedGraphics what to remove. With
                // mprLinesOnly, other measurements are deselected here, so an earlier selection
                // does not survive the call.
                g->SetSelected(!mprLinesOnly || g->GetKind() == kKindMPRLine, true);
            }
    // An image set without measurements counts as success, since there was nothing that could fail
    // to go.
    return DeleteSelectedGraphics(noPrompt, mprLinesOnly, noRepaint, cancelled) || !any;
}

bool GraphicInput::DeleteAllGraphics(bool* noPrompt, bool mprLinesOnly, bool noRepaint, bool* cancelled) {
    for (int i = 0; i < view_.GetImageCount(); ++i)
        if (ImageGraphics* graphics = FindGraphics(view_.GetImageAttributes(i))) {
            graphics->SetDrawHook(nullptr);
            // Texts of their own go in every case, even with mprLinesOnly. The texts of arrows are
            // not in this list and go with their arrows.
            for (auto& a : graphics->annotations) Forget(a.get());
            graphics->annotations.clear();
        }
    // Rendering is held back here, so that the view is rendered once below and not twice.
    const bool result = DeleteAllMeasurements(noPrompt, mprLinesOnly, true, cancelled);
    if (!noRepaint) view_.Rerender();
    return result;
}

void GraphicInput::HoverAtCursor(bool redraw) {
    if (!pointer_ || !HasSeries()) return;
    const POINT p = pointer_->CursorPosition();
    HoverAt(p.x, p.y, redraw);
}

int GraphicInput::CountGroup(std::uint32_t groupId) const {
    int n = 0;
    for (int i = 0; i < view_.GetImageCount(); ++i)
        if (ImageGraphics* g = FindGraphics(const_cast<SeriesView&>(view_).GetImageAttributes(i)))
            g->ForEach([&](InteractiveGraphic* item) { n += item->groupId == groupId; });
    return n;
}

bool GraphicInput::ShowGraphicMenu(int x, int y) {
    if (!view_.GetSeries()) return false;
    InteractiveGraphic* g = HitTestGraphics(x, y);
    if (!g) return false;
    ClearHover(false);
    DeselectAllGraphics(false);
    // The text of an arrow stands for the whole arrow, so a right click on either opens the menu
    // for the arrow.
    if (auto* text = dynamic_cast<CImageAnnotation*>(g); text && text->ownerArrow) g = text->ownerArrow;
    g->SetSelected(true, true);
    Paint();
    lastMenuCommand = g->ShowMenu(x, y, static_cast<unsigned>(view_.GetImageCount()),
                                  static_cast<unsigned>(CountGroup(g->groupId)));
    if (lastMenuCommand) OnGraphicCommand(lastMenuCommand);
    // True means that a graphic was there, even if its menu was closed without a choice.
    // OnButtonUp then does not open the view menu on top of that.
    return true;
}

void GraphicInput::SyncLinkedCopies(InteractiveGraphic* g, bool all) {
    if (!g || !g->canLink) return;
    // The arrow carries the group, so a moved arrow text brings all arrows of the group into line
    // and not just the texts.
    if (auto* text = dynamic_cast<CImageAnnotation*>(g); text && text->ownerArrow) g = text->ownerArrow;
    for (int i = 0; i < view_.GetImageCount(); ++i) {
        ImageGraphics* graphics = FindGraphics(view_.GetImageAttributes(i));
        if (!graphics) continue;
        for (auto* list : {&graphics->annotations, &graphics->measurements})
            for (auto& item : *list) {
                if (item->groupId != g->groupId) continue;
                // With all set, every member of the group takes over the state of g. Otherwise the
                // link marks of the whole group are cleared, and each copy can be moved for
                // itself.
                if (all) item->SyncFrom(g, true);
                else item->ClearLinked();
            }
    }
    Paint();
}

void GraphicInput::OnGraphicCommand(int command, bool reportCopyFailures) {
    InteractiveGraphic* g = SharedGraphicMenu().graphic;
    CImageAttributes* attributes = CurrentAttributes();
    CImage* image = CurrentImage();
    if (!g || !view_.GetSeriesSettings() || !attributes || !image) return;
    switch (command) {
    case kMenuMove: SyncLinkedCopies(g, false); break;
    case kMenuMoveAll: SyncLinkedCopies(g, true); break;
    case kMenuCopy: {
        if (!g->copyable) break;
        std::unique_ptr<InteractiveGraphic> copy = g->CreateCopy(false, false);
        if (!copy) break;
        copy->SetTransformFrom(*image);
        InteractiveGraphic* added = GraphicsOf(*attributes).Add(std::move(copy));
        DeselectAllGraphics(false);
        added->SetSelected(true, true);
        // The copy is shifted by three handle sizes so that it does not cover the original. With a
        // handle size of 4 it is nudged by 12.
        added->Nudge(3 * InteractiveGraphic::GetHandleSize());
        Paint();
        break;
    }
    case kMenuCopyAll: {
        if (!g->canLink) break;
        // More than one member means that the group already has copies on other images, so another
        // round would double them.
        if (CountGroup(g->groupId) > 1) {
            Message(424, 0);
            break;
        }
        if (view_.GetImageCount() < 2) break;
        g->SyncFrom(g, true);
        const int current = view_.GetCurrentImageIndex();
        int copies = 0;
        for (int i = 0; i < view_.GetImageCount(); ++i) {
            CImage* other = view_.GetImage(i);
            CImageAttributes* a = view_.GetImageAttributes(i);
            if (i == current || !other || !a) continue;
            // Same plane kind, series, echo and size only.
            if (other->patientOrientation != image->patientOrientation || other->seriesInstanceUID != image->seriesInstanceUID ||
                other->echoNumber != image->echoNumber || other->rows != image->rows || other->columns != image->columns)
                continue;
            std::unique_ptr<InteractiveGraphic> copy = g->CreateCopy(true, false);
            if (!copy) continue;
            copy->SetTransformFrom(*image);
            GraphicsOf(*a).Add(std::move(copy));
            ++copies;
        }
        if (!copies && reportCopyFailures) Message(425, 0x40);
        Paint();
        break;
    }
    case kMenuDelete:
    case kMenuDeleteAll: {
        // The group is saved first, because the graphic may be gone when the rest of the group is
        // counted below.
        const std::uint32_t group = g->groupId;
        InteractiveGraphic* target = g;
        if (auto* text = dynamic_cast<CImageAnnotation*>(g); text && text->ownerArrow) target = text->ownerArrow;
        auto forget = [&](const InteractiveGraphic* item) {
            if (activeGraphic == item) activeGraphic = nullptr, dragMode = 0;
            if (hoverGraphic == item) hoverGraphic = nullptr;
            if (pickedAnnotation == item) pickedAnnotation = nullptr;
        };
        if (target->GetKind() == kKindMPRLine) {
            // An MPR line goes with its series, offered for storing.
            auto* line = static_cast<CMPRTool*>(target);
            // Cleared before the line is removed, as the menu would otherwise keep a pointer to a
            // destroyed graphic.
            SharedGraphicMenu().graphic = nullptr;
            if (line->mprSeries) {
                int answer = kAnswerNo;
                bool noPrompt = false;
                RemoveMPRLine(view_, *line, &noPrompt, answer);
            } else {
                DeleteMPRLine(view_, line);
            }
            Paint();
            break;
        }
        if (command == kMenuDelete) {
            // activeGraphic, hoverGraphic and pickedAnnotation are cleared before the graphic
            // leaves its list. The shared menu's pointer is cleared after both branches.
            forget(target);
            GraphicsOf(*attributes).Take(target);
        } else {
            for (int i = 0; i < view_.GetImageCount(); ++i)
                if (ImageGraphics* graphics = FindGraphics(view_.GetImageAttributes(i)))
                    for (auto* list : {&graphics->annotations, &graphics->measurements})
                        std::erase_if(*list, [&](const auto& item) {
                            if (item->groupId != group) return false;
                            forget(item.get());
                            return true;
                        });
        }
        SharedGraphicMenu().graphic = nullptr;
        // A single copy left is linked to nothing.
        if (CountGroup(group) == 1)
            for (int i = 0; i < view_.GetImageCount(); ++i)
                if (ImageGraphics* graphics = FindGraphics(view_.GetImageAttributes(i)))
                    graphics->ForEach([&](InteractiveGraphic* item) {
                        if (item->groupId == group) item->ClearLinked();
                    });
        Paint();
        break;
    }
    default: break;
    }
}

void GraphicInput::UpdateMagnifier(int x, int y) {
    CImage* image = CurrentImage();
    if (!magnifier || !image) return;
    // The content is updated before the window moves, so the magnifier does not show the old
    // section at the new place.
    magnifier->Update(image, view_.GetSeriesSettings(), x, y, view_.GetCurrentTileRow(), view_.GetCurrentTileColumn(),
                      CurrentAttributes());
    magnifier->MoveTo(x, y);
}

}  // namespace korvia::viewer::view
