// The analysis programs' commands: the information on the advanced visualisation programs (227),
// a program of the installation's Plugins folder started for the active series window
// (59531-59560), and the last used one again (6464; its drop-down lists them all).
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>

#include "FrameCommands.h"
#include "FrameDropDowns.h"
#include "MainFrame.h"
#include "WireFiles.h"
#include "WireImportSender.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/ProgramCalls.h"
#include "korvia/viewer/analysis/AnalysisPlugins.h"
#include "korvia/viewer/kit/qt/SmartTextDialog.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::app {

namespace {

using analysis::DediZidedPluginManager;

constexpr std::uint16_t kAdvancedVisualization = 227, kLastAnalysisProgram = 6464;
constexpr unsigned kTextAdvancedVisualization = 446;

// The application's table, listed once at the first need (the installation does not change while
// the program runs).
DediZidedPluginManager& AnalysisProgramTable() {
    static DediZidedPluginManager* programs = [] {
        auto* made = new DediZidedPluginManager;
        made->SetCommandRange(DediZidedPluginManager::kFirstCommand, DediZidedPluginManager::kLastCommand);
        made->SetPluginDirectory((platform::InstallDir() / "Plugins").string());
        made->ScanPlugins();
        DediZidedPluginManager::ProgramHooks hooks;
        hooks.sendToWindow = [](WindowHandle window, const analysis::ProgramCopyData& m) {
            SendToProgramWindow(window, m.code, m.size, m.data);
        };
        // programs hand over files only from the data root's private temporary folder
        hooks.importFolders = {platform::FolderPath(platform::Folder::Temp)};
        hooks.importImages = [](const analysis::ImportRequest& request) {
            StartProgramImport(request.paths, request.RemoveAfterImport(), kit::qt::GetMainFrame());
        };
        made->SetProgramHooks(std::move(hooks));
        SetProgramMessageHandler([made](std::uintptr_t sender, std::uintptr_t code, std::uint32_t size, const void* data) {
            const analysis::ProgramCopyData message{code, size, data};
            try {
                made->ProcessCopyDataMessage(sender, &message);
            } catch (const KorviaException& e) {
                // what the frame shows of a request that fails
                QMessageBox::warning(QApplication::activeWindow(), "Korvia", QString::fromStdString(e.GetMessage()));
                return e.GetTextId() != 0 ? e.GetTextId() : static_cast<std::uint32_t>(analysis::kTextUnknownError);
            }
            return std::uint32_t{0};
        });
        return made;
    }();
    return *programs;
}

bool IsAnalysisProgramCommand(std::uint16_t command) {
    return command >= DediZidedPluginManager::kFirstCommand && command <= DediZidedPluginManager::kLastCommand;
}

void ShowAdvancedVisualization(MainFrame& frame) {
    QMessageBox::information(&frame, "Korvia", QString::fromStdString(ViewerText(kTextAdvancedVisualization)));
}

void StartAnalysisProgram(MainFrame& frame, std::uint16_t command) {
    view::window::SeriesWindow* window = frame.Commands().Hooks().activeWindow ? frame.Commands().Hooks().activeWindow() : nullptr;
    if (!window) return;
    // the views load nothing more while the program starts
    for (int i = 0; i < window->GetViewCount(); ++i)
        if (view::SeriesView* v = window->GetView(i)) v->SetPreloadEnabled(false);
    try {
        const std::string name = AnalysisProgramTable().GetNameAt(command);
        AnalysisProgramTable().LaunchPlugin(command, true);
        prefs::TheProfileSettings().current.lastUsedPlugin = name;
    } catch (const KorviaException& e) {
        // refusals of the table itself (already running) come with a code and are not shown
        if (e.GetCode() == 0) QMessageBox::warning(&frame, "Korvia", QString::fromStdString(e.GetMessage()));
    }
    for (int i = 0; i < window->GetViewCount(); ++i)
        if (view::SeriesView* v = window->GetView(i)) {
            v->SetPreloadEnabled(true);
            if (v->GetSeriesSettings()) v->PreloadImages();
        }
}

void StartLastAnalysisProgram(MainFrame& frame) {
    if (!AnalysisProgramTable().IsAvailable()) {
        ShowAdvancedVisualization(frame);
        return;
    }
    int command = 0;
    try {
        command = AnalysisProgramTable().FindPlugins(prefs::TheProfileSettings().current.lastUsedPlugin);
    } catch (const KorviaException&) {
        // none started yet, or no longer installed: the user chooses, nothing checked
        QMenu menu(&frame);
        for (const analysis::PluginMenuEntry& e : AnalysisProgramTable().AppendPluginMenu(kAdvancedVisualization, "Analysis Program", "")) {
            if (e.separator) {
                menu.addSeparator();
                continue;
            }
            QAction* action = menu.addAction(QString::fromStdString(e.text));
            action->setData(e.command);
            action->setEnabled(e.command != kAdvancedVisualization || !AnalysisProgramTable().IsAvailable());
        }
        if (QAction* chosen = menu.exec(QCursor::pos())) frame.OnCommand(static_cast<std::uint16_t>(chosen->data().toInt()));
        return;
    }
    StartAnalysisProgram(frame, static_cast<std::uint16_t>(command));
}

}  // namespace

void AppendAnalysisPrograms(DropMenu& menu) {
    const std::string current = prefs::TheProfileSettings().current.lastUsedPlugin;
    const std::vector<analysis::PluginMenuEntry> entries = AnalysisProgramTable().AppendPluginMenu(kAdvancedVisualization, {}, current);
    // the first is the tool's own entry, already in the menu
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].separator) {
            menu.AppendSeparator();
            continue;
        }
        DropEntry& entry = menu.Append(entries[i].text, static_cast<std::uint16_t>(entries[i].command));
        entry.grayed = true;
        entry.checked = entries[i].checked;
    }
}

bool RouteAnalysisCommand(MainFrame& frame, std::uint16_t command) {
    if (IsAnalysisProgramCommand(command)) {
        StartAnalysisProgram(frame, command);
        return true;
    }
    switch (command) {
    case kAdvancedVisualization: ShowAdvancedVisualization(frame); return true;
    case kLastAnalysisProgram: StartLastAnalysisProgram(frame); return true;
    default: return false;
    }
}

bool IsAnalysisCommand(std::uint16_t command) {
    return command == kAdvancedVisualization || command == kLastAnalysisProgram || IsAnalysisProgramCommand(command);
}

std::optional<CommandState> AnalysisCommandState(MainFrame& frame, std::uint16_t command) {
    if (command == kAdvancedVisualization) return CommandState{!AnalysisProgramTable().IsAvailable(), false};
    if (IsAnalysisProgramCommand(command)) {
        int number = command;
        const bool listed = AnalysisProgramTable().ConvertToPluginID(number);
        const bool window = frame.Commands().Hooks().activeWindow && frame.Commands().Hooks().activeWindow();
        return CommandState{listed && window, false};
    }
    return std::nullopt;
}

}  // namespace korvia::viewer::app
