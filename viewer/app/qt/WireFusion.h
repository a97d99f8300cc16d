// Image fusion in the program: the series window's fusion command (6457) with its two-bar
// progress dialog over the generator's worker thread, the fused pictures of the views, and the
// blending (8790) and method (8791) dialogs. The settings follow the user's profile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "FrameCommands.h"
#include "korvia/viewer/view/ViewHost.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

class MainFrame;
class FrameServices;

// Sets the window's fusion generator.
void WireFusion(FrameServices& frame, view::window::qt::FrameHooks& hooks);
// The fused picture of a view that shows a fusion series (ViewEnv().makeFusionRenderer).
std::unique_ptr<view::FusionRenderer> MakeFusionPicture(FrameServices& frame);

// The fusion family's commands in the frame's registry.
void RegisterFusionCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
