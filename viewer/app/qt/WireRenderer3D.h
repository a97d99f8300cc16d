// The 3-D plug-in's renderer wired into the program: its factory, the view windows it draws into,
// the opacity editors' messages, and the commands of the plug-in path and of the render modes.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

class QMenu;

namespace korvia::viewer::app {

class FrameServices;

void WireRenderer3D(FrameServices& frame);
// The messages the plug-in posted to the view windows (the opacity editors' window/level).
void DrainRenderer3DMessages();
// The 3-D renderer family's commands in the frame's registry.
void RegisterRenderer3DCommands(CommandRegistry& registry, FrameServices& frame);
// The renderer presets' popup lists the presets of the selected 3-D view when it opens.
void WireRendererPresetPopup(FrameServices& frame, QMenu* popup);

}  // namespace korvia::viewer::app
