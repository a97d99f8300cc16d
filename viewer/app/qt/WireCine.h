// The frame's cine bar (6300): a modeless bar that plays the selected views of the active series
// window forwards or backwards, wrapping or back and forth, at the slider's speed.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::app {

class FrameServices;

// The cine family's commands in the frame's registry.
void RegisterCineCommands(CommandRegistry& registry, FrameServices& frame);
// Playing held (true when it was playing) and taken up again where it was.
bool PauseCine(FrameServices& frame);
void ResumeCine(FrameServices& frame);

}  // namespace korvia::viewer::app
