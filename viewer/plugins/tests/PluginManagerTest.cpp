#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DSXPluginManager.h"

namespace fs = std::filesystem;
using namespace korvia::viewer;

namespace {

const fs::path kPlugins = TEST_PLUGIN_DIR;

std::string Plugin(const char* name) { return (kPlugins / (std::string(name) + ".so")).string(); }

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder holding copies of some of the test plug-ins.
fs::path FolderWith(const korvia::test::TempRoot& root, std::initializer_list<const char*> names) {
    fs::path folder = root.path() / "DSX";
    fs::create_directories(folder);
    for (const char* name : names) fs::copy_file(Plugin(name), folder / (std::string(name) + ".so"));
    return folder;
}

}  // namespace

TEST(PluginManager, PluginsWithoutExportOrFactoryLeaveNoEntry) {
    DSXPluginManager manager;
    EXPECT_EQ(manager.LoadPlugin(Plugin("kvDSXNoExport")), nullptr);
    EXPECT_EQ(manager.LoadPlugin(Plugin("kvDSXNull")), nullptr);
    EXPECT_EQ(manager.LoadPlugin("/no/such/kvDSXMissing.so"), nullptr);
    EXPECT_EQ(manager.GetCount(), 0);

    CObjectFactory* good = manager.LoadPlugin(Plugin("kvDSXGood"));
    ASSERT_NE(good, nullptr);
    ASSERT_EQ(manager.GetCount(), 1);
    EXPECT_EQ(manager.GetInfo(0).identifier, "{7E57DA7A-0000-4000-8000-000000000001}");
    EXPECT_EQ(manager.GetInfo(0).path, Plugin("kvDSXGood"));
    EXPECT_TRUE(manager.GetInfo(0).name.empty());
    EXPECT_THROW(manager.CPluginManager::GetFactory(1), std::invalid_argument);
    EXPECT_THROW(manager.CPluginManager::GetFactory(-1), std::invalid_argument);
}

TEST(PluginManager, NewSourcesGetTheDatabaseAndTheRelay) {
    auto* database = reinterpret_cast<korvia::sitebase::CDatabase*>(0x1234);
    App().StudyIndexDatabase = database;
    DSXPluginManager manager;
    auto* factory = dynamic_cast<korvia::dsx::FakeDSXFactory*>(manager.LoadPlugin(Plugin("kvDSXGood")));
    App().StudyIndexDatabase = nullptr;
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->Database(), database);
    EXPECT_EQ(factory->Relay(), &DSXPluginManager::RelayWindowMessage);
    EXPECT_TRUE(manager.SetUserName(0, "reader"));
    EXPECT_FALSE(manager.SetUserName(1, "reader"));
    factory->acceptUserName = false;
    EXPECT_FALSE(manager.SetUserName(0, "reader"));
}

TEST(PluginManager, FolderLoadFindsDataSourcesByIdentifier) {
    korvia::test::TempRoot root;
    DSXPluginManager empty;
    empty.SetFolder((root.path() / "none").string());
    EXPECT_FALSE(empty.LoadPlugins());

    fs::path folder = FolderWith(root, {"kvDSXNull", "kvDSXGood", "kvDSXTwin", "kvDSXNoExport"});
    DSXPluginManager manager;
    manager.SetFolder(folder.string());
    EXPECT_TRUE(manager.LoadPlugins());
    ASSERT_EQ(manager.GetCount(), 2);  // the twin reports the same identifier and is kept too
    EXPECT_EQ(manager.GetFactory("{7E57DA7A-0000-4000-8000-000000000001}"), manager.GetFactory(0));
    EXPECT_EQ(manager.GetFactory("{7e57da7a-0000-4000-8000-000000000001}"), nullptr);
    EXPECT_EQ(manager.GetFactory(""), nullptr);

    fs::path bare = root.path() / "bare";
    fs::create_directories(bare);
    DSXPluginManager none;
    none.SetFolder(bare.string());
    EXPECT_FALSE(none.LoadPlugins());
}

TEST(PluginManager, FactoryIsDeletedBeforeItsLibraryIsUnloaded) {
    korvia::test::TempRoot root;
    fs::path log = root.path() / "plugin.log";
    ::setenv("KORVIA_TEST_PLUGIN_LOG", log.c_str(), 1);
    // A copy of its own, so no other test holds the library loaded.
    fs::path folder = FolderWith(root, {"kvDSXGood"});
    {
        DSXPluginManager manager;
        ASSERT_NE(manager.LoadPlugin((folder / "kvDSXGood.so").string()), nullptr);
        EXPECT_TRUE(manager.UnloadAll());
        EXPECT_EQ(manager.GetCount(), 0);
        EXPECT_TRUE(manager.UnloadAll());
        ASSERT_NE(manager.LoadPlugin((folder / "kvDSXGood.so").string()), nullptr);
    }  // the destructor unloads again
    ::unsetenv("KORVIA_TEST_PLUGIN_LOG");
    EXPECT_EQ(ReadAll(log), "factory\nunloaded\nfactory\nunloaded\n");
}
