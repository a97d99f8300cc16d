// The messages of running analysis programs: who may send, the announcement and its answer, the
// projector relay, the close, and the import request cut down to the allowed folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "korvia/test/TempRoot.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/analysis/AnalysisPlugins.h"

namespace fs = std::filesystem;
using korvia::viewer::KorviaException;
using korvia::viewer::WindowHandle;
using korvia::viewer::analysis::DediZidedPluginManager;
using korvia::viewer::analysis::ImportRequest;
using korvia::viewer::analysis::ProgramCopyData;

namespace {

struct Sent {
    WindowHandle window;
    std::uintptr_t code;
    std::uint32_t size;
    const void* data;
    bool runningThen;
};

struct RunningPrograms : ::testing::Test {
    korvia::test::TempRoot root;
    fs::path folder = root.path() / "Plugins";
    fs::path inbox = root.path() / "inbox";
    DediZidedPluginManager manager;
    std::vector<Sent> sent;
    std::vector<ImportRequest> imports;

    void SetUp() override {
        fs::create_directories(folder);
        fs::create_directories(inbox);
        for (const char* name : {"vari_dovo.so", "dadivodiv_aru.so"}) {
            fs::copy_file(TEST_PROGRAM, folder / name);
            fs::permissions(folder / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        }
        manager.SetPluginDirectory(folder.string());
        ASSERT_EQ(manager.ScanPlugins(), 2);
        DediZidedPluginManager::ProgramHooks hooks;
        hooks.sendToWindow = [this](WindowHandle w, const ProgramCopyData& m) {
            const int n = manager.FindPluginByWindow(w);
            sent.push_back({w, m.code, m.size, m.data, n != 0 && manager.GetEntry(n)->running});
        };
        hooks.importImages = [this](const ImportRequest& r) { imports.push_back(r); };
        hooks.importFolders = {inbox};
        manager.SetProgramHooks(std::move(hooks));
    }
    int Number(const std::string& name) const { return manager.FindPluginByName(name); }
    // Starts the program and lets it announce `window`.
    void Start(const std::string& name, WindowHandle window) {
        manager.LaunchPlugin(Number(name), false);
        const ProgramCopyData hello{2, 8, reinterpret_cast<const void*>(window)};
        manager.ProcessCopyDataMessage(window, &hello);
    }
    unsigned TextOf(WindowHandle sender, const ProgramCopyData& m) {
        try {
            manager.ProcessCopyDataMessage(sender, &m);
        } catch (const KorviaException& e) {
            return e.GetTextId();
        }
        return 0;
    }
};

TEST_F(RunningPrograms, AnAnnouncementIsAnsweredWithTheImagesBeforeTheProgramCountsAsRunning) {
    Start("VariDovo", 41);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].window, 41u);
    EXPECT_EQ(sent[0].code, 10u);
    EXPECT_FALSE(sent[0].runningThen);
    EXPECT_TRUE(manager.GetEntry(Number("VariDovo"))->running);
    EXPECT_EQ(manager.FindPluginByWindow(41), Number("VariDovo"));

    // nothing being started, or a window that is not the sender's own: no announcement
    sent.clear();
    const ProgramCopyData other{2, 8, reinterpret_cast<const void*>(WindowHandle{43})};
    manager.ProcessCopyDataMessage(42, &other);
    const ProgramCopyData late{2, 8, reinterpret_cast<const void*>(WindowHandle{44})};
    manager.ProcessCopyDataMessage(44, &late);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(manager.FindPluginByWindow(44), 0);
}

TEST_F(RunningPrograms, OnlyAnnouncedWindowsAreHeardAndUnknownCodesAreIgnored) {
    EXPECT_EQ(TextOf(0, ProgramCopyData{108, 0, nullptr}), 435u);
    EXPECT_EQ(TextOf(41, ProgramCopyData{}), 0u);
    try {
        manager.ProcessCopyDataMessage(41, nullptr);
        ADD_FAILURE() << "a null message was taken";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetTextId(), 435u);
    }
    // a stranger's close and import change nothing
    Start("VariDovo", 41);
    sent.clear();
    const std::string file = (inbox / "a.dcm").string();
    std::ofstream(file) << "x";
    const char* texts[] = {"1,1,0,1", file.c_str()};
    EXPECT_EQ(TextOf(77, ProgramCopyData{108, sizeof texts, texts}), 0u);
    EXPECT_EQ(TextOf(77, ProgramCopyData{999, 0, nullptr}), 0u);
    EXPECT_TRUE(imports.empty());
    EXPECT_TRUE(manager.GetEntry(Number("VariDovo"))->running);
    for (std::uintptr_t code : {6u, 111u, 2000u}) EXPECT_EQ(TextOf(41, ProgramCopyData{code, 0, nullptr}), 0u) << code;
    EXPECT_TRUE(sent.empty());
    // requests of the image hand-over are told they failed
    EXPECT_EQ(TextOf(41, ProgramCopyData{109, 0, nullptr}), 0u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 201u);
    EXPECT_EQ(sent[0].size, sizeof(const char*) + 8);  // text pointer, 0, 16

    // the program's own close ends it, whatever module it names
    EXPECT_EQ(TextOf(41, ProgramCopyData{999, 0, reinterpret_cast<const void*>(std::uintptr_t{1})}), 0u);
    EXPECT_FALSE(manager.GetEntry(Number("VariDovo"))->running);
    EXPECT_EQ(manager.FindPluginByWindow(41), 0);
}

TEST_F(RunningPrograms, TheProjectorRelayNeedsTheProjectorRunning) {
    Start("VariDovo", 41);
    const int payload = 7;
    EXPECT_EQ(TextOf(41, ProgramCopyData{105, 4, &payload}), 436u);
    Start("DadivodivAru", 52);
    sent.clear();
    EXPECT_EQ(TextOf(41, ProgramCopyData{105, 4, &payload}), 0u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].window, 52u);
    EXPECT_EQ(sent[0].code, 105u);
    EXPECT_EQ(sent[0].data, &payload);
    EXPECT_EQ(sent[0].size, 4u);
}

TEST_F(RunningPrograms, AnImportTakesOnlyFilesBelowTheAllowedFolders) {
    Start("VariDovo", 41);
    const fs::path a = inbox / "a.dcm", sub = inbox / "series";
    std::ofstream(a) << "x";
    fs::create_directories(sub);
    const fs::path outside = root.path() / "private.dcm";
    std::ofstream(outside) << "x";
    fs::create_symlink(outside, inbox / "link.dcm");
    const std::string dotdot = (inbox / ".." / "private.dcm").string();

    struct Case {
        const char* what;
        std::vector<std::string> paths;
        const char* head;
        unsigned text;  // 0: imported
    };
    const std::vector<Case> cases = {
        {"a file and a folder inside", {a.string(), sub.string()}, "1,1,0,2", 0},
        {"a file outside", {a.string(), outside.string()}, "1,1,0,2", 456},
        {"up and out", {dotdot}, "1,0,0,1", 456},
        {"a link out of the folder", {(inbox / "link.dcm").string()}, "1,1,0,1", 456},
        {"the folder itself", {inbox.string()}, "1,1,0,1", 456},
        {"a missing file", {(inbox / "none.dcm").string()}, "1,0,0,1", 456},
        {"a head of two numbers", {a.string()}, "1,0", 481},
        {"a count beyond the array", {a.string()}, "1,0,0,5", 481},
    };
    for (const Case& c : cases) {
        imports.clear();
        std::vector<const char*> texts{c.head};
        for (const std::string& p : c.paths) texts.push_back(p.c_str());
        const ProgramCopyData m{108, static_cast<std::uint32_t>(texts.size() * sizeof(const char*)), texts.data()};
        EXPECT_EQ(TextOf(41, m), c.text) << c.what;
        if (c.text != 0) {
            EXPECT_TRUE(imports.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(imports.size(), 1u) << c.what;
        EXPECT_TRUE(imports[0].RemoveAfterImport());
        EXPECT_EQ(imports[0].paths, (std::vector<std::string>{fs::canonical(a).string(), fs::canonical(sub).string()}));
    }
    EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
