/*
 * Checks how the rows of a list are ordered by a column's texts under several kinds of comparison,
 * and how clicks on a column change the sort state. The order comes back as row indexes, which a
 * helper turns into texts again, so that an expectation reads like the sorted list.
 */
#include <gtest/gtest.h>

#include "korvia/viewer/ui/ListSort.h"

namespace korvia::viewer::ui {
namespace {

std::vector<std::string> Sorted(const std::vector<std::string>& keys, bool ascending, int type) {
    std::vector<std::string> out;
    for (int i : SortedRowOrder(keys, ascending, type)) out.push_back(keys[static_cast<std::size_t>(i)]);
    return out;
}

TEST(ListSort, KindsOfComparison) {
    const std::vector<std::string> keys{"F10", "f2", "F3"};
    // The digits count as a number here: 2, 3, 10. As plain text, below, F10 leads because 1 sorts
    // before 2, and f2 before F3 shows that case is ignored.
    EXPECT_EQ(Sorted(keys, true, SortKeyNumber), (std::vector<std::string>{"f2", "F3", "F10"}));
    EXPECT_EQ(Sorted(keys, true, SortText), (std::vector<std::string>{"F10", "f2", "F3"}));
    EXPECT_EQ(Sorted(keys, false, SortKeyNumber), (std::vector<std::string>{"F10", "F3", "f2"}));
    EXPECT_EQ(Sorted({"10", "9", "-1"}, true, SortLong), (std::vector<std::string>{"-1", "9", "10"}));
    EXPECT_EQ(Sorted({"2.5", "1e1", "0.5"}, false, SortDouble), (std::vector<std::string>{"1e1", "2.5", "0.5"}));
    EXPECT_EQ(Sorted({"2024-03-07 10:00", "2023-12-31", "2024-03-07 09:59"}, true, SortDateTime),
              (std::vector<std::string>{"2023-12-31", "2024-03-07 09:59", "2024-03-07 10:00"}));
    EXPECT_EQ(CompareListTexts("x", "2024-01-01", SortDateTime), 0);
    EXPECT_EQ(CompareListTexts("1", "1", SortDouble), 1);  // never equal
    EXPECT_EQ(CompareListTexts("1", "1", -SortDouble), -1);
    EXPECT_EQ(CompareListTexts("a", "b", 9), 0);
    // Every row is kept, whatever the kind.
    const std::vector<std::string> equal(33, "5");
    // Even with a comparison that never gives 0, the indexes 0 to 32 must come back once each;
    // sorting them exposes a lost or repeated row.
    auto order = SortedRowOrder(equal, true, SortDouble);
    std::sort(order.begin(), order.end());
    for (int i = 0; i < 33; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(ListSort, ColumnClicksFlipOrStartAscending) {
    ListSortState s;
    s.Click(2);
    EXPECT_EQ(s.column, 2);
    EXPECT_EQ(s.direction, 1);
    s.Click(2);
    EXPECT_EQ(s.direction, -1);
    s.Click(0);
    EXPECT_EQ(s.column, 0);
    EXPECT_EQ(s.direction, 1);
}

}  // namespace
}  // namespace korvia::viewer::ui
