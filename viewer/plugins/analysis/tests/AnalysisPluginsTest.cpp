// The analysis program table over a Plugins folder of the test's own: names, the placeholder, the
// commands and the menu, and the start with its refusals (a real shared object that leaves a mark
// when loaded).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "korvia/test/TempRoot.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/ProgramCalls.h"
#include "korvia/viewer/analysis/AnalysisPlugins.h"

namespace fs = std::filesystem;
using korvia::viewer::KorviaException;
using korvia::viewer::analysis::CPlugins;
using korvia::viewer::analysis::DediZidedPluginManager;

namespace {

// Each test gets a new temporary root. The folder path is built from root, so root has to stay
// declared before it.
struct Programs : ::testing::Test {
    korvia::test::TempRoot root;
    fs::path folder = root.path() / "Plugins";
    DediZidedPluginManager manager;

    void SetUp() override { fs::create_directories(folder); }
    void Touch(const std::string& name) { std::ofstream(folder / name) << "not a program"; }
    void Install(const std::string& name) {
        fs::copy_file(TEST_PROGRAM, folder / name, fs::copy_options::overwrite_existing);
        // This replaces whatever mode the copy brought along, so that only the owner can write to
        // the file; a launch is refused when others can.
        fs::permissions(folder / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    int Scan() {
        // The empty component leaves a separator at the end of the directory, so the manager is
        // also tried with that form.
        manager.SetPluginDirectory((folder / "").string());
        return manager.ScanPlugins();
    }
    // Returns the text id of the refusal, or 0 when nothing is thrown. A refusal with a text of
    // its own can have id 0 too, so it cannot be told from success here.
    unsigned TextOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const KorviaException& e) {
            return e.GetTextId();
        }
        return 0;
    }
};

TEST(ProgramNames, AreTheFileNamesLettersWithTheirCapitals) {
    // Digits, dots and underscores go, and a letter after an underscore becomes a capital:
    // "vari_dovo.so" gives VariDovo. An inner capital of the file name does not survive by itself,
    // as "DerozEdor2.so" gives Derozedor.
    const std::pair<const char*, const char*> cases[] = {
        {"vari_dovo.so", "VariDovo"},     {"dadivodivaru.so", "Dadivodivaru"}, {"DerozEdor2.so", "Derozedor"},
        {"zir.so", "ZIR"},                {"ZuRoZeZ.so", "ZuroZEZ"},           {"a.b_c.so", "AbC"},
        {"reruroduz-1.0.so", "Reruroduz"}, {"_x.so", "X"},
    };
    for (const auto& [file, name] : cases) EXPECT_EQ(CPlugins::DisplayName(file), name) << file;
}

TEST_F(Programs, AnEmptyFolderListsThePlaceholderAndAMissingOneNothing) {
    Touch("notes.txt");
    Touch("unknown_tool.so");  // no product name in it
    // The placeholder is counted as an entry, so the result is 1 although neither file is listed.
    EXPECT_EQ(Scan(), 1);
    EXPECT_EQ(manager.GetEntry(1)->name, "No Plugin installed");
    EXPECT_EQ(manager.GetEntry(1)->state, 999);
    EXPECT_FALSE(manager.IsAvailable());
    EXPECT_EQ(manager.AppendPluginMenu(227, "Analysis Program", "").size(), 1u) << "only the caller's entry";
    EXPECT_EQ(TextOf([&] { manager.FindPlugins("No Plugin"); }), 436u);

    DediZidedPluginManager none;
    none.SetPluginDirectory((root.path() / "missing").string());
    // A folder that does not exist is not taken over, and the scan then lists nothing, not even
    // the placeholder.
    EXPECT_EQ(none.GetPluginDirectory(), "");
    EXPECT_EQ(none.ScanPlugins(), 0);
    EXPECT_FALSE(none.IsAvailable());
}

TEST_F(Programs, TheListedProgramsAreTheMenusCommandsInNameOrder) {
    Touch("vari_dovo.so");
    Touch("dadivodiv_aru.so");
    Touch("other.so");
    ASSERT_EQ(Scan(), 2);
    EXPECT_TRUE(manager.IsAvailable());
    // An entry's name is the display name, a tab and the version; these files hold only text and
    // are listed with 0.0.
    EXPECT_EQ(manager.GetEntry(1)->name, "DadivodivAru\t0.0");
    EXPECT_EQ(manager.GetEntry(2)->name, "VariDovo\t0.0");
    // A command is 59530 plus the entry's position from 1, so the second entry is 59532. The
    // search takes the name without its version.
    EXPECT_EQ(manager.FindPlugins("VariDovo"), 59532);
    EXPECT_EQ(manager.GetNameAt(59531), "DadivodivAru\t0.0");
    // The first two values lie just outside the two listed entries, one on each side.
    for (int command : {59530, 59533, 59560, 0})
        EXPECT_EQ(TextOf([&] { manager.GetNameAt(command); }), 436u) << command;
    // An empty name is refused and does not match the first entry.
    EXPECT_EQ(TextOf([&] { manager.FindPlugins(""); }), 436u);
    EXPECT_EQ(TextOf([&] { manager.FindPlugins("Zoru"); }), 436u);

    const auto menu = manager.AppendPluginMenu(227, "Analysis Program", "VariDovo\t0.0");
    // The caller's entry, a separator and the two programs. The mark is set by the full listed
    // name, version included.
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0].command, 227);
    EXPECT_TRUE(menu[1].separator);
    EXPECT_EQ(menu[2].command, 59531);
    EXPECT_FALSE(menu[2].checked);
    EXPECT_EQ(menu[3].command, 59532);
    EXPECT_TRUE(menu[3].checked);
}

TEST_F(Programs, ALaunchLoadsTheProgramOnceAndRefusesASecondWhileItRuns) {
    Install("vari_dovo.so");
    // The test program leaves its mark at the path in the environment variable, which therefore
    // has to be set before the launch.
    const fs::path mark = root.path() / "mark";
    ::setenv("KORVIA_TEST_PROGRAM_MARK", mark.c_str(), 1);
    ASSERT_EQ(Scan(), 1);
    manager.LaunchPlugin(59531, true);
    EXPECT_TRUE(fs::exists(mark)) << "the program was not loaded";
    // This is the entry's position, not its command; it stands for a program that was started but
    // has not announced a window.
    EXPECT_EQ(manager.Launching(), 1);
    EXPECT_NE(manager.GetEntry(1)->module, nullptr);

    // the program announces its window: it runs, and a second start is refused
    manager.SetRunning(42);
    EXPECT_TRUE(manager.IsPluginRunning(59531));
    try {
        manager.LaunchPlugin(59531, true);
        ADD_FAILURE() << "a running program started again";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetTextId(), 434u);
        // A code other than 0 tells the caller not to show the refusal; the last test expects 0
        // for refusals the user does see.
        EXPECT_NE(e.GetCode(), 0) << "a refusal of the manager is not shown";
    }
    // its end: not running, and the next start frees it first
    manager.OnPluginClosed(manager.GetEntry(1)->module);
    EXPECT_FALSE(manager.AnyRunning());
    EXPECT_FALSE(manager.IsPluginRunning(59531));
    // Closing clears the window but keeps the module, which FreeIdlePlugins deals with below.
    EXPECT_EQ(manager.GetEntry(1)->window, 0u);

    // the window the program made is still open: its code may still be called and stays loaded;
    // once the window is gone the program is freed
    void* module = manager.GetEntry(1)->module;
    const std::vector<std::uintptr_t> windows = korvia::viewer::ProgramWindowsOf(module);
    // With exactly one window, destroying windows[0] is enough to let the module go.
    ASSERT_EQ(windows.size(), 1u);
    manager.FreeIdlePlugins();
    EXPECT_EQ(manager.GetEntry(1)->module, module);
    KorviaProgramCallTable()->destroyWindow(windows[0]);
    EXPECT_TRUE(korvia::viewer::ProgramWindowsOf(module).empty());
    manager.FreeIdlePlugins();
    EXPECT_EQ(manager.GetEntry(1)->module, nullptr);
    ::unsetenv("KORVIA_TEST_PROGRAM_MARK");
}

TEST_F(Programs, AProgramOthersCanChangeOrThatLiesElsewhereIsNotLoaded) {
    Install("vari_dovo.so");
    fs::permissions(folder / "vari_dovo.so", fs::perms::others_write, fs::perm_options::add);
    fs::create_directories(root.path() / "elsewhere");
    fs::copy_file(TEST_PROGRAM, root.path() / "elsewhere" / "real.so");
    fs::create_symlink(root.path() / "elsewhere" / "real.so", folder / "zir.so");
    // Both files are still listed: the refusal comes at the launch, not at the scan.
    ASSERT_EQ(Scan(), 2);
    for (const char* name : {"VariDovo", "ZIR"}) {
        const int command = manager.FindPlugins(name);
        try {
            manager.LaunchPlugin(command, true);
            ADD_FAILURE() << name << " was loaded";
        } catch (const KorviaException& e) {
            EXPECT_EQ(e.GetCode(), 0) << name << ": shown to the user";
            EXPECT_FALSE(e.GetMessage().empty()) << name;
        }
        // A refused launch must not leave its entry marked as starting.
        EXPECT_EQ(manager.Launching(), 0) << name;
    }
}

}  // namespace
