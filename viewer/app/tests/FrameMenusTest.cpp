// The frame's menu bar as the user finds it: the document's menu while a series window is the
// current child, the frame's without one, and the administrator's limited review as a login
// applies it.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FrameCommands.h"
#include "MainFrame.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/app/MenuResources.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer;
using korvia::viewer::app::MainFrame;

namespace {

QApplication& QtApp() { return korvia::test::QtApp(true); }

// The commands of the bar's entries, and the titles of its menus with whether each is enabled.
struct Bar {
    std::set<std::uint16_t> commands;
    std::map<std::string, bool> titles;
};
Bar ShownBar(MainFrame& frame) {
    QCoreApplication::processEvents();  // the bar is made again after the change
    Bar bar;
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->menu()) walk(action->menu());
            else if (action->data().isValid()) bar.commands.insert(static_cast<std::uint16_t>(action->data().toUInt()));
        }
    };
    for (QAction* top : frame.menuBar()->actions()) {
        if (!top->menu()) continue;
        bar.titles[top->text().toStdString()] = top->menu()->isEnabled();
        walk(top->menu());
    }
    return bar;
}

void Menus(MainFrame& frame, bool limited) {
    frame.SetMenus(app::LoadMenuResource(app::kMenuFrame), app::LoadMenuResource(app::kMenuLimitedFrame),
                   app::LoadMenuResource(app::kMenuDocument), app::LoadMenuResource(app::kMenuLimitedDocument), limited);
}

}  // namespace

TEST(FrameMenus, ASeriesWindowBringsTheDocumentMenuAndTheLastOneGoneTheFramesComesBack) {
    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    Menus(frame, false);
    ASSERT_TRUE(frame.CreateToolBars());
    frame.show();
    ui::ModalityMask all;  // every item of the bar in the menus
    all.fill(true);
    frame.MainToolBarManager()->ShowForModalities(all);
    const std::string window = ViewerText(app::kTextWindowMenu);
    Bar bar = ShownBar(frame);
    EXPECT_EQ(bar.titles.count(window), 0u) << "the frame's menu has no Window menu";
    EXPECT_EQ(bar.commands.count(ids::kCloseWindow), 0u);
    ASSERT_TRUE(bar.commands.count(6329)) << "the toolbar's entries are in the frame's menu";

    ASSERT_NE(frame.ChooseTargetDocument(false), nullptr);
    bar = ShownBar(frame);
    EXPECT_EQ(bar.titles.count(window), 1u);
    EXPECT_TRUE(bar.commands.count(ids::kCloseWindow)) << "View, Close Window";
    EXPECT_TRUE(bar.commands.count(ids::kEditCopy)) << "Edit, Copy";
    EXPECT_EQ(std::count_if(bar.titles.begin(), bar.titles.end(), [](const auto& t) { return t.first.rfind("&Edit", 0) == 0; }), 1)
        << "one Edit menu";
    EXPECT_TRUE(bar.commands.count(6329)) << "and the toolbar's entries in the document's menu too";
    EXPECT_TRUE(frame.CommandStateOf(ids::kCloseWindow).enabled);

    auto* mdi = static_cast<QMdiArea*>(frame.centralWidget());
    frame.OnCommand(ids::kCloseWindow);
    QCoreApplication::processEvents();
    EXPECT_TRUE(mdi->subWindowList().isEmpty());
    bar = ShownBar(frame);
    EXPECT_EQ(bar.titles.count(window), 0u) << "the frame's menu again";
    EXPECT_EQ(bar.commands.count(ids::kCloseWindow), 0u);
}

TEST(FrameMenus, TheLimitedReviewOfALoginSwitchesTheMenusAndDisablesWhatItForbids) {
    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    Menus(frame, false);
    ASSERT_TRUE(frame.CreateToolBars());
    frame.show();
    const std::string appearance = ViewerText(app::kTextAppearanceMenu);
    ASSERT_TRUE(ShownBar(frame).titles.at(appearance));

    // bits 0, 4 and 5 in force: the limited menus without Exit, no window may be closed
    app::LimitedReviewFlags flags = app::ComputeLimitedReviewFlags(1 | 16 | 32, false);
    frame.ApplyLimitedReview(flags);
    Bar bar = ShownBar(frame);
    EXPECT_EQ(bar.commands.count(ids::kExit), 0u);
    EXPECT_EQ(bar.commands.count(ids::kEditProperties), 0u) << "menu 850 has no Options";
    EXPECT_EQ(bar.titles.count(appearance), 0u);
    ASSERT_NE(frame.ChooseTargetDocument(false), nullptr);
    bar = ShownBar(frame);
    EXPECT_EQ(bar.commands.count(ids::kExit), 0u) << "nor has 849";
    EXPECT_TRUE(bar.commands.count(ids::kCloseWindow));
    EXPECT_FALSE(frame.CommandStateOf(ids::kCloseWindow).enabled);
    frame.OnCommand(ids::kCloseWindow);
    QCoreApplication::processEvents();
    auto* mdi = static_cast<QMdiArea*>(frame.centralWidget());
    EXPECT_EQ(mdi->subWindowList().size(), 1) << "the window stays";
    EXPECT_TRUE(app::CurrentLimitedReview().windowCloseDisabled);

    // An administrator logs in next: the stored bit only greys the appearance menu.
    frame.ApplyLimitedReview(app::ComputeLimitedReviewFlags(1 | 16 | 32, true));
    bar = ShownBar(frame);
    EXPECT_TRUE(bar.commands.count(ids::kExit));
    ASSERT_EQ(bar.titles.count(appearance), 1u);
    EXPECT_FALSE(bar.titles.at(appearance)) << "greyed";
    EXPECT_TRUE(frame.CommandStateOf(ids::kCloseWindow).enabled);
    frame.OnCommand(ids::kCloseWindow);
    QCoreApplication::processEvents();
    EXPECT_TRUE(mdi->subWindowList().isEmpty());
    app::CurrentLimitedReview() = {};
}

// Each study opened and closed makes the bar again; the menus of the bars before go with them
// (the frame grew by about 0.8 MB of menus for each study opened and closed).
TEST(FrameMenus, MakingTheBarAgainLeavesNoMenusOfTheBarsBefore) {
    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    Menus(frame, false);
    ASSERT_TRUE(frame.CreateToolBars());
    frame.show();
    auto* mdi = static_cast<QMdiArea*>(frame.centralWidget());
    auto menus = [&] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return frame.findChildren<QMenu*>().size();
    };
    // the counts of each window opened and closed, from the second on (the first makes some
    // menus once)
    std::vector<std::pair<qsizetype, qsizetype>> counts;
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(frame.ChooseTargetDocument(false), nullptr);
        const qsizetype opened = menus();
        frame.OnCommand(ids::kCloseWindow);
        ASSERT_TRUE(mdi->subWindowList().isEmpty());
        counts.emplace_back(opened, menus());
    }
    for (std::size_t i = 2; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[1]) << "window " << i + 1;
}
