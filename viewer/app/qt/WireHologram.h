// The hologram order of the selected volume views: the preview, the order wizard and the export.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::app {

class MainFrame;
class FrameServices;

// The hologram family's commands in the frame's registry.
void RegisterHologramCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
