/*
 * Drives a pair of linked lists through clicks and checks which rows end up picked, in what order
 * rows and columns stand, and what the linked list shows. The fixture ties a master of ten rows to
 * a detail that a callback fills with three rows for the pressed master row. The tests act through
 * Press and HeaderClick and read the outcome back as row texts, so they pin behaviour and not
 * storage. A press on row -1 stands for a click below the rows.
 */
#include "korvia/viewer/kit/TreeList.h"

#include <gtest/gtest.h>

#include <stdexcept>

using korvia::viewer::kit::CRowData;
using korvia::viewer::kit::CTreeListCtrl;

namespace {

// A master of ten studies named by their index and a detail of its series.
class TreeListTest : public ::testing::Test {
protected:
    void SetUp() override {
        master.SetChild(&detail);
        master.AddColumn(0, "Number", 40);
        master.AddColumn(1, "Name", 80);
        detail.AddColumn(0, "Series", 40);
        for (int i = 0; i < 10; ++i) {
            CRowData row(2);
            row.SetColumnText(0, std::to_string(i));
            row.SetColumnText(1, "name" + std::to_string(i));
            master.AddRow(row);
        }
        master.SetCount(10);
        master.onShowChildren = [](CRowData* row, CTreeListCtrl* child) {
            // Emptied first, as the same detail serves each master row in turn and would otherwise
            // keep the series of the row pressed before.
            child->DeleteAllRows();
            for (int s = 0; s < 3; ++s) {
                CRowData series(1);
                series.SetColumnText(0, row->GetColumnText(0) + "." + std::to_string(s));
                child->AddRow(series);
            }
            child->SetCount(3);
        };
    }
    // The picked rows' first column, each followed by a blank, so rows 5 and 2 give "5 2 ". The
    // list itself remembers how far the walk has come, so it has to start with
    // GetFirstSelectedRow.
    std::string Picked(CTreeListCtrl& list) {
        std::string out;
        for (CRowData* r = list.GetFirstSelectedRow(); r; r = list.GetNextSelectedRow()) out += r->GetColumnText(0) + " ";
        return out;
    }
    CTreeListCtrl master{2}, detail{2};
};

}  // namespace

TEST_F(TreeListTest, TheSelectionListKeepsTheOrderInWhichTheRowsWerePicked) {
    struct Click {
        int row;
        bool ctrl, shift;
    };
    // A shift range runs from the row clicked before towards the new one: 4 then shift on 1 gives
    // 4 3 2 1. With ctrl held too, older picks survive and a row already picked is not listed
    // twice: 5, 2, then the range 2 to 4 adds just 3 and 4.
    const struct {
        const char* name;
        std::vector<Click> clicks;
        const char* picked;
    } cases[] = {
        {"ctrl-clicks in turn", {{5, true, false}, {2, true, false}, {7, true, false}}, "5 2 7 "},
        {"a range upwards", {{4, false, false}, {1, false, true}}, "4 3 2 1 "},
        {"an older pick stays first", {{5, true, false}, {2, true, false}, {4, true, true}}, "5 2 3 4 "},
        {"ctrl on a picked row takes it out", {{3, false, false}, {6, true, false}, {3, true, false}}, "6 "},
    };
    for (const auto& c : cases) {
        // All cases share one master, so the picks of the case before are cleared here.
        master.Press(-1, false, false);
        for (const Click& k : c.clicks) master.Press(k.row, k.ctrl, k.shift);
        EXPECT_EQ(Picked(master), c.picked) << c.name;
    }
}

TEST_F(TreeListTest, SortingTwiceReversesAndThePickedRowsStayPickedInTheirOrder) {
    master.Press(7, false, false);
    master.Press(2, true, false);
    // Descending puts study 7 at index 2 and study 2 at index 7, so the picks have to follow the
    // rows and not their indices.
    master.HeaderClick(0);  // already the sort column: descending
    EXPECT_EQ(master.RowAt(0)->GetColumnText(0), "9");
    EXPECT_EQ(Picked(master), "7 2 ");
    master.HeaderClick(0);
    EXPECT_EQ(master.RowAt(0)->GetColumnText(0), "0");
    EXPECT_EQ(Picked(master), "7 2 ");
    EXPECT_TRUE(master.IsSelected(7) && master.IsSelected(2));
}

TEST_F(TreeListTest, ColumnsZeroAndFiveSortAsNumbersTheOthersAsText) {
    CTreeListCtrl list;
    for (int c = 0; c < 6; ++c) list.AddColumn(c, "c", 10);
    // "10" goes in before "9" since the two orders disagree on them: by number 9 comes first, as
    // text "10" does, because '1' sorts before '9'.
    for (const char* v : {"10", "9"}) {
        CRowData row(6);
        for (int c = 0; c < 6; ++c) row.SetColumnText(c, v);
        list.AddRow(row);
    }
    list.SetCount(2);
    for (const auto& [column, first] : std::vector<std::pair<int, std::string>>{{0, "9"}, {1, "10"}, {5, "9"}}) {
        list.HeaderClick(column);
        // Clicking the column that is already sorted turns its direction round, so a second click
        // brings it back to ascending before the first row is compared.
        if (!list.Ascending()) list.HeaderClick(column);
        EXPECT_EQ(list.RowAt(0)->GetColumnText(column), first) << "column " << column;
    }
    for (int c = 6; c < 11; ++c) list.AddColumn(c, "c", 10);
    list.HeaderClick(0);  // eleven columns: every column as text
    EXPECT_EQ(list.RowAt(0)->GetColumnText(0), "10");
}

TEST_F(TreeListTest, AMasterRowShowsItsChildrenAndAClickBelowTheRowsEmptiesTheDetail) {
    master.Press(4, false, false);
    ASSERT_EQ(detail.GetCount(), 3);
    EXPECT_EQ(detail.ParentRow(), master.RowAt(4));
    EXPECT_TRUE(master.ShowsMinus(master.RowAt(4)));
    EXPECT_FALSE(master.ShowsMinus(master.RowAt(3)));
    EXPECT_TRUE(master.IsAsteriskRow(master.RowAt(4)));
    // the detail's picks, in index order, once it has the keys
    detail.Press(2, false, false);
    // Row 2 was pressed before row 0, yet 4.0 is reported first, unlike the master's own picks,
    // which keep their click order. The master answers for the detail here.
    detail.Press(0, true, false);
    EXPECT_EQ(Picked(master), "4.0 4.2 ");
    EXPECT_FALSE(detail.ShowsWidget()) << "the detail shows no tree widget";
    EXPECT_EQ(detail.Indent(0), CTreeListCtrl::kTextMargin);
    EXPECT_EQ(master.Indent(0), CTreeListCtrl::kWidgetColumn);
    master.Press(-1, false, false);
    EXPECT_EQ(master.GetSelectedRowCount(), 0);
    EXPECT_EQ(detail.GetCount(), 0);
    EXPECT_FALSE(master.ShowsMinus(master.RowAt(4)));
}

TEST_F(TreeListTest, ColumnsOutsideARowAndLayoutsOfAnotherShapeAreRefused) {
    CRowData row(2);
    EXPECT_THROW(row.SetColumnText(2, "x"), std::out_of_range);
    EXPECT_THROW((void)row.GetColumnText(-1), std::out_of_range);
    // Widths go by column: the first pair gives column 0 its 50 pixels, the second gives column 1
    // its 60.
    master.SetColumnLayout({{1, 50}, {0, 60}});
    EXPECT_EQ(master.Order(), (std::vector<int>{1, 0}));
    EXPECT_EQ(master.ColumnLeft(0), 60) << "column 0 (50 wide) after column 1 (60 wide)";
    // Place 1 is given twice and place 0 not at all.
    master.SetColumnLayout({{1, 50}, {1, 60}});
    EXPECT_EQ(master.Order(), (std::vector<int>{1, 0})) << "not an order: left as it was";
}
