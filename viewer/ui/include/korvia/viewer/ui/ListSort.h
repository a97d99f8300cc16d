// Sorting report lists by the text of one column: the five comparison kinds, the column-click
// rule (the same column flips the direction, another starts ascending), and a row order that
// is well defined for every kind, also for the one that never compares equal.
#pragma once

#include <string>
#include <vector>

namespace korvia::viewer::ui {

enum ListSortType { SortLong = 1, SortText = 2, SortDateTime = 3, SortDouble = 4, SortKeyNumber = 5 };

// The comparison of two cell texts; `signedType` is the type, negated for descending.
int CompareListTexts(const std::string& a, const std::string& b, int signedType);

// The new row order (indexes into `keys`) for the texts of the sort column.
std::vector<int> SortedRowOrder(const std::vector<std::string>& keys, bool ascending, int type);

// The report list's sort column and direction (-1 and ascending at first).
struct ListSortState {
    int column = -1;
    int direction = 1;  // 1 ascending, -1 descending
    void Click(int clicked) {
        if (clicked == column) {
            direction = -direction;
        } else {
            column = clicked;
            direction = 1;
        }
    }
};

}  // namespace korvia::viewer::ui
