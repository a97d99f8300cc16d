/*
 * Looks at messages ahead of normal dispatch and lets keys work the toolbar's mouse tools. A key
 * bound to a tool becomes a short simulated drag, a window/level change or an image step, while
 * messages not used here go on to the volume, labelling, template or platform handling.
 * PreTranslate is the way in and OnKeyUp closes what a key press began, namely the Ctrl state and
 * the window/level drag.
 */
#include "korvia/viewer/view/ViewKeyboard.h"

#include "korvia/viewer/ui/ToolBarManager.h"

namespace korvia::viewer::view {

// The result serves as the button state of a simulated drag, so that the tool sees its own mouse
// button held.
unsigned MouseFlagsOfToolType(int type) {
    switch (type) {
    case kToolLeft: return MK_LBUTTON;
    case kToolMiddle: return MK_MBUTTON;
    case kToolRight: return MK_RBUTTON;
    case kToolExtra1: return MK_XBUTTON1;
    case kToolExtra2: return MK_XBUTTON2;
    default: return 0;
    }
}

namespace {

// The item's button on its bar is shown and enabled; an item of a manager without a bar answers
// for itself.
bool IsAvailable(const ui::CToolBarManager& manager, const ui::CToolBarItem& item) {
    if (ui::ToolBar* bar = manager.Bar()) {
        const ui::ToolButton* button = bar->ButtonOf(item.commandId);
        return button && !button->hidden && button->enabled;
    }
    return item.enabled && !item.hidden;
}

}  // namespace

ViewKeyboard::ViewKeyboard(SeriesView& view, GraphicInput& input, KeyboardHost* host)
    : view_(view), input_(input), host_(host) {}

bool ViewKeyboard::PreTranslate(const ViewMessage& m) {
    // The methods called from here use host_ without testing it, so this check has to stay first.
    if (!host_) return false;
    if (!host_->ShowsRenderedVolume() && !host_->HasFocus() && !host_->IsMagnifierBoundHere()) return false;
    CheckDisplayDepth();
    switch (m.kind) {
    case ViewMessage::kKeyDown: return KeyDown(m);
    case ViewMessage::kXButtonDown:
    case ViewMessage::kXButtonUp: {
        // The message map has no entry for the extra buttons: they reach their handlers here.
        const int type = m.xButton == 2 ? kToolExtra2 : kToolExtra1;
        if (m.kind == ViewMessage::kXButtonDown) input_.OnButtonDown(type, m.flags, m.point.x, m.point.y);
        else input_.OnButtonUp(type, m.flags, m.point.x, m.point.y);
        return HandOver(m);
    }
    default: return HandOver(m);
    }
}

// On palette displays, a change between 8-bit and deeper monitors makes the back buffer useless.
// It is freed before the redraw so that the image is not painted from the old one.
void ViewKeyboard::CheckDisplayDepth() {
    if (!ViewEnv().paletteDisplay) return;
    const bool now = host_->IsMonitor8Bit();
    if (now == display8Bit_) return;
    display8Bit_ = now;
    view_.GetBackBuffer().Free();
    view_.MarkDirty();
    view_.UpdateView();
}

bool ViewKeyboard::KeyDown(const ViewMessage& m) {
    // Without settings, image attributes and a current image there is nothing for a tool to act
    // on, so the key goes straight to the platform.
    if (!view_.GetSeriesSettings() || !view_.GetImageAttributes(view_.GetCurrentImageIndex()) || !view_.GetCurrentImage())
        return host_->PlatformPreTranslate(m);
    const int key = m.key;
    if (key == kKeyControl) ctrlDown_ = true;
    // Ctrl combinations, Delete and the function keys belong to the frame's accelerators and
    // window/level presets.
    if (ctrlDown_ || key == kKeyDelete || (key >= kKeyF2 && key <= kKeyF12)) return host_->PlatformPreTranslate(m);
    auto* manager = dynamic_cast<ui::CToolBarManager*>(host_->ToolBars());
    if (!manager) return host_->PlatformPreTranslate(m);
    // Must come before IsAvailable, which reads the hidden and enabled flags.
    host_->UpdateToolBarStates();
    ui::CToolBarItem* item = manager->FindItemByMouseMoveKey(key);
    if (!item) return HandOver(m);
    const bool available = IsAvailable(*manager, *item);
    // Tested before availability because stack keys scroll even when the tool's button is hidden
    // or disabled.
    if (item->commandId == ids::kStackTool) return StackScrollKey(*item, key, available);
    if (!available) return HandOver(m);

    host_->ExecuteCommand(item->commandId);
    int dx = 0, dy = 0;
    // At most one direction is set. A key whose direction is switched off leaves both at 0, giving
    // a drag of no length.
    if (item->moveLeftEnabled && key == item->keyLeft) dx = -1;
    else if (item->moveRightEnabled && key == item->keyRight) dx = 1;
    else if (item->moveUpEnabled && key == item->keyUp) dy = -1;
    else if (item->moveDownEnabled && key == item->keyDown) dy = 1;
    const int tool = item->commandId;
    // Window/level takes the step directly, without a simulated drag; OnKeyUp ends the change when
    // the arrow key is released.
    if (tool == ids::kWindowLevelTool) {
        view_.ChangeWindowLevel(dx, dy, true);
        return true;
    }
    const unsigned flags = MouseFlagsOfToolType(item->type);
    const int x = m.point.x, y = m.point.y;
    // Plays press, move and release at the message's point, in the order a real drag has. The left
    // key gives dx = -1, so the move is kKeyDragLength to the left and 0 down.
    input_.lastPoint = {x, y};
    input_.ToolButtonDown(tool, flags, x, y, true);
    input_.ToolMouseMove(flags, x, y, kKeyDragLength * dx, kKeyDragLength * dy, true);
    input_.cursor = kCursorArrow;
    input_.ToolButtonUp(tool, flags, x, y);
    // Zoom and pan leave the pointer where it was; a drawn graphic takes the pointer along.
    if (tool != ids::kZoomTool && tool != ids::kPanTool) host_->MovePointerBy(kKeyDragLength * dx, kKeyDragLength * dy);
    return true;
}

// Steps one view per key press. Going forward, the first selected view that can still move is
// taken; going back, the last one. With two selected views, the first runs to its end before the
// second starts, and the way back undoes this in reverse.
bool ViewKeyboard::StackScrollKey(const ui::CToolBarItem& item, int key, bool available) {
    if (available && !host_->HasSpineLabelInterface()) host_->ExecuteCommand(ids::kStackTool);
    int direction = 0;
    if (item.moveUpEnabled && key == item.keyUp) direction = -1;
    else if (item.moveDownEnabled && key == item.keyDown) direction = 1;
    ViewWindow* window = view_.GetSeriesWindow();
    std::vector<SeriesView*> views;
    if (window)
        for (int i = 0; i < window->GetViewCount(); ++i) views.push_back(window->GetView(i));
    else
        views.push_back(&view_);
    auto canStep = [direction](SeriesView* v) {
        if (!v || !v->IsSelected() || v->IsVolumeMode()) return false;
        // A view stops once its last image is on a tile. With 12 images on 4 tiles, index 7 may
        // step since 11 < 12, but index 8 may not since 12 < 12 fails.
        return direction > 0 ? v->GetCurrentImageIndex() + v->GetTileCount() < v->GetImageCount()
                             : v->GetCurrentImageIndex() > 0;
    };
    SeriesView* target = nullptr;
    if (direction > 0) {
        for (auto it = views.begin(); it != views.end() && !target; ++it)
            if (canStep(*it)) target = *it;
    } else if (direction < 0) {
        for (auto it = views.rbegin(); it != views.rend() && !target; ++it)
            if (canStep(*it)) target = *it;
    }
    if (target) {
        target->StepImages(direction, true);
        target->EndStackScroll();
    }
    // Handled also when no view moved: the key never reaches an accelerator.
    return true;
}

// The first interested party gets the message and the later ones never see it, so the order of
// these tests is the priority.
bool ViewKeyboard::HandOver(const ViewMessage& m) {
    if (view_.IsVolumeMode() && host_->HasVolumeInterface()) return host_->VolumePreTranslate(m);
    if (host_->IsLabelling()) return host_->LabellingPreTranslate(m);
    if (host_->HasTemplateHelper()) return host_->TemplateHandleMessage(m);
    return host_->PlatformPreTranslate(m);
}

void ViewKeyboard::OnKeyUp(int key) {
    // Cleared before the image check, so that releasing Ctrl counts even with no image shown;
    // otherwise KeyDown would keep sending keys to the platform.
    if (key == kKeyControl) ctrlDown_ = false;
    if (key >= kKeyLeft && key <= kKeyDown && view_.GetTileImage(view_.GetCurrentTileRow(), view_.GetCurrentTileColumn()))
        view_.EndWindowLevelDrag();
}

bool ViewKeyboard::DeleteSelected() { return input_.DeleteSelectedGraphics(false, false); }

}  // namespace korvia::viewer::view
