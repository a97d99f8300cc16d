// The scrapbook command (6372): the active window's marked images made into new images of a
// scrapbook series, with the dialog asking for the patient, the study and the kind of capture.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::app {

class MainFrame;
class FrameServices;

// The scrapbook family's commands in the frame's registry.
void RegisterScrapbookCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
