// The frame's screen layout control (6310): a modeless tool window that changes the series grid
// of the active series window and the image format of its selected views, and follows the
// active window and its selection while shown.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::app {

class MainFrame;
class FrameServices;

// The screen layout family's commands in the frame's registry.
void RegisterScreenLayoutCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
