// DICOM print from the frame (6387): the print dialog over the Printers table of the study
// index, printing the marked images of the active series window.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::app {

class MainFrame;

bool IsPrintCommand(std::uint16_t command);
bool RoutePrintCommand(MainFrame& frame, std::uint16_t command);
std::optional<CommandState> PrintCommandState(MainFrame& frame, std::uint16_t command);

}  // namespace korvia::viewer::app
