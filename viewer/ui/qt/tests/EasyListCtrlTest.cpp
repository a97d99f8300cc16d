/*
 * Drives CEasyListCtrl without showing it: three rows filled through its cell setters are sorted
 * by key and by header clicks, then walked by selection.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>

#include "korvia/viewer/ui/qt/EasyListCtrl.h"
#include "korvia/test/QtApp.h"

namespace korvia::viewer::ui::qt {
namespace {

QApplication& App() { return korvia::test::QtApp(); }

TEST(EasyListCtrl, HeaderClicksSortAndRowsKeepTheirData) {
    App();
    CEasyListCtrl list;
    list.AddColumn("Key", 0, 0);
    list.AddColumn("Preset", 1, 120);
    const char* rows[][2] = {{"F10", "b"}, {"f2", "C"}, {"F3", "a"}};
    for (int r = 0; r < 3; ++r) {
        list.SetItemText(rows[r][0], r, 0);
        list.SetCellText(rows[r][1], r, 1);
        list.topLevelItem(r)->setData(0, Qt::UserRole, r);
    }
    EXPECT_GT(list.columnWidth(1), 120);
    // Numbers decide, not text: F10 would come first as text but ends last, still carrying the 0
    // stored while it was row 0.
    list.SortByKeyNumber();
    EXPECT_EQ(list.CellText(0, 0), "f2");
    EXPECT_EQ(list.CellText(2, 0), "F10");
    EXPECT_EQ(list.topLevelItem(2)->data(0, Qt::UserRole).toInt(), 0);
    // Case is ignored: a, b, C upwards, and the second click turns the order round.
    emit list.header()->sectionClicked(1);
    EXPECT_EQ(list.CellText(0, 1), "a");
    emit list.header()->sectionClicked(1);
    EXPECT_EQ(list.CellText(0, 1), "C");
    list.SetItemSelected(1, true);
    EXPECT_EQ(list.GetNextSelectedItem(-1), 1);
    EXPECT_EQ(list.GetNextSelectedItem(1), -1);
}

}  // namespace
}  // namespace korvia::viewer::ui::qt
