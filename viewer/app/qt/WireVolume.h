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

class FrameServices;

// The view's volume interface while it shows a volume; null otherwise.
volumeview::CkvVolumeInterface* VolumeOf(view::SeriesView& view);

void WireVolume(FrameServices& frame);
// A step of the frame's command table on the volume views: the crop switch (6427) redraws them.
void VolumeCommandStep(FrameServices& frame, std::uint16_t command);
// The volume family's commands in the frame's registry; the turns pass on to the other views.
void RegisterVolumeCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
