// The companion programs the frame starts: folders to the file importer (6411), the service
// console (6399), the send-queue monitor's toggle (6338), the index rebuild (6360), the DICOM
// dump of the current image (6410) and the chat window (33113).
#include <signal.h>

#include <QDialog>
#include <QMessageBox>

#include <filesystem>
#include <system_error>

#include "Desktop.h"
#include "FrameCommands.h"
#include "FrameServices.h"
#include "WireFiles.h"
#include "korvia/dsx/DSXLocalHeader.h"
#include "korvia/platform/Process.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/Companions.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/kit/qt/DirMultiSelectDlg.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

using ids::kChatWindow, ids::kDicomDump, ids::kImportFolders, ids::kNetworkQueue, ids::kRebuildDatabase,
    ids::kServiceConsole;

namespace {

constexpr unsigned kTextImporterNotStarted = 888;
constexpr int kImporterLog = 13;  // DICOM_IMPORTER

// The system's processes: started with their argument vector in the installation folder.
class SystemProcesses : public CompanionProcesses {
public:
    std::optional<pid_t> Start(const CompanionCommand& command) override {
        platform::StartOptions options;
        options.arguments = command.arguments;
        std::error_code ec;
        if (!command.folder.empty() && std::filesystem::is_directory(command.folder, ec)) {
            options.workingFolder = command.folder;
            options.environment = platform::EnvironmentWith("KORVIA_INSTALL_DIR", command.folder);
        }
        std::optional<platform::Process> process = platform::Process::Start(options, &ec);
        if (!process) {
            sitebase::Log("CMainFrame --> cannot start " + command.arguments.front() + ": " + ec.message(), sitebase::MISC);
            return std::nullopt;
        }
        // not waited for: the object reaps it in the background when it ends
        return process->Id();
    }
    bool IsRunning(pid_t pid) override { return platform::IsProcessRunning(pid); }
    void End(pid_t pid) override {
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    std::optional<pid_t> WindowProcess(const std::string& title) override { return FindShownWindowProcess(title); }
    std::string ProgramOf(pid_t pid) override {
        std::error_code ec;
        std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        return ec ? std::string() : exe.string();
    }
};

SystemProcesses& Processes() {
    static SystemProcesses processes;
    return processes;
}

// Read at each command, as the setting may change between them.
std::string InstallFolder() { return sitebase::GetRegLocalMachineStr("Install Dir", 1); }

void OnImportDicomImages(FrameServices& frame) {
    kit::qt::CDirMultiSelectDlg dialog(&frame.DialogParent());
    if (dialog.exec() != QDialog::Accepted) return;
    std::vector<std::string> paths;
    int removeSources = 0;
    dialog.GetResult(paths, removeSources);
    for (const std::string& path : paths) {
        if (path.empty()) continue;  // a root stands for a place, not for files
        if (!Processes().Start(FileIntakeCommand(InstallFolder(), path, removeSources != 0)))
            sitebase::Log(ViewerText(kTextImporterNotStarted), kImporterLog);
    }
}

// The file of the current image of the first selected view that shows one with a header;
// nothing when there is none, and an empty answer for an image of a source without files.
std::optional<std::optional<std::string>> CurrentImageFile(FrameServices& frame) {
    auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    if (!window || window->Model().IsBlank()) return std::optional<std::string>{};
    for (int i = 0; i < view::window::kPanes; ++i) {
        view::qt::SeriesViewWidget* pane = window->Pane(i);
        if (!pane || !pane->isVisible() || !pane->View().IsSelected()) continue;
        CImage* image = pane->View().GetCurrentImage();
        if (!image || !image->GetHeader()) continue;
        const std::string source = image->factory ? image->factory->GetIdentifier() : std::string();
        for (const char* none : kNoFileSources)
            if (source == none) return std::nullopt;
        if (auto* local = dynamic_cast<DSXLocalHeader*>(image->GetHeader()); local && !local->GetFilePath().empty())
            return std::optional<std::string>{local->GetFilePath()};
        return std::optional<std::string>{};
    }
    return std::optional<std::string>{};
}

void OnDicomDump(FrameServices& frame) {
    std::optional<std::optional<std::string>> file = CurrentImageFile(frame);
    if (!file) return;  // an image without a file here: nothing to show, nothing said
    if (!Processes().Start(DicomDumpCommand(InstallFolder(), *file)))
        QMessageBox::warning(&frame.DialogParent(), "", kDicomDumpStartFailed);
}

}  // namespace

// The send-queue monitor: also the lock's and the logout's (the session's sweep).
void ToggleJobBoard() {
    if (!ToggleNetworkQueue(Processes(), InstallFolder())) QMessageBox::warning(nullptr, "", kJobBoardStartFailed);
}

static bool RouteCompanionCommand(FrameServices& frame, std::uint16_t command) {
    switch (command) {
    case kImportFolders: OnImportDicomImages(frame); return true;
    case kServiceConsole: Processes().Start(CompanionCommandOf(InstallFolder(), kServiceConsoleProgram)); return true;
    case kNetworkQueue: ToggleJobBoard(); return true;
    case kRebuildDatabase:
        Processes().Start(CompanionCommandOf(InstallFolder(), kIndexRebuildProgram, {"-p"}));
        return true;
    case kDicomDump: OnDicomDump(frame); return true;
    // the installation folder as the program read it at start-up
    case kChatWindow: Processes().Start(CompanionCommandOf(App().InstallDir, kChatRelayGuiProgram)); return true;
    default: return false;
    }
}

static bool IsCompanionCommand(std::uint16_t command) {
    switch (command) {
    case kImportFolders:
    case kServiceConsole:
    case kNetworkQueue:
    case kRebuildDatabase:
    case kDicomDump:
    case kChatWindow: return true;
    default: return false;
    }
}

void RegisterCompanionsCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("companions", IsCompanionCommand, [&frame](std::uint16_t command) { return RouteCompanionCommand(frame, command); });
}

}  // namespace korvia::viewer::app
