// The suite's companion programs as the frame starts them: the file importer, the service
// console, the send-queue monitor, the index rebuild, the DICOM dump and the chat window. Each
// gets an argument vector (no shell, no command line to split), so no folder or file name can
// add arguments of its own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvia::viewer::app {

struct CompanionCommand {
    std::vector<std::string> arguments;  // the program first
    std::string folder;                  // where it starts: the installation folder
};

inline constexpr const char* kFileIntakeProgram = "FileIntake";
inline constexpr const char* kServiceConsoleProgram = "ServiceConsole";
inline constexpr const char* kJobBoardProgram = "JobBoard";
inline constexpr const char* kIndexRebuildProgram = "IndexRebuild";
inline constexpr const char* kTagInspectorProgram = "TagInspector";
inline constexpr const char* kChatRelayGuiProgram = "ChatRelayGui";
inline constexpr const char* kJobBoardWindowTitle = "Korvia Network Queue";
inline constexpr const char* kJobBoardStartFailed = "Could not start the Korvia Network Queue (JobBoard.exe).";
inline constexpr const char* kDicomDumpStartFailed = "Could not start the Korvia DICOM Dump utility (TagInspector.exe).";
// The two outside sources whose images have no file here: the DICOM dump has nothing to show.
inline constexpr const char* kNoFileSources[] = {"{ACA0FC12-A3D8-459d-BF8C-907035643B58}",
                                                 "{2DC1E741-C299-4681-8ED0-C5185F30D11A}"};

// <install>/bin/<program>, one separator whatever the stored folder ends in.
std::string CompanionProgramPath(const std::string& installDir, const std::string& program);
CompanionCommand CompanionCommandOf(const std::string& installDir, const std::string& program,
                                    std::vector<std::string> arguments = {});
// FileIntake for one folder: the folder, "-s", and "-d" when the imported files leave it.
CompanionCommand FileIntakeCommand(const std::string& installDir, const std::string& folder, bool removeSources);
// TagInspector maximised on the image's file, or with nothing to show.
CompanionCommand DicomDumpCommand(const std::string& installDir, const std::optional<std::string>& imageFile);

// What starting and ending processes and finding windows is made of (the program's: the
// system's; tests: a fake).
class CompanionProcesses {
public:
    virtual ~CompanionProcesses() = default;
    // The started process's id; none when it could not be created. A program that is slow to
    // show its window has still started.
    virtual std::optional<pid_t> Start(const CompanionCommand& command) = 0;
    virtual bool IsRunning(pid_t pid) = 0;
    virtual void End(pid_t pid) = 0;
    // The process of a shown top-level window with exactly this title, of any program.
    virtual std::optional<pid_t> WindowProcess(const std::string& title) = 0;
    // The program file a process runs, for telling ours from another's.
    virtual std::string ProgramOf(pid_t pid) = 0;
};

// The send-queue monitor's toggle: a monitor of this installation that shows its window is
// ended; otherwise one is started. A window of that title from any other program is never
// ended. False only when a start failed (the caller shows kJobBoardStartFailed).
bool ToggleNetworkQueue(CompanionProcesses& processes, const std::string& installDir);

}  // namespace korvia::viewer::app
