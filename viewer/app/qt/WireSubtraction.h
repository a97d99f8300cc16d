// The subtraction control (6371): one dialog of the frame, shown and hidden by the command while
// a series window shows images; it follows the active window and its selection.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"
#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::view {
class SeriesView;
}

namespace korvia::viewer::app {

class MainFrame;
class FrameServices;

using ids::kSubtractionControl;

// Offered for a selected view without a volume whose XA current tile is a frame of a run.
bool OffersSubtraction(view::SeriesView& view);

// The subtraction family's commands in the frame's registry.
void RegisterSubtractionCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
