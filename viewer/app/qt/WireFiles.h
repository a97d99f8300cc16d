// The frame's command families of files, companions, help, burning, filters, analysis programs,
// printing and dialogs: each subject has its Wire*.cpp; this header is what the frame calls.
#pragma once

#include "CommandRegistry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include <filesystem>

class QFileDialog;
class QObject;
class QWidget;

namespace korvia::objects {
class CDICOMLibrary;
}

namespace korvia::viewer {
class CImage;
}
namespace korvia::viewer::view::window {
class SeriesWindow;
}
namespace korvia::viewer::view::window::qt {
struct FrameHooks;
}

namespace korvia::viewer::app {

class FrameServices;
struct CommandState;
struct DropMenu;

// ---- WireFiles.cpp: File > Open (57601) and files dropped on the frame
// The program's DICOM library (set once at start-up) for what the frame imports.
void SetProgramDICOMLibrary(objects::CDICOMLibrary* library);
objects::CDICOMLibrary* ProgramDICOMLibrary();
// The frame takes files dropped from the desktop.
void WireFileDrop(FrameServices& frame);
// Every file into the store and the index, then their studies into a series window.
void OpenFiles(FrameServices& frame, const std::vector<std::string>& paths);
// Runs one of the program's file dialogs where the user last accepted one, else in the home
// folder, and remembers its folder when it is accepted.
int ExecFileDialog(QFileDialog& dialog);
// The Save As of a video: the chosen path (empty when cancelled), started as the other file dialogs.
QString ChooseVideoPath(QWidget& parent);
// The dropped local files of a drop's URLs, in their order; what is not a local file is left out.
std::vector<std::string> DroppedFiles(const std::vector<std::string>& urls);

// ---- WireImport.cpp: File > Import Other Images (6359), pictures into one series of a new study
// The import family's commands in the frame's registry.
void RegisterImportCommands(CommandRegistry& registry, FrameServices& frame);

// ---- WireCompanions.cpp: the companion programs (6411, 6399, 6338, 6360, 6410, 33113)
// The companions family's commands in the frame's registry.
void RegisterCompanionsCommands(CommandRegistry& registry, FrameServices& frame);
// Ends this installation's send-queue monitor when it shows its window, else starts one.
void ToggleJobBoard();

// ---- WireHelp.cpp: the help pages (57670), the community site (33112) and the help dialog
std::filesystem::path HelpFolder();  // the help pages: Korvia.html and what it links
std::filesystem::path HelpFile();    // the page Help Topics opens
// The help family's commands in the frame's registry.
void RegisterHelpCommands(CommandRegistry& registry, FrameServices& frame);
// How to get help: the support page opened in the browser, or its address copied.
class HelpDialog : public QDialog {
public:
    explicit HelpDialog(QWidget* parent = nullptr);
    void OnConnect();
    void OnCopyUrl();
    static std::string SupportAddress();
};

// ---- WireBurn.cpp: burn the marked images to a disc (6382)
// The burn family's commands in the frame's registry.
void RegisterBurnCommands(CommandRegistry& registry, FrameServices& frame);
// Some selected view of the non-blank window shows an image of the local database.
bool CanBurnToDisc(view::window::SeriesWindow* window);

// ---- WireAnalysis.cpp: the advanced visualisation information (227) and the last analysis program (6464)
// The analysis family's commands in the frame's registry.
void RegisterAnalysisCommands(CommandRegistry& registry, FrameServices& frame);
// Start-up: the analysis programs of the installation's Plugins folder listed (commands 59531 to
// 59560); gives how many.
int LoadAnalysisPrograms();
// Loads the images' pixels under a modeless progress window with that title ("Loading image n of
// m...", Cancel); cancelled, the images not in `keep` give theirs back and the answer is false.
// Throws KorviaException for an image that cannot be loaded.
bool LoadImagesWithProgress(const std::vector<CImage*>& images, const std::vector<CImage*>& keep, const std::string& title);
// The series windows ask whether analysis programs hold their images and wait for them to end.
void WireAnalysisHooks(FrameServices& frame, view::window::qt::FrameHooks& hooks);
// The installed analysis programs as entries of a drop-down (a separator first), the last one
// used checked; nothing when none is installed.
void AppendAnalysisPrograms(DropMenu& menu);

// The commands of these families in the frame's registry (the files family), with their state.
void RegisterFilesCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
