// The builder's editable report list: columns with an edit kind (plain, drop-down, text, tick),
// rows that carry a RowState, in-place editors opened over a clicked cell, and every click, tick
// and edit reported to the owner through callbacks.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace korvia::protocols::builder {

struct RowState {
    int number = 0;
    bool ticked = false;
    std::set<std::string> allowedValues;
    QColor colour{255, 255, 255};
};

enum ColumnKind : int { kPlainColumn = 0, kDropDownColumn = 1, kTextColumn = 2, kTickColumn = 3, kOwnColumn = 4 };

class HPWizListCtrl;

// An in-place editor over one cell of the list: Escape puts the cell's old text back, Enter or
// leaving the editor keeps the new one. The drop-down and the text box differ only in their
// widget and in how they are filled.
template <class Widget>
class InPlaceEditor : public Widget {
public:
    explicit InPlaceEditor(HPWizListCtrl* list);
    void End();

protected:
    // Stores what the edit ends with, shows the editor over `cell` and gives it the focus.
    void Open(const QRect& cell, int row, int column, const std::string& text);
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::string CurrentText() const;

    HPWizListCtrl* list_;
    int row_ = -1, column_ = -1;
    std::string text_;
    bool cancelled_ = false, open_ = false;
};

class ListComboCtrl : public InPlaceEditor<QComboBox> {
public:
    using InPlaceEditor::InPlaceEditor;
    // Offers `choices` with the first that begins with `text` (ignoring case) chosen.
    void Start(const QRect& cell, int row, int column, const std::set<std::string>& choices, const std::string& text);
    // Closing the drop-down part ends the edit, once the choice made in it is the current one.
    void hidePopup() override;
};

class ListEditCtrl : public InPlaceEditor<QLineEdit> {
public:
    using InPlaceEditor::InPlaceEditor;
    void Start(const QRect& cell, int row, int column, const std::string& text);
};

class HPWizListCtrl : public QTreeWidget {
public:
    explicit HPWizListCtrl(QWidget* parent);
    ~HPWizListCtrl() override;

    void InitReportStyle();
    // The column's width: its header text's width plus `extra` plus 20.
    void InsertSizedColumn(int column, const QString& header, int extra);
    // A column keeps the first kind it was given.
    void SetColumnKind(int column, int kind) { kinds_.emplace(column, kind); }
    int GetColumnKind(int column) const;
    // Column 0 inserts a new row at `row`; other columns set that cell.
    void SetCellText(const std::string& text, int row, int column);
    std::string CellText(int row, int column) const;
    virtual bool SetRowState(int row, const RowState& state);
    RowState* GetRowState(int row);
    const RowState* GetRowState(int row) const;
    // Whether the row's tick cells show a box (every row here).
    virtual bool HasTickBox(int) const { return true; }
    int RowCount() const { return topLevelItemCount(); }
    void SetRowMark(int row, bool marked);
    void DeleteAllRows();
    // The editable-labels style: text columns open the text editor.
    void SetEditableLabels(bool on) { editableLabels_ = on; }

    // A cell click as the list handles it (also what a mouse press does).
    virtual void OnClickCell(int row, int column);
    void OnDoubleClickCell(int row);
    // The in-place editors' end: the cell takes the text and the owner is told.
    void EndEdit(int row, int column, const std::string& text);

    bool mIndependentTicks = true;
    bool mTickOnClick = false;
    std::function<void(int row, int column, const std::string& text)> onEditEnded;  // WM_USER+100
    std::function<void(int row)> onTickClicked;                                      // WM_USER+101
    std::function<void(RowState* state)> onRowClicked;                               // WM_USER+102
    std::function<void()> onOutsideClicked;                                          // WM_USER+103
    std::function<void(RowState* state)> onRowDoubleClicked;                         // WM_USER+104
    std::function<void()> onOutsideDoubleClicked;                                    // WM_USER+105

    ListComboCtrl& ComboEditor() { return *combo_; }
    ListEditCtrl& TextEditor() { return *edit_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Redraws the row's tick cells.
    void ShowTicks(int row);
    void ToggleTick(int row);
    // An open editor would stay over a cell that scrolled away: scrolling ends it first.
    void scrollContentsBy(int dx, int dy) override;
    QRect CellRect(int row, int column) const;

private:
    std::map<int, int> kinds_;
    std::map<const QTreeWidgetItem*, RowState> states_;
    ListComboCtrl* combo_;
    ListEditCtrl* edit_;
    bool editableLabels_ = false;
};

// The display-set pages' table: a text column and a tick column, one tick at most, a click on the
// text ticking its row.
void SetUpTickTable(HPWizListCtrl& list, const QString& header, const QString& use);
void AppendTableRow(HPWizListCtrl& list, const std::string& text, int number, QColor colour);
// Ticks (and selects) the rows of that number, unticks the others.
void MarkNumber(HPWizListCtrl& list, int number, bool tick);

}  // namespace korvia::protocols::builder
