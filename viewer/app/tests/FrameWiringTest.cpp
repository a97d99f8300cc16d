// What the frame plugs into the views, off screen: the toolbars the views ask follow the
// frame's managers (made again at each profile switch), the profile's presets and sensitivity
// are read as they are now, and the reference-line and linking commands keep their modes
// apart.
#include <gtest/gtest.h>

#include <QApplication>

#include "MainFrame.h"
#include "WireView.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/contracts/Neighbours.h"
#include "korvia/viewer/prefs/GeneralPages.h"
#include "korvia/viewer/prefs/OptionsSheet.h"
#include "korvia/viewer/ui/Xml.h"
#include "korvia/viewer/view/ViewHost.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer;
using korvia::viewer::app::MainFrame;

namespace {
void QtApp() {
    korvia::test::QtApp(true);
}
}  // namespace

TEST(FrameWiring, TheViewsReadTheFramesToolbarsProfileAndModes) {
    QtApp();
    korvia::test::TempRoot root;
    view::ViewEnv() = view::ViewEnvironment{};
    MainFrame frame(false);
    app::WireViews(frame);
    view::ViewEnvironment& env = view::ViewEnv();
    ASSERT_NE(env.toolBars, nullptr);
    EXPECT_EQ(env.toolBars->GetItemState(6332), -1) << "no toolbars made yet: no item";
    ASSERT_TRUE(frame.CreateToolBars());
    EXPECT_EQ(env.toolBars->GetItemState(6332), frame.GetToolBarManager()->GetItemState(6332))
        << "the managers made later answer through the same pointer";
    EXPECT_GE(env.toolBars->GetItemState(6332), 0);
    EXPECT_TRUE(env.message) << "the views' message boxes";
    EXPECT_NE(env.studyInterface, nullptr);

    prefs::WindowLevelSensitivity() = 250;
    EXPECT_EQ(view::WindowLevelSensitivityNow(), 250) << "the dialog's value at the next step";
    prefs::WindowLevelSensitivity() = 50;
    ui::XmlDocument profile = ui::ParseXml("<PREFERENCES><WINDOWLEVELPRESET/></PREFERENCES>");
    prefs::TheUserProfile().SetDocument(profile);
    ASSERT_TRUE(env.presetDocument);
    EXPECT_EQ(env.presetDocument(), profile) << "the user's profile document itself";

    // 6335 shows every line and excludes the other two; 6324 and 6326 may be on together.
    auto lines = [&] {
        return std::to_string(env.showAllReferenceLines) + std::to_string(env.showFirstLastReferenceLines) +
               std::to_string(env.showCurrentReferenceLine) + std::to_string(env.referenceLinesShown);
    };
    frame.OnCommand(6324);
    frame.OnCommand(6326);
    EXPECT_EQ(lines(), "0111");
    frame.OnCommand(6335);
    EXPECT_EQ(lines(), "1001");
    frame.OnCommand(6335);
    EXPECT_EQ(lines(), "0000");
    // The two linking modes exclude each other and end the 3-D cursor.
    frame.SetToolState(6383, 1);
    frame.OnCommand(6312);
    EXPECT_TRUE(env.positionSync);
    EXPECT_FALSE(env.positionSyncResetsOffset);
    EXPECT_EQ(frame.GetToolState(6383), 0);
    frame.OnCommand(6308);
    EXPECT_TRUE(env.positionSync);
    EXPECT_TRUE(env.positionSyncResetsOffset);
    frame.OnCommand(6308);
    EXPECT_FALSE(env.positionSync);
    prefs::TheUserProfile().SetDocument(nullptr);
    view::ViewEnv() = view::ViewEnvironment{};
}
