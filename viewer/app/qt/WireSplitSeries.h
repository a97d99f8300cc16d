// Split Multi-Series (6465): the series of each selected view separated into its phases (the
// acquisitions repeated in it), the view then showing the first of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "FrameCommands.h"
#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::view::window {
class SeriesWindow;
}

namespace korvia::viewer::app {

class MainFrame;
class FrameServices;

using ids::kSplitMultiSeries;
inline constexpr unsigned kTextCannotSplitModality = 517, kTextNoPartsToSplit = 518, kTextSplitBefore = 519;

// Over the selected views of a non-blank window in index order; `tell` shows a message. True when
// any series was split.
bool SplitSelectedSeries(view::window::SeriesWindow* window, const std::function<void(const std::string&)>& tell);

// The split series family's commands in the frame's registry.
void RegisterSplitSeriesCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
