/*
 * Builds the command lines of helper programs kept under the installation's bin folder, and
 * switches one of them on or off. Each command is assembled by CompanionCommandOf, which puts the
 * program's full path first among the arguments, ahead of the caller's own.
 */
#include "korvia/viewer/app/Companions.h"

#include <filesystem>
#include <system_error>

namespace korvia::viewer::app {

namespace fs = std::filesystem;

std::string CompanionProgramPath(const std::string& installDir, const std::string& program) {
    return (fs::path(installDir) / "bin" / program).lexically_normal().string();
}

CompanionCommand CompanionCommandOf(const std::string& installDir, const std::string& program,
                                    std::vector<std::string> arguments) {
    CompanionCommand command;
    command.arguments.push_back(CompanionProgramPath(installDir, program));
    for (std::string& a : arguments) command.arguments.push_back(std::move(a));
    command.folder = installDir;
    return command;
}

CompanionCommand FileIntakeCommand(const std::string& installDir, const std::string& folder, bool removeSources) {
    std::vector<std::string> arguments{folder, "-s"};
    if (removeSources) arguments.push_back("-d");
    return CompanionCommandOf(installDir, kFileIntakeProgram, std::move(arguments));
}

CompanionCommand DicomDumpCommand(const std::string& installDir, const std::optional<std::string>& imageFile) {
    if (!imageFile) return CompanionCommandOf(installDir, kTagInspectorProgram);
    return CompanionCommandOf(installDir, kTagInspectorProgram, {"-max", *imageFile});
}

namespace {
// Compares the files themselves through fs::equivalent, so two spellings of one path or a link to
// it still match. An empty path, or an error such as a file that does not exist, counts as
// different.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return !a.empty() && !b.empty() && fs::equivalent(a, b, ec) && !ec;
}
}  // namespace

bool ToggleNetworkQueue(CompanionProcesses& processes, const std::string& installDir) {
    const std::string program = CompanionProgramPath(installDir, kJobBoardProgram);
    // A process is ended only if it owns the titled window, still runs and was started from this
    // installation's program file; the title alone could belong to another program. If one test
    // fails, a new process is started instead.
    if (std::optional<pid_t> pid = processes.WindowProcess(kJobBoardWindowTitle);
        pid && processes.IsRunning(*pid) && SameFile(processes.ProgramOf(*pid), program)) {
        processes.End(*pid);
        return true;
    }
    return processes.Start(CompanionCommandOf(installDir, kJobBoardProgram)).has_value();
}

}  // namespace korvia::viewer::app
