// The image filter commands: register a filter (6394), choose one (8140-8155), its settings
// (6396), apply it to the selected views (6395) and filter the whole series or not (8139).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FrameCommands.h"

namespace korvia::viewer::view::window {
class SeriesWindow;
}

namespace korvia::viewer::app {

class FrameServices;
class SeriesChild;

view::window::SeriesWindow& ModelOf(SeriesChild& child);

// The filters family's commands in the frame's registry.
void RegisterFiltersCommands(CommandRegistry& registry, FrameServices& frame);
// A whole-series job on the window's images ends before the window goes.
void StopFilteringIn(view::window::SeriesWindow& window);

// The user's registered filters and their descriptions, for the toolbar's filter items.
std::vector<std::string> InstalledFilters();
std::string InstalledFilterDescription(const std::string& name);

}  // namespace korvia::viewer::app
