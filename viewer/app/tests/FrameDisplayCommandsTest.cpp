// The scanning program of command 6398: found in the folder its settings name, with or without a
// separator at the folder's end, and started there without a shell; and the view Copy takes its
// image from.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "WireDisplay.h"
#include "WireImageCommands.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"

namespace fs = std::filesystem;
using namespace korvia;

namespace {

std::string ReadWhenWritten(const fs::path& file) {
    // the program runs on its own: its file is looked for until it is there
    for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

}  // namespace

TEST(Scanner, StartsInItsFolderWhetherOrNotTheFolderEndsInASeparator) {
    test::TempRoot root;
    const fs::path folder = root.path() / "Korvia Scan \"quoted\"";
    fs::create_directories(folder);
    const fs::path program = folder / "kvScan";
    // written aside and moved in: the file is there only once it holds the line
    std::ofstream(program) << "#!/bin/sh\npwd > started.tmp && mv started.tmp started.txt\n";
    ::chmod(program.c_str(), 0755);
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, viewer::app::kScannerSettingsKey);
    ASSERT_TRUE(key);

    for (const std::string& stored : {folder.string(), folder.string() + "/"}) {
        fs::remove(folder / "started.txt");
        ASSERT_FALSE(key->SetString("Install Dir", stored, platform::ValueType::ExpandString));
        ASSERT_EQ(viewer::app::ScannerProgram(), program) << stored;
        EXPECT_TRUE(viewer::app::LaunchScanner()) << stored;
        EXPECT_EQ(fs::path(ReadWhenWritten(folder / "started.txt")), folder) << stored;
    }
}

TEST(Scanner, AMissingSettingOrProgramIsAFailure) {
    test::TempRoot root;
    EXPECT_FALSE(viewer::app::ScannerProgram());
    EXPECT_FALSE(viewer::app::LaunchScanner());
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, viewer::app::kScannerSettingsKey);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->SetDword("Install Dir", 1));  // not a text
    EXPECT_FALSE(viewer::app::ScannerProgram());
    ASSERT_FALSE(key->SetString("Install Dir", root.path().string()));  // no program there
    EXPECT_FALSE(viewer::app::LaunchScanner());
}

// ---- Copy: the view the image is taken from

TEST(CopySource, TheNewestSelectedViewOfTheHistoryStepsBackToTheOldestAndGivesUpAfter33Looks) {
    struct Case {
        const char* name;
        std::vector<int> history;  // view index per place, oldest first
        std::vector<int> selected;
        int expected, looks;
    } cases[] = {
        {"the newest entry's view is selected", {0, 2, 1}, {1, 2}, 1, 1},
        {"older entries after an unselected newest", {0, 2, 1}, {2}, 2, 2},
        {"the oldest is looked at again and again", {0, 2, 1}, {}, -1, 33},
        {"an empty history looks at view 0", {}, {0}, 0, 1},
        {"an empty history without view 0 selected", {}, {1}, -1, 33},
    };
    for (const Case& c : cases) {
        std::vector<int> looked;
        const int view = korvia::viewer::app::CopySourceView(
            static_cast<int>(c.history.size()),
            [&](int place) { return c.history.empty() ? 0 : c.history[static_cast<std::size_t>(place)]; },
            [&](int v) {
                looked.push_back(v);
                return std::find(c.selected.begin(), c.selected.end(), v) != c.selected.end();
            });
        EXPECT_EQ(view, c.expected) << c.name;
        EXPECT_EQ(static_cast<int>(looked.size()), c.looks) << c.name;
    }
}
