// The tree list's widgets over its model: the column header and the list that paints the rows,
// each cell under its column in the header's order, with the plus or minus box of a master row
// and the asterisk at the first picked row.
#pragma once

#include <QAbstractScrollArea>
#include <QHeaderView>
#include <QWidget>

#include "korvia/viewer/kit/TreeList.h"

class QPainter;
class QStandardItemModel;

namespace korvia::viewer::kit::qt {

// The plus or minus box of a master row, centred at the point (its box grey, its sign black).
void DrawTreeWidget(QPainter& painter, QPoint centre, bool minus);
// The asterisk at the first picked row, centred at the point, in the ink given.
void DrawTreeAsterisk(QPainter& painter, QPoint centre, const QColor& ink);

class TreeListWidget;

class CEasyHeaderCtrl : public QHeaderView {
public:
    explicit CEasyHeaderCtrl(QWidget* parent);
};

class CTreeListBox : public QAbstractScrollArea {
public:
    CTreeListBox(TreeListWidget& owner, CTreeListCtrl& list);
    int RowHeight() const;
    // The row under a point of the viewport; -1 below the last row.
    int RowAt(const QPoint& point) const;
    QRect RowRect(int index) const;
    void Sync();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TreeListWidget& owner_;
    CTreeListCtrl& list_;
};

class TreeListWidget : public QWidget {
public:
    // The model is the caller's and outlives the widget.
    TreeListWidget(CTreeListCtrl& list, QWidget* parent = nullptr);
    CTreeListCtrl& List() { return list_; }
    CEasyHeaderCtrl* Header() const { return header_; }
    CTreeListBox* Box() const { return box_; }
    // The header's titles and widths from the model's columns.
    void SyncColumns();
    // The rows as the model now has them.
    void Refresh();
    // room for the header and a few rows
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Layout();
    CTreeListCtrl& list_;
    QStandardItemModel* titles_;
    CEasyHeaderCtrl* header_;
    CTreeListBox* box_;
    bool syncing_ = false;
};

}  // namespace korvia::viewer::kit::qt
