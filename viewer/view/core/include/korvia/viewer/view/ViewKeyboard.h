// Every message for a series view passes the view's pre-translation before it is dispatched:
// the mouse-move keys of the toolbar (a key stands for a short drag of its tool, or a page of
// the stack-scroll tool), the two extra mouse buttons, and the hand-over to whatever takes the
// view over for a while (a volume display, spine labelling, template placement). Everything
// else goes on to the frame's accelerators. Headless; user-interface thread only.
#pragma once

#include "korvia/viewer/view/GraphicInput.h"

namespace korvia::viewer::contracts {
class ToolBarManager;
}

namespace korvia::viewer::ui {
class CToolBarItem;
}

namespace korvia::viewer::view {

// Virtual-key codes the view singles out.
inline constexpr int kKeyControl = 0x11, kKeyDelete = 0x2E, kKeyF2 = 0x71, kKeyF12 = 0x7B;
inline constexpr int kKeyLeft = 0x25, kKeyUp = 0x26, kKeyRight = 0x27, kKeyDown = 0x28;
// A mouse-move key drags its tool this far.
inline constexpr int kKeyDragLength = 5;

// One message as the view sees it.
struct ViewMessage {
    enum Kind { kOther = 0, kKeyDown, kKeyUp, kXButtonDown, kXButtonUp, kMouse };
    Kind kind = kOther;
    int key = 0;         // virtual-key code of a key message
    int xButton = 0;     // 1 or 2: which extra button
    unsigned flags = 0;  // key-state flags of a mouse message
    POINT point{};       // client point; for keys, where the pointer is
};

// What the pre-translation asks of the frame and of the components that take the view over.
// Every optional hook answers "not there".
class KeyboardHost {
public:
    virtual ~KeyboardHost() = default;
    virtual bool HasFocus() const = 0;
    // The main frame's magnifier is shown and bound to this view.
    virtual bool IsMagnifierBoundHere() const { return false; }
    // The view shows a volume through a 3-D renderer.
    virtual bool ShowsRenderedVolume() const { return false; }
    // The view's monitor runs at 8 bits a pixel.
    virtual bool IsMonitor8Bit() const { return false; }
    virtual contracts::ToolBarManager* ToolBars() const = 0;
    // The toolbar takes its button states from the frame before a key is looked up.
    virtual void UpdateToolBarStates() {}
    // The main frame runs a command (a tool command makes the tool active).
    virtual void ExecuteCommand(int command) = 0;
    // The frame's own pre-translation (its accelerators); true: handled.
    virtual bool PlatformPreTranslate(const ViewMessage&) { return false; }
    // Moves the mouse pointer on the screen.
    virtual void MovePointerBy(int /*dx*/, int /*dy*/) {}
    // The components that take the view over.
    virtual bool HasVolumeInterface() const { return false; }
    virtual bool VolumePreTranslate(const ViewMessage&) { return false; }
    virtual bool HasSpineLabelInterface() const { return false; }
    virtual bool IsLabelling() const { return false; }
    virtual bool LabellingPreTranslate(const ViewMessage&) { return false; }
    virtual bool HasTemplateHelper() const { return false; }
    virtual bool TemplateHandleMessage(const ViewMessage&) { return false; }
};

// The mouse-message flags of a toolbar item's TYPE; 0 for a type that is not a mouse button.
unsigned MouseFlagsOfToolType(int type);

class ViewKeyboard {
public:
    ViewKeyboard(SeriesView& view, GraphicInput& input, KeyboardHost* host);

    // True: handled here, not to be dispatched.
    bool PreTranslate(const ViewMessage& message);
    // The view's own key-up handler: Ctrl released, or an arrow key ending a window/level drag.
    void OnKeyUp(int key);
    // The Delete key's part in this view: its selected graphics go (on every image of the
    // series). True when anything was removed.
    bool DeleteSelected();

    bool IsCtrlDown() const { return ctrlDown_; }

private:
    bool KeyDown(const ViewMessage& message);
    bool StackScrollKey(const ui::CToolBarItem& item, int key, bool available);
    bool HandOver(const ViewMessage& message);
    void CheckDisplayDepth();

    SeriesView& view_;
    GraphicInput& input_;
    KeyboardHost* host_;
    bool ctrlDown_ = false;
    bool display8Bit_ = false;
};

}  // namespace korvia::viewer::view
