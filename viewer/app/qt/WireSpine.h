// Spine labelling in the program: command 6468 shows the labelling dialog (or, while it is shown,
// ends label mode and hides it); the dialog's vertebra buttons and Run start label mode on the one
// selected view of the active series window, where the next label follows the pointer, a left
// click leaves it on the image (or on every image of the series) and the wheel steps through the
// labels; Escape, the last label or another view's click ends it.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::app {

class MainFrame;

bool IsSpineCommand(std::uint16_t command);
bool RouteSpineCommand(MainFrame& frame, std::uint16_t command);
std::optional<CommandState> SpineCommandState(MainFrame& frame, std::uint16_t command);

}  // namespace korvia::viewer::app
