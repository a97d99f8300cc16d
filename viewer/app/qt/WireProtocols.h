// The hanging-protocol drop-down of the frame: the protocols of the active window's matching
// engine under the Protocol Builder button and the Protocols menu's Protocol Builder submenu,
// and the commands 65000 to 65150 that apply one ("No Protocol" removes the protocol layout).
#pragma once

#include "CommandRegistry.h"

#include <cstdint>
#include <optional>

#include "FrameDropDowns.h"

namespace korvia::viewer::app {

class MainFrame;
struct CommandState;

// The list as it opens now (the manager and reset entries first, then "No Protocol" and the
// protocols, the one in use checked).
DropMenu ProtocolDropDown(MainFrame& frame);

// The protocols family's commands in the frame's registry.
void RegisterProtocolsCommands(CommandRegistry& registry, MainFrame& frame);

}  // namespace korvia::viewer::app
