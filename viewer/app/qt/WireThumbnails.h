// The main frame's thumbnail panel: one dock of the frame that shows the study pages of the
// current series window, its sizes and docking, and the thumbnail-size commands.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::view::window::qt {
class ThumbnailPanelWidget;
}

namespace korvia::viewer::app {

class FrameServices;

// Made once with the frame: the dock (docked at the left, hidden until a window's first pages
// are made), following the current series window.
void WireThumbnails(FrameServices& frame);
// A new series window drives the frame's panel while it is the current window.
void WireThumbnailHooks(FrameServices& frame, view::window::qt::FrameHooks& hooks);
// The frame's panel; null before WireThumbnails.
view::window::qt::ThumbnailPanelWidget* FramePanel(FrameServices& frame);

// A new series window about to show: the panel its first pages would bring up comes up first,
// the frame laid out at once, so that the window opens at the size it keeps.
void RaiseThumbnailsFor(FrameServices& frame, view::window::qt::SeriesWindowFrame& window);

// Thumbnail size (6459 small, 6460 medium, 6461 large, 6462 chosen by the screens), docking
// allowed or not (8503) and the retrieval of the active page's offline study (335).
// The thumbnails family's commands in the frame's registry.
void RegisterThumbnailsCommands(CommandRegistry& registry, FrameServices& frame);
// Message 0x7EB: the current window's rebuild after that many milliseconds.
void ScheduleFrameThumbnails(FrameServices& frame, int milliseconds);

}  // namespace korvia::viewer::app
