// The hanging-protocol drop-down of the frame: the protocols of the active window's matching
// engine under the Protocol Builder button and the Protocols menu's Protocol Builder submenu,
// and the commands 65000 to 65150 that apply one ("No Protocol" removes the protocol layout).
#pragma once

#include "CommandRegistry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "FrameDropDowns.h"

namespace korvia::viewer::ui {
class CToolBarManager;
}

namespace korvia::viewer::app {

class FrameServices;
struct CommandState;

// The list as it opens now (the manager and reset entries first, then "No Protocol" and the
// protocols, the one in use checked).
DropMenu ProtocolDropDown(FrameServices& frame);

// The protocol items are no modality's tools, so the tool menus leave them out: their menu
// paths ("&Protocols\...") go to `add` each time the tool menus are made again, the Protocol
// Builder pop-up holding the drop-down's list.
void AddProtocolMenuPaths(ui::CToolBarManager* bars, const std::function<void(int, const std::string&)>& add);

// The protocols family's commands in the frame's registry.
void RegisterProtocolsCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
