// The protocol manager in the program: command 6463 loads libProtocolDesk.so on first use,
// makes the manager for the logged-in user and then shows or hides it.
#pragma once

#include "CommandRegistry.h"

#include <cstdint>
#include <optional>

#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::app {

class FrameServices;
struct CommandState;

using ids::kProtocolManager;

// The protocol desk family's commands in the frame's registry.
void RegisterProtocolDeskCommands(CommandRegistry& registry, FrameServices& frame);
// The manager can be opened: the library is installed and the protocol server is not switched off.
bool ProtocolDeskAvailable();

}  // namespace korvia::viewer::app
