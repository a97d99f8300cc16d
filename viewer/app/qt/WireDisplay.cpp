/*
 * Finds the scanning program through the machine-wide settings key and starts it when the frame
 * receives kScan. The registered route calls LaunchScanner, which asks ScannerProgram for the path
 * on each launch, so nothing is cached between launches. A missing setting, a missing file and a
 * failed start all come back as the same false, which the route turns into one message box.
 */
#include "WireDisplay.h"

#include <system_error>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/Process.h"

namespace korvia::viewer::app {

std::optional<std::filesystem::path> ScannerProgram() {
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, kScannerSettingsKey);
    std::optional<std::string> folder = key ? key->GetString("Install Dir") : std::nullopt;
    if (!folder || folder->empty()) return std::nullopt;
    // The program sits in the folder whether or not the stored text ends in a separator.
    return std::filesystem::path(*folder) / "kvScan";
}

bool LaunchScanner() {
    const std::optional<std::filesystem::path> program = ScannerProgram();
    std::error_code ec;
    // The error code overload reports an unreadable path as false instead of throwing.
    if (!program || !std::filesystem::is_regular_file(*program, ec)) return false;
    platform::StartOptions options;
    options.arguments = {program->string()};
    options.workingFolder = program->parent_path();
    return platform::Process::Start(options, &ec).has_value();
}

static bool IsDisplayCommand(std::uint16_t command) { return command == kScan; }

static bool RouteDisplayCommand(FrameServices& frame, std::uint16_t command) {
    if (command != kScan) return false;
    // A failed launch still counts as handled: the user has been told, and false would mean that
    // the command belongs to another family.
    if (!LaunchScanner()) frame.ShowMessage(kScannerFailed, "Korvia");
    return true;
}

static std::optional<CommandState> DisplayCommandState(FrameServices&, std::uint16_t command) {
    // The state does not depend on the installation, so a missing program shows only when the
    // command is run.
    if (command == kScan) return CommandState{true, false};
    return std::nullopt;
}

void RegisterDisplayCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("display", IsDisplayCommand, [&frame](std::uint16_t command) { return RouteDisplayCommand(frame, command); },
                 [&frame](std::uint16_t command) { return DisplayCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
