#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "korvia/viewer/kit/qt/TreeListCtrl.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer::kit;
using namespace korvia::viewer::kit::qt;

namespace {
QApplication& TreeListApp() { return korvia::test::QtApp(); }
// The same colour but for the rounding of the picture's format.
bool Near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}
}  // namespace

TEST(TreeListWidget, ClicksPickRowsInOrderTheHeaderSortsAndCellsFollowTheColumnOrder) {
    TreeListApp();
    CTreeListCtrl list;  // no maximum level: the widget and the asterisk are drawn
    list.AddColumn(0, "Number", 60);
    list.AddColumn(1, "Name", 120);
    for (int i = 0; i < 5; ++i) {
        CRowData row(2);
        row.SetColumnText(0, std::to_string(i));
        row.SetColumnText(1, "row " + std::to_string(i));
        list.AddRow(row);
    }
    list.SetCount(5);
    TreeListWidget widget(list);
    widget.resize(300, 200);
    widget.show();
    CTreeListBox* box = widget.Box();
    auto click = [&](int index, Qt::KeyboardModifiers mods) {
        QTest::mouseClick(box->viewport(), Qt::LeftButton, mods, box->RowRect(index).center());
    };
    click(3, Qt::NoModifier);
    click(1, Qt::ControlModifier);
    ASSERT_EQ(list.SelectionList().size(), 2u);
    EXPECT_EQ(list.SelectionList()[0], list.RowAt(3));
    // the picked rows on the selection's ground (without the keys: the inactive one), the others not
    const QImage shot = box->viewport()->grab().toImage();
    const int x = box->RowRect(1).left() + 100;
    const QColor picked = box->palette().color(box->hasFocus() ? QPalette::Highlight : QPalette::Midlight);
    EXPECT_TRUE(Near(shot.pixelColor(x, box->RowRect(1).top() + 1), picked));
    EXPECT_TRUE(Near(shot.pixelColor(x, box->RowRect(2).top() + 1), box->palette().color(QPalette::Base)));
    // the asterisk at the first pick: ink in its strip of row 3, none in row 1's
    auto inked = [&](int index) {
        const QRect r = box->RowRect(index);
        for (int dx = 1; dx < 11; ++dx)
            if (!Near(shot.pixelColor(r.left() + dx, r.center().y()), picked)) return true;
        return false;
    };
    EXPECT_TRUE(inked(3));
    EXPECT_FALSE(inked(1));
    // a header click on the sort column turns the order round
    QTest::mouseClick(widget.Header()->viewport(), Qt::LeftButton, {}, QPoint(10, widget.Header()->height() / 2));
    EXPECT_EQ(list.RowAt(0)->GetColumnText(0), "4");
    // the columns moved in the header: the model's order follows
    widget.Header()->moveSection(1, 0);
    EXPECT_EQ(list.Order(), (std::vector<int>{1, 0}));
    EXPECT_EQ(list.ColumnLeft(0), 120);
}
