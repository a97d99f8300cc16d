/*
 * Drives CDirMultiSelectDlg over a temporary folder on disk. One test picks entries with simulated
 * clicks and keys, then checks the paths and the flag that GetResult hands back after accept. The
 * other checks that a folder's entries are read when it is expanded, not before.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QTest>

#include <fstream>

#include "korvia/test/TempRoot.h"
#include "korvia/viewer/kit/qt/DirMultiSelectDlg.h"
#include "korvia/test/QtApp.h"

namespace fs = std::filesystem;
using namespace korvia::viewer::kit;
using namespace korvia::viewer::kit::qt;

namespace {

QApplication& DirTreeApp() { return korvia::test::QtApp(); }

}  // namespace

TEST(DirMultiSelect, CtrlClicksAndTheCheckBoxGiveTheChosenPathsAndTheFlag) {
    DirTreeApp();
    korvia::test::TempRoot dir;
    fs::create_directories(dir.path() / "disk/one");
    fs::create_directories(dir.path() / "disk/two");
    std::ofstream(dir.path() / "disk/three.dcm") << "x";
    CDirMultiSelectDlg dialog(nullptr, {{"Computer", dir.path() / "disk", true}});
    // The clicks below aim at visualItemRect, which needs a tree that has been shown and laid out.
    dialog.show();
    CDirTreeCtrl* tree = dialog.Tree();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    ASSERT_TRUE(root && root->isExpanded());
    // Folders come before files: one is child 0, two is child 1 and three.dcm is child 2.
    ASSERT_EQ(root->childCount(), 3);
    auto click = [&](int child, Qt::KeyboardModifiers mods) {
        const QRect r = tree->visualItemRect(root->child(child));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, mods, r.center());
    };
    click(2, Qt::NoModifier);
    click(0, Qt::ControlModifier);
    EXPECT_TRUE(root->child(0)->isSelected() && root->child(2)->isSelected()) << "the view shows the model's selection";
    EXPECT_FALSE(root->child(1)->isSelected());
    // Shift+Down from the caret: the range from the anchor
    QTest::keyClick(tree, Qt::Key_Down, Qt::ShiftModifier);
    dialog.findChild<QCheckBox*>()->setChecked(true);
    dialog.accept();
    std::vector<std::string> paths;
    int remove = 0;
    dialog.GetResult(paths, remove);
    // The Ctrl+click moved the caret to child 0 but left the anchor at child 2. Shift+Down takes
    // the caret to child 1, so the range is 1 to 2 and "one" drops out.
    EXPECT_EQ(paths, (std::vector<std::string>{(dir.path() / "disk/two").string(), (dir.path() / "disk/three.dcm").string()}));
    EXPECT_EQ(remove, 1);
}

TEST(DirMultiSelect, AFolderIsListedWhenItsButtonOpensIt) {
    DirTreeApp();
    korvia::test::TempRoot dir;
    fs::create_directories(dir.path() / "disk/one/inner");
    CDirMultiSelectDlg dialog(nullptr, {{"Computer", dir.path() / "disk", true}});
    QTreeWidgetItem* one = dialog.Tree()->topLevelItem(0)->child(0);
    ASSERT_TRUE(one);
    // The inner folder already exists on disk, so a count of 0 shows that it has not been read
    // yet.
    EXPECT_EQ(one->childCount(), 0);
    EXPECT_EQ(one->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator) << "a folder shows its button before it is read";
    one->setExpanded(true);
    ASSERT_EQ(one->childCount(), 1);
    EXPECT_EQ(one->child(0)->text(0), "inner");
}
