// The families of commands wired into the program, listed in one place.
#pragma once

#include "CommandRegistry.h"

namespace korvia::viewer::app {

class MainFrame;

// Every family's commands into the frame's registry, in the frame's order.
void ComposeFrameCommands(CommandRegistry& registry, MainFrame& frame);

}  // namespace korvia::viewer::app
