/*
 * Drives the viewer's start-up with a host that does no real work: it writes down the name of each
 * step InitInstance asks for and can make one of them fail. The tests then compare the recorded
 * names, the messages shown and the StartupState left behind, so they pin down the order of the
 * steps as well as the result. Command line parsing and splash progress are checked directly, and
 * the settings tests write raw values under a temporary root and look at what LoadSettings makes
 * of them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/app/Startup.h"

using namespace korvia::viewer::app;

namespace {

// Records each step; `fail` names the one step that fails.
struct RecordingHost : StartupHost {
    std::vector<std::string> steps, messages;
    std::string fail;
    std::vector<std::string> arguments;
    bool second = false;

    // The name is recorded before it is compared, so a failing step is itself the last entry in
    // `steps`; the tests rely on this to see that nothing ran after it. An empty `fail` matches no
    // step name, so by default everything succeeds.
    bool Step(const std::string& name) {
        steps.push_back(name);
        return name != fail;
    }
    void InitRelayLock() override { Step("relay lock"); }
    // The comma drops Step's result: the answer comes from `second` alone, and naming "instance"
    // in `fail` changes nothing.
    bool IsSecondInstance() override { return Step("instance"), second; }
    void ActivateRunningInstance() override { Step("activate running"); }
    void LoadLanguage() override { Step("language"); }
    CommandLineInfo ParseCommandLine() override {
        Step("parse");
        // The qualified name is needed: inside this struct a plain ParseCommandLine finds the
        // override, which takes no arguments, and hides the free function.
        return korvia::viewer::app::ParseCommandLine(arguments, "rebuild");
    }
    void LoadSettings() override { Step("settings"); }
    void StoreProcessId() override { Step("pid"); }
    // The two names let a test tell a start with splash from one without; to fail an ordinary
    // start, `fail` has to be "frame+splash".
    bool CreateMainFrame(bool splash) override { return Step(splash ? "frame+splash" : "frame"); }
    void CreateDataSourceManager() override { Step("dsx manager"); }
    bool ProcessShellCommand(const CommandLineInfo&) override { return Step("shell command"); }
    void InitScreens() override { Step("screens"); }
    void RebuildStudyIndex() override { Step("rebuild"); }
    bool OpenDatabase() override { return Step("database"); }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    // The id becomes part of the text, so a test can check which message was chosen without the
    // real wording: 153 gives "text 153".
    std::string Text(unsigned id) override { return "text " + std::to_string(id); }
    bool LoadMenus() override { return Step("menus"); }
    void ApplyProfileServerRule() override { Step("profile server"); }
    void LoadDataSources() override { Step("data sources"); }
    void LoadAnalysisPrograms() override { Step("analysis"); }
    void StepSplash(int) override { Step("splash"); }
    bool InitDICOMLibrary() override { return Step("dicom"); }
    void Load3DPlugins() override { Step("3d"); }
    void DetectPaletteDisplay() override { Step("palette"); }
    void PassDICOMLibraryToPlugins() override { Step("library to plug-ins"); }
    bool CreateStudyManager() override { return Step("study manager"); }
    bool CreateProfileManagers() override { return Step("profiles"); }
    bool BuildToolBars() override { return Step("toolbars"); }
    void InstallProfileMenu() override { Step("profile menu"); }
    void RecalcLayout() override { Step("layout"); }
    void InitAuditLog() override { Step("audit"); }
    void MarkFrameStarted() override { Step("started"); }
    void SendLoginRequest() override { Step("login"); }
};

}  // namespace

TEST(Startup, RunsEveryStepInOrderAndAsksForTheLogin) {
    RecordingHost host;
    StartupState state;
    ASSERT_TRUE(InitInstance(host, state));
    // With no arguments "parse" comes twice, before the settings and again after the data source
    // manager, and "rebuild" is absent. "splash" comes four times, since StepSplash records the
    // same name whatever its number.
    std::vector<std::string> expected = {
        "relay lock", "instance", "language", "parse", "settings", "pid", "frame+splash", "dsx manager", "parse",
        "shell command", "screens", "database", "menus", "profile server", "data sources", "analysis", "splash",
        "dicom", "3d", "palette", "library to plug-ins", "study manager", "splash", "profiles", "splash",
        "toolbars", "profile menu", "layout", "audit", "splash", "started", "login"};
    EXPECT_EQ(host.steps, expected);
    EXPECT_TRUE(state.dicomLibraryInitialized);
    EXPECT_TRUE(host.messages.empty());
}

TEST(Startup, ANullDatabaseShowsMessage153AndStops) {
    RecordingHost host;
    host.fail = "database";
    StartupState state;
    EXPECT_FALSE(InitInstance(host, state));
    EXPECT_EQ(host.messages, std::vector<std::string>{"text 153"});
    EXPECT_EQ(host.steps.back(), "database");
}

TEST(Startup, FailuresStopWithTheirOwnMessageOrNone) {
    struct Case {
        const char* step;
        std::size_t messages;
    };
    // Of these four only the DICOM failure shows a message; the others return false silently.
    for (Case c : {Case{"frame+splash", 0}, Case{"menus", 0}, Case{"dicom", 1}, Case{"toolbars", 0}}) {
        RecordingHost host;
        host.fail = c.step;
        StartupState state;
        EXPECT_FALSE(InitInstance(host, state)) << c.step;
        EXPECT_EQ(host.messages.size(), c.messages) << c.step;
        EXPECT_EQ(host.steps.back(), c.step);
        // The flag follows the order of the steps: the frame and the menus fail before the library
        // is reached, "dicom" is the library's own failure, and only "toolbars" fails after it was
        // initialized.
        EXPECT_EQ(state.dicomLibraryInitialized, std::string(c.step) == "toolbars");
    }
}

TEST(Startup, AnAutomationStartSkipsTheSecondParseTheRebuildAndTheLogin) {
    RecordingHost host;
    host.arguments = {"-Automation", "-rebuild"};
    StartupState state;
    ASSERT_TRUE(InitInstance(host, state));
    EXPECT_TRUE(state.startedForAutomation);
    EXPECT_EQ(std::count(host.steps.begin(), host.steps.end(), "parse"), 1);
    for (const char* skipped : {"shell command", "rebuild", "login", "frame+splash"})
        EXPECT_EQ(std::count(host.steps.begin(), host.steps.end(), skipped), 0) << skipped;
    EXPECT_EQ(std::count(host.steps.begin(), host.steps.end(), "frame"), 1) << "no splash for automation";

    // The same switch without automation does rebuild, so it was the automation start that held it
    // back above. `state` still carries the first run's values, which must not influence this one.
    RecordingHost plain;
    plain.arguments = {"-rebuild"};
    ASSERT_TRUE(InitInstance(plain, state));
    EXPECT_EQ(std::count(plain.steps.begin(), plain.steps.end(), "rebuild"), 1);
}

TEST(Startup, ASecondInstanceActivatesTheFirstAndStops) {
    RecordingHost host;
    host.second = true;
    StartupState state;
    // False here means only that this process should end; no step has failed.
    EXPECT_FALSE(InitInstance(host, state));
    EXPECT_FALSE(state.primaryInstance);
    EXPECT_EQ(host.steps, (std::vector<std::string>{"relay lock", "instance", "activate running"}));
}

TEST(Startup, TheRebuildSwitchMatchesOnlyInItsOwnCase) {
    EXPECT_TRUE(ParseCommandLine({"-rebuild"}, "rebuild").rebuild);
    EXPECT_TRUE(ParseCommandLine({"/rebuild"}, "rebuild").rebuild);
    EXPECT_FALSE(ParseCommandLine({"-Rebuild"}, "rebuild").rebuild);
    // An argument that is no switch is kept as a file to open, and embedding turns the splash off.
    CommandLineInfo embedded = ParseCommandLine({"-embedding", "a.dcm"}, "rebuild");
    EXPECT_TRUE(embedded.embedding);
    EXPECT_FALSE(embedded.showSplash);
    EXPECT_EQ(embedded.files, std::vector<std::string>{"a.dcm"});
}

TEST(Startup, SplashProgressStaysFullPastItsEnd) {
    SplashProgress p;
    // Twelve steps of 100 would add up to 1200; the value stops at 1000, where the bar is 170
    // pixels wide.
    for (int i = 0; i < 12; ++i) p.Step(100);
    EXPECT_EQ(p.Value(), 1000);
    EXPECT_EQ(p.BarPixels(), 170);
}

// A new data root: the storage, disc-image and log folders exist once the settings are read,
// the defaults' and those the settings name.
TEST(Settings, LoadSettingsMakesTheFoldersTheSettingsName) {
    korvia::test::TempRoot root;
    auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                     korvia::sitebase::kSettingsKey);
    ASSERT_TRUE(key);
    // Two levels below the root, so the missing parent has to be made as well.
    const std::filesystem::path logs = root.path() / "somewhere" / "logs";
    ASSERT_FALSE(key->SetString("Log Dir", logs.string()));
    ViewerSettings s;
    LoadSettings(s);
    for (const std::string& folder : {s.StorageDir, s.CDDir, logs.string()}) {
        EXPECT_FALSE(folder.empty());
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    }
}

TEST(Settings, LoadSettingsMendsThresholdAndGamma) {
    korvia::test::TempRoot root;
    auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                     korvia::sitebase::kSettingsKey);
    ASSERT_TRUE(key);
    // Both values are unusable on purpose: 3 is raised to 5, and the text "abc" becomes a gamma of
    // 1.0.
    ASSERT_FALSE(key->SetDword("Watermark Threshold", 3));
    ASSERT_FALSE(key->SetString("Gamma", "abc"));
    ViewerSettings s;
    LoadSettings(s);
    EXPECT_EQ(s.WatermarkThreshold, 5);
    EXPECT_FLOAT_EQ(s.Gamma, 1.0f);
    EXPECT_EQ(s.RefreshLocalList, 1);
    // Saving writes the mended values over the bad ones, the gamma as text with two decimals.
    SaveSettings(s);
    EXPECT_EQ(key->GetDword("Watermark Threshold"), 5u);
    EXPECT_EQ(key->GetString("Gamma"), "1.00");

    for (const char* text : {"0", "-2.5", "abc", ""}) EXPECT_FLOAT_EQ(ParseGamma(text), 1.0f) << text;
    EXPECT_FLOAT_EQ(ParseGamma("2.2"), 2.2f);
    // The separator is added only where the folder does not already end in one.
    EXPECT_EQ(JoinInstallPath("/opt/korvia/", "dicora3.dct"), "/opt/korvia/dicora3.dct");
    EXPECT_EQ(JoinInstallPath("/opt/korvia", "dicora3.dct"), "/opt/korvia/dicora3.dct");
}
