// The report list the option pages share: columns sized to their titles, cells written by row
// and column, selection helpers, and sorting by a click on a column header (text order; the key
// column of presets by its number). Rows keep their own data through every sort.
#pragma once

#include <QTreeWidget>
#include <string>

#include "korvia/viewer/ui/ListSort.h"

namespace korvia::viewer::ui::qt {

class CEasyListCtrl : public QTreeWidget {
public:
    explicit CEasyListCtrl(QWidget* parent = nullptr);

    void AddColumn(const QString& title, int column, int extraWidth);
    // Column 0 adds a row; other columns set a cell of an existing row.
    void SetItemText(const QString& text, int row, int column);
    void SetCellText(const QString& text, int row, int column);
    void SetItemSelected(int row, bool selected);
    int GetNextSelectedItem(int start) const;  // -1 for the first; -1 when none
    QString CellText(int row, int column) const;
    int RowCount() const { return topLevelItemCount(); }
    void Sort(int column, bool ascending, int type);
    bool SortByKeyNumber();
    const ListSortState& SortState() const { return state_; }

private:
    ListSortState state_;
};

}  // namespace korvia::viewer::ui::qt
