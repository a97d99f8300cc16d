// The viewer's start-up as a sequence of steps over the services that carry them out, so that
// the order and the stops can be checked without windows. The program supplies the real host.
#pragma once

#include <string>
#include <vector>

namespace korvia::viewer::app {

// The parsed command line: the standard switches plus the viewer's own rebuild switch.
struct CommandLineInfo {
    bool showSplash = true;
    bool embedding = false;   // "-Embedding"
    bool automation = false;  // "-Automation"
    bool rebuild = false;     // the switch of text 5062, exact case
    std::vector<std::string> files;
};
// `rebuildSwitch`: the switch word without its leading '-' or '/'.
CommandLineInfo ParseCommandLine(const std::vector<std::string>& arguments, const std::string& rebuildSwitch);

// Texts of the start-up messages.
inline constexpr unsigned kTextDatabaseNotOpened = 153;
inline constexpr unsigned kTextRebuildSwitch = 5062;
inline constexpr const char* kTextDICOMLibraryFailed = "Failed to initialize DICOM library!";

class StartupHost {
public:
    virtual ~StartupHost() = default;
    virtual void InitRelayLock() = 0;
    virtual bool IsSecondInstance() = 0;
    virtual void ActivateRunningInstance() = 0;
    virtual void LoadLanguage() = 0;
    virtual CommandLineInfo ParseCommandLine() = 0;
    virtual void LoadSettings() = 0;
    virtual void StoreProcessId() = 0;
    virtual bool CreateMainFrame(bool showSplash) = 0;
    virtual void CreateDataSourceManager() = 0;
    // The second parse, the registration refresh and the shell command (files to open).
    virtual bool ProcessShellCommand(const CommandLineInfo& second) = 0;
    virtual void InitScreens() = 0;
    virtual void RebuildStudyIndex() = 0;
    virtual bool OpenDatabase() = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    virtual std::string Text(unsigned id) = 0;
    virtual bool LoadMenus() = 0;  // the limited-review menu with its start-up rule, then the main menu
    virtual void ApplyProfileServerRule() = 0;
    virtual void LoadDataSources() = 0;
    virtual void LoadAnalysisPrograms() = 0;
    virtual void StepSplash(int amount) = 0;
    virtual bool InitDICOMLibrary() = 0;
    virtual void Load3DPlugins() = 0;
    virtual void DetectPaletteDisplay() = 0;
    virtual void PassDICOMLibraryToPlugins() = 0;
    virtual bool CreateStudyManager() = 0;
    virtual bool CreateProfileManagers() = 0;
    virtual bool BuildToolBars() = 0;
    virtual void InstallProfileMenu() = 0;
    virtual void RecalcLayout() = 0;
    virtual void InitAuditLog() = 0;
    virtual void MarkFrameStarted() = 0;
    virtual void SendLoginRequest() = 0;
};

struct StartupState {
    bool primaryInstance = true;
    bool startedForAutomation = false;
    bool dicomLibraryInitialized = false;
};

// True: the event loop runs. False: start-up stopped (a message was shown where one is due).
bool InitInstance(StartupHost& host, StartupState& state);

// The splash window's progress, 0 to 1000, and the length in pixels of its 170-pixel bar.
class SplashProgress {
public:
    void Step(int amount);
    int Value() const { return value_; }
    int BarPixels() const { return value_ * 170 / 1000; }

private:
    int value_ = 0;
};

}  // namespace korvia::viewer::app
