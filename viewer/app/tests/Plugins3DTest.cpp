// The 3-D plug-in manager: nothing loads before the status is asked for, a folder without the
// plug-in reads as not loaded, and the real plug-in is loaded once and kept whatever its trial found.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <filesystem>

#include "Plugins3D.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/QtApp.h"

using korvia::viewer::app::Ckv3DPluginManager;

namespace {

// The manager tests drive a plug-in manager whose window callback counts its calls and returns
// zero, so the count shows whether a trial load went as far as asking for a window. Order matters
// in them: reads that must not load come first, then the status read that loads, then repeats that
// must change nothing. Tests that point at the real plug-in folder call this helper first for the
// Qt application.
QApplication& ThreeDTestApp() { return korvia::test::QtApp(); }

TEST(ThreeDPluginManager, AFolderWithoutThePluginReadsAsNotLoaded) {
    korvia::test::TempRoot root;
    int windowAsked = 0;
    Ckv3DPluginManager manager([&] { ++windowAsked; return std::uintptr_t{0}; });
    manager.SetFolder(root.path().string());
    // Checked before GetStatus, because reading the status is itself what sets off the load.
    EXPECT_FALSE(manager.Tried());
    EXPECT_EQ(manager.GetStatus(), Ckv3DPluginManager::kNotLoaded);
    EXPECT_EQ(manager.GetCount(), 0);
    EXPECT_EQ(manager.GetFirstFactory(), nullptr);
    EXPECT_EQ(windowAsked, 0) << "no trial without a plug-in";
    EXPECT_FALSE(manager.LoadPlugins());
}

TEST(ThreeDPluginManager, ThePluginLoadsOnTheFirstReadOfTheStatusAndOnlyOnce) {
    ThreeDTestApp();
    int windowAsked = 0;
    Ckv3DPluginManager manager([&] { ++windowAsked; return std::uintptr_t{0}; });
    manager.SetFolder(KORVIA_DEEPVIEW_DIR);
    // The count has to be read ahead of GetStatus: after it the same call gives 1.
    EXPECT_EQ(manager.GetCount(), 0) << "naming the folder loads nothing";
    EXPECT_FALSE(manager.Tried());

    const std::int32_t status = manager.GetStatus();
    EXPECT_TRUE(status == Ckv3DPluginManager::kReady || status == Ckv3DPluginManager::kNoRenderDevice) << status;
    // the plug-in stays registered whether or not the trial renderer worked
    EXPECT_EQ(manager.GetCount(), 1);
    EXPECT_NE(manager.GetFirstFactory(), nullptr);
    EXPECT_EQ(windowAsked, 1);

    EXPECT_EQ(manager.GetStatus(), status);
    EXPECT_TRUE(manager.LoadPlugins());
    EXPECT_EQ(manager.GetCount(), 1) << "loaded a second time";
    EXPECT_EQ(windowAsked, 1);
}

TEST(ThreeDPluginManager, TheLoadOnAThreadIsWhatEveryReadThenFinds) {
    ThreeDTestApp();
    // The first pass reads the status straight after the start; the second goes directly to the
    // manager's destructor.
    for (const bool readAtOnce : {true, false}) {
        SCOPED_TRACE(readAtOnce ? "read while the thread may still run" : "left to the manager's end");
        int windowAsked = 0;
        // Atomic because the callback may run on the loading thread, and declared outside the
        // inner block so that it outlives the manager. The -1 means not told yet.
        std::atomic<int> told{-1};
        {
            Ckv3DPluginManager manager([&] { ++windowAsked; return std::uintptr_t{0}; });
            manager.SetFolder(KORVIA_DEEPVIEW_DIR);
            manager.LoadPluginsInBackground([&](std::int32_t status) { told = status; });
            EXPECT_EQ(windowAsked, 1) << "the window is asked on the caller's thread";
            if (readAtOnce) {
                EXPECT_TRUE(manager.Tried());
                const std::int32_t status = manager.GetStatus();
                EXPECT_TRUE(status == Ckv3DPluginManager::kReady || status == Ckv3DPluginManager::kNoRenderDevice) << status;
                // The callback has already run by the time GetStatus returns, so both hold the
                // same value.
                EXPECT_EQ(told.load(), status);
                EXPECT_EQ(manager.GetCount(), 1);
                EXPECT_NE(manager.GetFirstFactory(), nullptr);
                manager.LoadPluginsInBackground();
                EXPECT_EQ(manager.GetCount(), 1) << "loaded a second time";
                EXPECT_EQ(windowAsked, 1);
            }
        }
        EXPECT_NE(told.load(), -1) << "the thread had ended with the manager";
    }
}

TEST(ThreeDPluginManager, NothingIsOfferedBeforeStartUpMadeTheManager) {
    // Clears the program-wide manager, so the answer does not depend on earlier tests.
    korvia::viewer::app::SetThreeDPluginManager(nullptr);
    EXPECT_FALSE(korvia::viewer::app::ThreeDOffered());
}

}  // namespace
