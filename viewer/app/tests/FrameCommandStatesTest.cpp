// The frame's menus and toolbar buttons as the user finds them: nothing is enabled that no
// handler takes, and each series window keeps its own checked tools.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <functional>
#include <set>

#include "FrameCommands.h"
#include "MainFrame.h"
#include "WireFiles.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/app/MenuResources.h"
#include "korvia/viewer/ui/qt/ToolBarView.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer;
using korvia::viewer::app::MainFrame;

namespace {

QApplication& QtApp() { return korvia::test::QtApp(true); }

// Every menu entry and button that is enabled now: (command, where it is shown).
std::vector<std::pair<std::uint16_t, std::string>> EnabledCommands(MainFrame& frame) {
    std::vector<std::pair<std::uint16_t, std::string>> enabled;
    std::function<void(QMenu*, const std::string&)> walk = [&](QMenu* menu, const std::string& path) {
        emit menu->aboutToShow();  // the states are asked as the menu opens
        for (QAction* action : menu->actions()) {
            const std::string where = path + "\\" + action->text().toStdString();
            if (action->menu()) {
                walk(action->menu(), where);
            } else if (!action->isSeparator() && action->data().isValid() && action->isEnabled()) {
                enabled.emplace_back(static_cast<std::uint16_t>(action->data().toUInt()), "menu " + where);
            }
        }
    };
    for (QAction* top : frame.menuBar()->actions())
        if (top->menu()) walk(top->menu(), top->text().toStdString());
    for (ui::CToolBarView* view : {frame.MainToolBarView(), frame.MiniBarView()}) {
        view->SyncStates();
        ui::CToolBarManager* manager =
            view == frame.MainToolBarView() ? static_cast<ui::CToolBarManager*>(frame.MainToolBarManager()) : frame.MiniBarManager();
        std::vector<ui::CToolBarItem*> items;
        for (ui::CToolBarItem* item : manager->TopLevelItems()) {
            items.push_back(item);
            items.insert(items.end(), item->subItems.begin(), item->subItems.end());
        }
        for (ui::CToolBarItem* item : items)
            if (QAction* action = view->ActionOf(item->commandId); action && action->isEnabled())
                enabled.emplace_back(static_cast<std::uint16_t>(item->commandId), "button " + item->name);
    }
    return enabled;
}

}  // namespace

TEST(FrameCommandStates, NoMenuEntryOrButtonIsEnabledWithoutAHandler) {
    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    frame.SetMenuModel(app::LoadMenuResource(app::kMenuDocument));
    ASSERT_TRUE(frame.CreateToolBars());
    frame.show();
    // every item of the bar in the menus, as a series of all modalities shows them
    ui::ModalityMask all;
    all.fill(true);
    frame.MainToolBarManager()->ShowForModalities(all);
    QCoreApplication::processEvents();

    // One menu of each name, and a tool with a list is one pop-up that starts with the tool.
    std::set<QString> titles;
    for (QAction* top : frame.menuBar()->actions()) EXPECT_TRUE(titles.insert(top->text().trimmed()).second) << top->text().toStdString();
    QMenu* tools = nullptr;
    for (QAction* top : frame.menuBar()->actions())
        if (top->text().trimmed() == "&Tools") tools = top->menu();
    ASSERT_NE(tools, nullptr);
    int stacks = 0;  // the stack tool 6329 with its list
    for (QAction* entry : tools->actions())
        if (entry->text().startsWith("Stack")) {
            ++stacks;
            ASSERT_NE(entry->menu(), nullptr);
            EXPECT_EQ(entry->menu()->actions().front()->data().toUInt(), 6329u);
        }
    EXPECT_EQ(stacks, 1);

    auto check = [&](const char* when) {
        const auto enabled = EnabledCommands(frame);
        EXPECT_FALSE(enabled.empty()) << when;
        for (const auto& [command, where] : enabled)
            EXPECT_TRUE(frame.Commands().HasHandler(command)) << when << ": " << where << " (" << command << ") is enabled";
    };
    check("no series window");
    frame.ChooseTargetDocument(false);
    QCoreApplication::processEvents();
    check("a blank series window");

    // Print Setup has no handler in this program: shown, but greyed in the menu and on the bar;
    // Open has one.
    EXPECT_FALSE(frame.CommandStateOf(ids::kPrintSetup).enabled);
    if (QAction* setup = frame.MainToolBarView()->ActionOf(ids::kPrintSetup)) {
        EXPECT_FALSE(setup->isEnabled());
    }
    EXPECT_TRUE(frame.CommandStateOf(ids::kFileOpen).enabled);
    // The fixed keys of commands with a handler are bound (a preset on F5); Alt+V, whose
    // command has none, stays the View menu's.
    bool f5 = false, altV = false;
    for (QShortcut* s : frame.findChildren<QShortcut*>()) {
        f5 |= s->key() == QKeySequence(Qt::Key_F5);
        altV |= s->key() == QKeySequence(Qt::ALT | Qt::Key_V);
    }
    EXPECT_TRUE(f5);
    EXPECT_FALSE(altV);
    // the frame's own entries stay usable, Go to Image among them
    EXPECT_TRUE(frame.CommandStateOf(6123).enabled);
    EXPECT_TRUE(frame.CommandStateOf(ids::kAbout).enabled);
    EXPECT_TRUE(frame.CommandStateOf(ids::kCloseWindow).enabled);
}

TEST(FrameCommandStates, EachSeriesWindowKeepsItsOwnCheckedTool) {
    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    frame.SetMenuModel(app::LoadMenuResource(app::kMenuDocument));
    ASSERT_TRUE(frame.CreateToolBars());
    frame.show();
    auto* mdi = static_cast<QMdiArea*>(frame.centralWidget());
    ASSERT_NE(frame.ChooseTargetDocument(false), nullptr);
    ASSERT_NE(frame.ChooseTargetDocument(false), nullptr);
    ASSERT_EQ(mdi->subWindowList().size(), 2);
    QMdiSubWindow* w1 = mdi->subWindowList()[0];
    QMdiSubWindow* w2 = mdi->subWindowList()[1];
    ui::CToolBarItem* distance = frame.MainToolBarManager()->GetItem(6327);
    ASSERT_NE(distance, nullptr);
    ASSERT_TRUE(distance->modalityRelated);

    mdi->setActiveSubWindow(w1);
    QCoreApplication::processEvents();
    frame.OnCommand(6327);
    EXPECT_TRUE(distance->IsChecked());
    mdi->setActiveSubWindow(w2);
    QCoreApplication::processEvents();
    EXPECT_FALSE(distance->IsChecked()) << "the other window has its own tools";
    mdi->setActiveSubWindow(w1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(distance->IsChecked());
    // a closed window's key goes with it
    w1->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(distance->viewChecks.size(), 1u);
}

// Help Topics opens the help page the installation ships.
TEST(FrameCommandStates, HelpTopicsOpensTheShippedHelpPage) {
    EXPECT_TRUE(std::filesystem::is_regular_file(app::HelpFile())) << app::HelpFile();
}

// The program's file dialogs (Open, Save As, Export Images, Import) open in the home folder,
// then where the user last accepted one, not in the program's working folder.
TEST(FrameCommandStates, FileDialogsOpenAtHomeThenWhereTheUserLastWas) {
    QtApp();
    korvia::test::TempRoot root;
    const QString chosen = QString::fromStdString((root.path() / "exports").string());
    QDir().mkpath(chosen);
    QString seen;
    QFileDialog first;
    first.setOption(QFileDialog::DontUseNativeDialog, true);
    QTimer::singleShot(0, &first, [&] {
        seen = first.directory().absolutePath();
        first.setDirectory(chosen);
        static_cast<QDialog&>(first).done(QDialog::Accepted);
    });
    EXPECT_EQ(app::ExecFileDialog(first), QDialog::Accepted);
    EXPECT_EQ(seen, QDir::homePath());
    QFileDialog second;
    second.setOption(QFileDialog::DontUseNativeDialog, true);
    QTimer::singleShot(0, &second, [&] {
        seen = second.directory().absolutePath();
        static_cast<QDialog&>(second).reject();
    });
    app::ExecFileDialog(second);
    EXPECT_EQ(seen, chosen);

    // a video's Save As starts there too, not in the program's working folder
    seen.clear();
    QTimer::singleShot(0, [&] {
        if (auto* video = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            seen = video->directory().absolutePath();
            video->reject();
        }
    });
    QWidget parent;
    EXPECT_TRUE(app::ChooseVideoPath(parent).isEmpty());
    EXPECT_EQ(seen, chosen);
}

// Import Other Images: every label with a key letter shows the letter underlined, not an
// ampersand, the rows of several fields too.
TEST(FrameCommandStates, TheImportDialogsLabelsShowNoAmpersand) {
    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    std::vector<std::string> literal;
    bool seen = false;
    QTimer::singleShot(0, &frame, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        seen = true;
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().contains('&') && !label->buddy()) literal.push_back(label->text().toStdString());
        static_cast<QDialog*>(dialog)->reject();
    });
    EXPECT_TRUE(frame.OnCommand(6359));
    EXPECT_TRUE(seen) << "no dialog";
    EXPECT_TRUE(literal.empty()) << ::testing::PrintToString(literal);
}
