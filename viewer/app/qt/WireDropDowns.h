// The main toolbar's drop-down lists and the menu bar's window/level submenu, made as they open
// (FrameDropDowns) and shown as Qt menus whose entries send their commands to the frame.
#pragma once

#include "FrameDropDowns.h"

class QMenu;

namespace korvia::viewer::ui {
class CToolBarView;
}

namespace korvia::viewer::app {

class FrameServices;

// The frame's state the lists are made from: the selected views of the active, non-blank series
// window and the user's profile.
DropDownContext FrameDropDownContext(FrameServices& frame);
// Every button of the main bar with sub-items opens the list BuildToolDropDown makes.
void WireDropDowns(FrameServices& frame, ui::CToolBarView& mainBar);
// A pop-up of the menu bar: when it is the window/level tool's submenu, the presets of the one
// selected view are added each time it opens.
void WireMenuPopup(FrameServices& frame, QMenu* popup);

}  // namespace korvia::viewer::app
