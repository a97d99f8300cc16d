// The cardiothoracic ratio in the program: the ratio subsystem starts with the main frame (a
// missing plug-in leaves it stopped and command 6466 disabled) and command 6466 measures the image
// of the selected view's current tile; a second command on the same image puts the plug-in's
// lines back. Command 6397 reads the image of each selected view's current tile again.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::app {

class MainFrame;
class FrameServices;

void WireRatio(FrameServices& frame);
// Asked before the frame is made, the subsystem starts later: at StartRatio (the program's start
// calls it while the login dialog waits; the plug-in reads its models as it loads), or at the
// first ratio command or state asked before then.
void DeferRatioStart();
void StartRatio();
// The same start on a thread of its own (the plug-in's models are read there); StartRatio, the
// ratio's commands and their states wait for its end.
void StartRatioOnThread();
// The ratio family's commands in the frame's registry.
void RegisterRatioCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
