// The frame's display commands that start or reach something outside the views: the scanning
// program of command 6398.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "FrameCommands.h"
#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::app {

class MainFrame;
class FrameServices;

using ids::kScan;
inline constexpr const char* kScannerSettingsKey = "Software\\Korvia Medical\\Korvia Scan\\Settings";
inline constexpr const char* kScannerFailed = "Unable to launch Korvia Scan.  Please ensure that the software is installed.";

// The scanning program in the folder its settings name ("Install Dir", a text value), whether or
// not the folder ends in a separator; none without the key or the value.
std::optional<std::filesystem::path> ScannerProgram();
// Starts it, in its folder, without a shell; false when it is not there or does not start.
bool LaunchScanner();

// The display family's commands in the frame's registry.
void RegisterDisplayCommands(CommandRegistry& registry, FrameServices& frame);
// False: not one of them. The failure is told in a message box.

}  // namespace korvia::viewer::app
