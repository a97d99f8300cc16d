// DICOM print from the frame (6387): the print dialog over the Printers table of the study
// index, printing the marked images of the active series window.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::app {

class MainFrame;
class FrameServices;

// The dicom print family's commands in the frame's registry.
void RegisterDicomPrintCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
