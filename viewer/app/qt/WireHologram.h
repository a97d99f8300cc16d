// The hologram order of the selected volume views: the preview, the order wizard and the export.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::app {

class MainFrame;

bool IsHologramCommand(std::uint16_t command);
bool RouteHologramCommand(MainFrame& frame, std::uint16_t command);
std::optional<CommandState> HologramCommandState(MainFrame& frame, std::uint16_t command);

}  // namespace korvia::viewer::app
