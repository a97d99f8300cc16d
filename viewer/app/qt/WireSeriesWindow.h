// What the frame tells each new series window beyond its list, status bar and toolbars, and the
// series window's layout commands that the frame hands to the active window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "FrameCommands.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

class FrameServices;

// The user the session logged in (empty while nobody is); without a session the workstation's
// user counts as logged in.
std::string LoggedInUser(FrameServices& frame);

// Fills the hooks:
// - showStudyManager: closing the last window (unless it made room for another study) brings
//   the study manager back, with the local list brought up to date;
// - windowCloseDisabled: the administrator's limited review forbids closing series windows;
// - userName: the user who closes the studies, for the HIS/RIS close records;
// - fusionGenerator: WireFusion's progress dialog over the generator.
// Left unset, so that the window does nothing there:
// - hideLastWindowBars: no screen-layout bar, cine bar or DSA dialog exists to hide;
void WireSeriesWindow(FrameServices& frame, view::window::qt::FrameHooks& hooks);

// The layout commands of the active series window that the frame handles: explode selected
// series (6132) and explode key images (6453), and the fusion commands (6457, 8790, 8791).
// The series window family's commands in the frame's registry.
void RegisterSeriesWindowCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
