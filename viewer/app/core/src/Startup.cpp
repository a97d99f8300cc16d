/*
 * Turns command-line arguments into switches and files, and runs the host's start-up steps in a
 * fixed order. InitInstance stops with false at the first required step that fails, and records in
 * the state what its caller may need to know by then. An automation start skips the shell command,
 * the index rebuild and the login request.
 */
#include "korvia/viewer/app/Startup.h"

#include <algorithm>
#include <strings.h>

namespace korvia::viewer::app {

CommandLineInfo ParseCommandLine(const std::vector<std::string>& arguments, const std::string& rebuildSwitch) {
    CommandLineInfo info;
    for (const std::string& argument : arguments) {
        // A lone "-" or "/" is too short for a switch and is kept as a file.
        bool isSwitch = argument.size() > 1 && (argument[0] == '-' || argument[0] == '/');
        if (!isSwitch) {
            info.files.push_back(argument);
            continue;
        }
        // One or two leading characters are dropped, so "-Automation" and "--Automation" are the
        // same switch.
        std::string word = argument.substr(argument[1] == '-' ? 2 : 1);
        // This switch must match in case, while the two below ignore it. Unknown words are dropped
        // without a message.
        if (!rebuildSwitch.empty() && word == rebuildSwitch) info.rebuild = true;
        if (strcasecmp(word.c_str(), "Embedding") == 0) info.embedding = true, info.showSplash = false;
        if (strcasecmp(word.c_str(), "Automation") == 0) info.automation = true, info.showSplash = false;
    }
    return info;
}

bool InitInstance(StartupHost& host, StartupState& state) {
    host.InitRelayLock();
    if (host.IsSecondInstance()) {
        state.primaryInstance = false;
        host.ActivateRunningInstance();
        return false;
    }
    host.LoadLanguage();
    CommandLineInfo first = host.ParseCommandLine();
    state.startedForAutomation = first.embedding || first.automation;
    host.LoadSettings();
    host.StoreProcessId();
    if (!host.CreateMainFrame(first.showSplash)) return false;
    host.CreateDataSourceManager();
    bool rebuild = false;
    if (!state.startedForAutomation) {
        CommandLineInfo second = host.ParseCommandLine();
        rebuild = second.rebuild;
        if (!host.ProcessShellCommand(second)) return false;
    }
    host.InitScreens();
    // Runs after the screens are set up and before the database is opened.
    if (rebuild) host.RebuildStudyIndex();
    if (!host.OpenDatabase()) {
        host.ShowMessage(host.Text(kTextDatabaseNotOpened));
        return false;
    }
    if (!host.LoadMenus()) return false;
    host.ApplyProfileServerRule();
    host.LoadDataSources();
    host.LoadAnalysisPrograms();
    host.StepSplash(100);
    if (!host.InitDICOMLibrary()) {
        host.ShowMessage(kTextDICOMLibraryFailed);
        return false;
    }
    // Stays true if a later step fails, so after a false return the state still shows that the
    // library was initialised.
    state.dicomLibraryInitialized = true;
    host.Load3DPlugins();
    host.DetectPaletteDisplay();
    host.PassDICOMLibraryToPlugins();
    if (!host.CreateStudyManager()) return false;
    host.StepSplash(100);
    if (!host.CreateProfileManagers()) return false;
    host.StepSplash(100);
    if (!host.BuildToolBars()) return false;
    host.InstallProfileMenu();
    host.RecalcLayout();
    host.InitAuditLog();
    host.StepSplash(100);
    host.MarkFrameStarted();
    // Sent last, once the managers, tool bars and audit log are in place and the frame is marked
    // as started.
    if (!state.startedForAutomation) host.SendLoginRequest();
    return true;
}

// Stops at the ends of the range: 950 plus 100 gives 1000.
void SplashProgress::Step(int amount) { value_ = std::clamp(value_ + amount, 0, 1000); }

}  // namespace korvia::viewer::app
