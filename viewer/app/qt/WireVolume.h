// The series views' volume display: the volume interface made for a view, its dialogs and the
// frame's volume commands (display, projections, orientations, turns, crop reset, window clip).
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::view {
class SeriesView;
}
namespace korvia::viewer::volumeview {
class CkvVolumeInterface;
}

namespace korvia::viewer::app {

class MainFrame;

// The view's volume interface while it shows a volume; null otherwise.
volumeview::CkvVolumeInterface* VolumeOf(view::SeriesView& view);

void WireVolume(MainFrame& frame);
// False: not a volume command (or one the frame's table goes on to handle for the other views).
bool RouteVolumeCommand(MainFrame& frame, std::uint16_t command);
bool HandlesVolumeCommand(std::uint16_t command);
std::optional<CommandState> VolumeCommandState(MainFrame& frame, std::uint16_t command);

}  // namespace korvia::viewer::app
