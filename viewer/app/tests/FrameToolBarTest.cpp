// The main frame's toolbars off screen: made from the installation's default profile, their
// keys bound as shortcuts, their clicks routed through the frame, the menus kept in step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <set>

#include "MainFrame.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyPath.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/prefs/OptionsSheet.h"
#include "korvia/viewer/ui/qt/ToolBarView.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer;
using korvia::viewer::app::MainFrame;

namespace {

QApplication& QtApp() { return korvia::test::QtApp(true); }

app::Menu FileMenu() {
    auto file = std::make_shared<app::Menu>();
    file->items.push_back({"Study Manager", 6301, false, true, nullptr});
    file->items.push_back({"E&xit", 57665, false, true, nullptr});
    app::Menu menu;
    menu.items.push_back({"&File", 0, false, true, file});
    return menu;
}

QAction* MenuEntry(QMenuBar* bar, const QString& text) {
    for (QAction* top : bar->actions())
        if (top->menu())
            for (QAction* entry : top->menu()->actions())
                if (entry->text().startsWith(text)) return entry;
    return nullptr;
}

}  // namespace

TEST(FrameToolBars, BothBarsComeFromTheDefaultProfileWithTheirKeysAndMenus) {
    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    frame.SetMenuModel(FileMenu());
    EXPECT_EQ(frame.GetToolBarManager(), nullptr);
    ASSERT_TRUE(frame.CreateToolBars());
    ASSERT_NE(frame.GetToolBarManager(), nullptr);
    EXPECT_EQ(frame.GetToolBarManager(), static_cast<contracts::ToolBarManager*>(frame.MainToolBarManager()));
    EXPECT_EQ(frame.MainToolBarManager()->TopLevelItems().size(), 77u);
    EXPECT_EQ(frame.MiniBarManager()->TopLevelItems().size(), 7u);
    EXPECT_EQ(frame.MiniBarManager()->GetButtonSize(), frame.MainToolBarManager()->GetButtonSize());
    frame.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.MainToolBarView()->isVisible());
    EXPECT_FALSE(frame.MiniBarView()->isVisible());

    // The stored keys are bound without questions, each as a shortcut of the frame.
    const auto keys = frame.Accelerators().Entries();
    ASSERT_FALSE(keys.empty());
    EXPECT_FALSE(frame.Accelerators().building);
    // each item key is a shortcut (the program's fixed keys, F2 to F12, Home, …, come besides)
    qsizetype itemShortcuts = 0;
    for (QShortcut* s : frame.findChildren<QShortcut*>()) itemShortcuts += s->objectName() != "fixedKey";
    EXPECT_EQ(itemShortcuts, static_cast<qsizetype>(keys.size()));
    ui::CToolBarItem* studyManager = frame.MainToolBarManager()->GetItem(6301);
    EXPECT_EQ(studyManager->accelKey, "'M'");
    bool bound = false;
    for (QShortcut* s : frame.findChildren<QShortcut*>()) bound |= s->key() == QKeySequence("Ctrl+M");
    EXPECT_TRUE(bound);

    // The menu entry shows the item's key.
    QAction* entry = MenuEntry(frame.menuBar(), "Study Manager");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text().toStdString(), "Study Manager\tCtrl+M");  // shown without the stored quotes

    // The frame checks keys given later: the program's own keys stay its own.
    QString told;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            told = box->text();
            box->close();
        }
    });
    EXPECT_FALSE(frame.SetCommandAccelerator(6304, "'C'", 1));  // the program's copy
    EXPECT_EQ(told.toStdString(), "The key Ctrl + 'C' is already given to a global function.");
    EXPECT_EQ(frame.Accelerators().Entries(), keys);
}

TEST(FrameToolBars, AToolCommandGoesThroughTheFrameToTheSeriesWindowsTool) {
    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    ASSERT_TRUE(frame.CreateToolBars());
    contracts::ToolBarManager* tools = frame.GetToolBarManager();
    tools->AddViewKey(7);
    tools->SetViewKey(7);
    frame.OnCommand(6303);
    QToolButton* pan = frame.MainToolBarView()->ButtonOf(6311);
    ASSERT_NE(pan, nullptr);
    // Without a series on screen the tool buttons are greyed; the frame's command still routes.
    EXPECT_FALSE(frame.MainToolBarView()->ActionOf(6311)->isEnabled());
    frame.OnCommand(6311);
    EXPECT_EQ(tools->GetActiveTool(1), 6311);
    // the items keep the check; a greyed button shows none
    EXPECT_TRUE(frame.MainToolBarManager()->GetItem(6311)->IsChecked());
    EXPECT_FALSE(frame.MainToolBarManager()->GetItem(6303)->IsChecked());
    EXPECT_FALSE(frame.MainToolBarView()->ActionOf(6311)->isChecked());
    frame.MainToolBarManager()->RestorePreviousTool(1);
    EXPECT_EQ(tools->GetActiveTool(1), 6303);
}

TEST(FrameToolBars, SavedBarSettingsAndPreferencesLandInTheUsersProfileFile) {
    QtApp();
    korvia::test::TempRoot root;
    std::string user = korvia::platform::CurrentUserName();
    std::filesystem::path file = korvia::platform::FolderPath(korvia::platform::Folder::Profiles) / user / "UserProfile.xml";
    bool grey = false;
    {
        MainFrame frame(false);
        frame.SetMenuModel(FileMenu());
        ASSERT_TRUE(frame.CreateToolBars());
        ASSERT_TRUE(std::filesystem::exists(file));  // the user's copy of the Default profile
        grey = !frame.MainToolBarManager()->IsGrayscale();
        frame.MainToolBarManager()->SetGrayscale(grey);
        prefs::TheUserProfile().SetModalityIntPref("CT", 0x2000, 64);
        ASSERT_TRUE(frame.SaveProfile());
    }
    korvia::viewer::ui::XmlDocument saved = korvia::viewer::ui::LoadXmlFile(file);
    ASSERT_TRUE(saved);
    korvia::viewer::ui::XmlNode size =
        korvia::viewer::ui::FirstChild(korvia::viewer::ui::FirstChild(korvia::viewer::ui::Root(saved), "TOOLBARSETTINGS"), "GRAYSCALE");
    EXPECT_EQ(korvia::viewer::ui::TypedInt(size) != 0, grey);
    prefs::CUserProfile read;
    read.SetDocument(saved);
    ASSERT_EQ(read.ReadUserPreferences(), 1);
    EXPECT_EQ(read.GetModalityIntPref("CT", 0x2000, 0), 64);
    prefs::TheUserProfile().RemoveAll();
}

// Every shown button of the main bar has its picture from the installation and its caption in
// full under it, all captions in one font; the rows fit the frame, two of them at most.
TEST(FrameToolBars, EveryButtonShowsItsPictureAndItsWholeCaption) {
    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    frame.SetMenuModel(FileMenu());
    ASSERT_TRUE(frame.CreateToolBars());
    frame.show();
    ui::CToolBarView* view = frame.MainToolBarView();
    // the program's first window and a maximised one on a 1280 screen
    for (const QSize size : {QSize(1024, 768), QSize(1280, 1000)}) {
        SCOPED_TRACE(size.width());
        frame.resize(size);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        int shown = 0;
        std::set<int> sizes;
        for (QToolButton* button : view->findChildren<QToolButton*>()) {
            if (!button->isVisible() || !button->objectName().startsWith("button")) continue;
            ++shown;
            const std::string name = button->objectName().toStdString();
            // the picture: a glyph of opaque pixels below the mark's rows, not an empty face
            const QImage face = button->icon().pixmap(button->iconSize()).toImage();
            int drawn = 0;
            for (int y = 6; y < face.height(); ++y)
                for (int x = 0; x < face.width(); ++x) drawn += qAlpha(face.pixel(x, y)) == 255;
            EXPECT_GT(drawn, 30) << name;
            EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon) << name;
            // the caption in full: its lines fit the button beside its arrow, and under the picture
            const QString caption = button->text();
            EXPECT_FALSE(caption.isEmpty()) << name;
            EXPECT_LE(caption.count('\n'), 1) << name;
            const QSize text = QFontMetrics(button->font()).size(0, caption);
            const int edge = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            const int arrow = button->menu() ? button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button) : 0;
            EXPECT_LE(text.width(), button->width() - arrow - 2 * edge) << name << ": " << caption.toStdString();
            EXPECT_LE(text.height() + button->iconSize().height() + 4 + 2 * edge, button->height()) << name;
            sizes.insert(button->font().pixelSize());
            // in the frame, not past its right edge
            EXPECT_LE(button->mapTo(&frame, QPoint(button->width(), 0)).x(), frame.width()) << name;
        }
        // Two rows at most; the buttons past them are entries of the list at the second row's end,
        // with their pictures and whole names, none lost.
        EXPECT_LE(view->RowCount(), 2);
        QToolButton* more = view->OverflowButton();
        ASSERT_NE(more, nullptr);
        ASSERT_NE(more->menu(), nullptr);
        EXPECT_TRUE(more->isVisible());
        EXPECT_LE(more->mapTo(&frame, QPoint(more->width(), 0)).x(), frame.width());
        int listed = 0;
        for (QAction* entry : more->menu()->actions()) {
            if (entry->isSeparator()) continue;
            ++listed;
            EXPECT_FALSE(entry->text().isEmpty());
            EXPECT_FALSE(entry->icon().isNull()) << entry->text().toStdString();
        }
        EXPECT_GT(shown, 25);
        EXPECT_GT(shown + listed, 60);
        EXPECT_EQ(sizes.size(), 1u) << "captions in more than one size";
        EXPECT_GE(*sizes.begin(), 11);
    }
    // the captions' words are the item's name
    QToolButton* studyManager = view->ButtonOf(6301);
    ASSERT_NE(studyManager, nullptr);
    EXPECT_EQ(studyManager->text().replace('\n', ' ').toStdString(), "Study Manager");
}

// Cancel on the toolbar sheet reads the configuration again: the bar keeps showing the buttons of
// the current window's modalities, not every modality's.
TEST(FrameToolBars, ReadingTheConfigurationAgainKeepsTheWindowsModalityButtons) {
    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    ASSERT_TRUE(frame.CreateToolBars());
    frame.show();
    ASSERT_NE(frame.ChooseTargetDocument(false), nullptr);
    auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    ASSERT_NE(window, nullptr);
    QCoreApplication::processEvents();
    ui::ModalityMask all;
    all.fill(true);
    frame.MainToolBarManager()->ShowForModalities(all);
    frame.MainToolBarManager()->ShowForModalities(window->Model().ShownModalities());  // the window's set
    QCoreApplication::processEvents();
    auto shown = [&] {
        std::set<std::uint32_t> ids;
        for (ui::CToolBarItem* item : frame.MainToolBarManager()->TopLevelItems())
            if (QAction* action = frame.MainToolBarView()->ActionOf(item->commandId); action && action->isVisible())
                ids.insert(item->commandId);
        return ids;
    };
    const std::set<std::uint32_t> before = shown();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(frame.ReloadToolBarConfiguration());
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), before);
    // the keys it put back are the frame's shortcuts again, made once when it ended
    qsizetype itemShortcuts = 0;
    bool bound = false;
    for (QShortcut* s : frame.findChildren<QShortcut*>()) {
        itemShortcuts += s->objectName() != "fixedKey";
        bound |= s->key() == QKeySequence("Ctrl+M");
    }
    EXPECT_EQ(itemShortcuts, static_cast<qsizetype>(frame.Accelerators().Entries().size()));
    EXPECT_TRUE(bound);
}

// The default profile gives each mouse button its tool on every kind of series a reading opens:
// the left scrolls stacks (zooms projection images), the right changes window/level, the middle
// pans. A button without an automatic tool does nothing when dragged on such a series.
TEST(FrameToolBars, TheDefaultProfileGivesEveryButtonItsToolOnEachModality) {
    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    ASSERT_TRUE(frame.CreateToolBars());
    const ui::CToolBarManager& bars = *frame.MainToolBarManager();
    struct {
        const char* modality;
        int left, right, middle;
    } cases[] = {
        {"CT", 6329, 6309, 6304}, {"PT", 6329, 6309, 6304}, {"MR", 6329, 6309, 6304}, {"NM", 6329, 6309, 6304},
        {"US", 6329, 6309, 6304}, {"XA", 6329, 6309, 6304}, {"RF", 6329, 6309, 6304}, {"CR", 6311, 6309, 6304},
        {"DX", 6311, 6309, 6304}, {"MG", 6311, 6309, 6304},
    };
    for (const auto& c : cases)
        for (auto [type, tool] : {std::pair{1, c.left}, std::pair{4, c.right}, std::pair{2, c.middle}}) {
            std::vector<int> chosen;
            for (ui::CToolBarItem* item : bars.TopLevelItems())
                if (item->type == type && bars.IsAutoSelectedFor(item->commandId, c.modality)) chosen.push_back(item->commandId);
            EXPECT_EQ(chosen, std::vector<int>{tool}) << c.modality << ", button type " << type;
        }
}
