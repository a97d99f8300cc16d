// The menus the frame makes at the moment they open: the drop-down list of a main-toolbar
// button (its sub-items, or a list of the tool's own) and the window/level presets added to the
// window/level tool's submenu of the menu bar. Headless: the menus are plain lists that the Qt
// layer shows; the frame's state comes in through DropDownContext. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/ui/Xml.h"

namespace korvia::viewer::ui {
class CToolBarItem;
}
namespace korvia::viewer::view {
class SeriesView;
}

namespace korvia::viewer::app {

struct DropMenu;

struct DropEntry {
    std::string text;
    std::uint16_t command = 0;
    bool separator = false;
    bool grayed = false;   // until the state update gives the entry its real state
    bool enabled = false;  // set: enabled whatever the state update says
    bool checked = false;
    std::shared_ptr<DropMenu> submenu;
};

struct DropMenu {
    std::vector<DropEntry> entries;

    DropEntry& Append(const std::string& text, std::uint16_t command);
    void AppendSeparator();
    // The first entry of the command; null when none.
    DropEntry* Find(std::uint16_t command);
    // Removes the first entry of the command; false when none.
    bool Remove(std::uint16_t command);
    // No separator first, last or beside another (a menu changed in place over several openings).
    void TidySeparators();
};

// Window/level tool, its preset commands (8771 + function key) and the tools with lists of their own.
using ids::kWindowLevelTool, ids::kPresetBase, ids::kAutoPreset, ids::kStackTool, ids::kZoomTool, ids::kOpacityEditor,
      ids::kCurvePicker, ids::kCurveFirst, ids::kCurveLast, ids::kFilterWholeSeries, ids::kPixelForPixel,
      ids::kOrderFirst, ids::kAnalysisTool;

// Appends the presets of the view's modality from the profile's WINDOWLEVELPRESET section, "Auto"
// first, then the current image's own window and curve entries on the function keys the presets
// leave free; fills the image's key map as it goes. `inMenuBar`: the menu is the menu bar's kept
// submenu, whose entries of the same commands are replaced. The modality is compared as a value:
// no query is made from the image's data.
void AppendWindowLevelPresets(DropMenu& menu, const ui::XmlDocument& profile, view::SeriesView& view, bool inMenuBar);

// What the drop-down of a button needs of the frame.
struct DropDownContext {
    // The selected views of the active, non-blank series window in index order (none otherwise).
    std::vector<view::SeriesView*> selected;
    // The profile the presets come from.
    ui::XmlDocument profile;
    // Languages 2052 and 1041: the entry's text of the string numbered like its command (its third
    // field; empty when it has none). Unset: the toolbar configuration's English texts.
    std::function<std::string(std::uint16_t)> localizedText;
    // A command sent to the frame while the menu is made (the default choice of a tool).
    std::function<void(std::uint16_t)> sendCommand;
    // The analysis programs after the analysis tool's own entry (a separator first); unset: none.
    std::function<void(DropMenu&)> analysisPrograms;
};

// The drop-down of the button of `item`, as it opens now.
DropMenu BuildToolDropDown(ui::CToolBarItem& item, DropDownContext& context);

// The menu bar's submenu of the window/level tool, as it opens: the presets of the one selected
// view appended. `item` is the tool's toolbar item.
void RefreshWindowLevelSubmenu(DropMenu& submenu, DropDownContext& context);

}  // namespace korvia::viewer::app
