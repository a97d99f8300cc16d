// Printing the marked images on the desktop's printers from the frame: Print (57607, Ctrl+P)
// and Print Preview (57609), pages of the user's rows x columns grid.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::app {

class MainFrame;
class FrameServices;

// The page print family's commands in the frame's registry.
void RegisterPagePrintCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
