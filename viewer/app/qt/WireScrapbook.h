// The scrapbook command (6372): the active window's marked images made into new images of a
// scrapbook series, with the dialog asking for the patient, the study and the kind of capture.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::app {

class MainFrame;

bool IsScrapbookCommand(std::uint16_t command);
bool RouteScrapbookCommand(MainFrame& frame, std::uint16_t command);
std::optional<CommandState> ScrapbookCommandState(MainFrame& frame, std::uint16_t command);

}  // namespace korvia::viewer::app
