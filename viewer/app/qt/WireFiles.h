// The frame's command families of files, companions, help, burning, filters, analysis programs,
// printing and dialogs: each subject has its Wire*.cpp; this header is what the frame calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QWidget;

namespace korvia::objects {
class CDICOMLibrary;
}

namespace korvia::viewer::app {

class MainFrame;
struct CommandState;

// ---- WireFiles.cpp: File > Open (57601) and files dropped on the frame
// The program's DICOM library (set once at start-up) for what the frame imports.
void SetProgramDICOMLibrary(objects::CDICOMLibrary* library);
objects::CDICOMLibrary* ProgramDICOMLibrary();
// The frame takes files dropped from the desktop.
void WireFileDrop(MainFrame& frame);
// Every file into the store and the index, then their studies into a series window.
void OpenFiles(MainFrame& frame, const std::vector<std::string>& paths);
// The dropped local files of a drop's URLs, in their order; what is not a local file is left out.
std::vector<std::string> DroppedFiles(const std::vector<std::string>& urls);

// The commands of these families, for the frame's routing: false when not one of them. The frame
// counts them as its own (HandlesShellCommand) and shows their state (ShellCommandState; none:
// enabled).
bool RouteShellCommand(MainFrame& frame, std::uint16_t command);
bool HandlesShellCommand(std::uint16_t command);
std::optional<CommandState> ShellCommandState(MainFrame& frame, std::uint16_t command);

}  // namespace korvia::viewer::app
