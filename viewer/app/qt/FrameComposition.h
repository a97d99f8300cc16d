// The families of commands wired into the program, listed in one place.
#pragma once

#include "CommandRegistry.h"

namespace korvia::viewer::app {

class MainFrame;
class FrameServices;

// Every family's commands into the frame's registry, in the frame's order. `services` is the
// frame as the units that need no more of it see it.
void ComposeFrameCommands(CommandRegistry& registry, MainFrame& frame, FrameServices& services);

}  // namespace korvia::viewer::app
