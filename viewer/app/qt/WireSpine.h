// Spine labelling in the program. The labelling tool (6468) is a mouse-button tool of the toolbar:
// while a button carries it the labelling dialog is shown, and it hides (the button's previous
// tool coming back) once no button does. The dialog's vertebra buttons and Run start label mode
// on the one selected view of the active series window, where the next label follows the pointer
// and a click of the labelling button leaves it on the image (or on every image of the series);
// the wheel and the scroll bar step through the labels. Escape, a double click, the last label,
// an ending command or another view's click ends it.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::app {

class FrameServices;

// Hands the frame's commands to labelling first.
void WireSpine(FrameServices& frame);
// The spine family's commands in the frame's registry.
void RegisterSpineCommands(CommandRegistry& registry, FrameServices& frame);
// The idle update: label mode ends when its view changed or the tool left every button, and the
// dialog follows the tool.
void UpdateSpineState(FrameServices& frame);

}  // namespace korvia::viewer::app
