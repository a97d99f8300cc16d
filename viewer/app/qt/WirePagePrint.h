// Printing the marked images on the desktop's printers from the frame: Print (57607, Ctrl+P)
// and Print Preview (57609), pages of the user's rows x columns grid.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::app {

class MainFrame;

bool IsPagePrintCommand(std::uint16_t command);
bool RoutePagePrintCommand(MainFrame& frame, std::uint16_t command);
std::optional<CommandState> PagePrintCommandState(MainFrame& frame, std::uint16_t command);

}  // namespace korvia::viewer::app
