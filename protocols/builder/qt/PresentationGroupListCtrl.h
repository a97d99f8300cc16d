// The layouts list of the presentation-group page: one row per layout in list order, the
// layout's description as the row's text and its id as the row's data. Renaming, deleting,
// moving and copying change the rows and the page's layouts together.
#pragma once

#include <QListWidget>

#include <list>

#include "korvia/protocols/builder/PageModel.h"

namespace korvia::protocols::builder {

class PresentationGroupListCtrl : public QListWidget {
public:
    explicit PresentationGroupListCtrl(QWidget* parent);

    // One row per layout of `groups`, which stays the page's and outlives the list.
    void Fill(std::list<NsHPWizardPG::PresentationGroup>* groups);
    // The layout of the selected row, or of `row`; null when there is none.
    NsHPWizardPG::PresentationGroup* GetSelectedGroup();
    NsHPWizardPG::PresentationGroup* GroupOfRow(int row);
    void SelectRow(int row, bool selected);
    // Removes the row and its layout.
    void DeleteGroup(int row);
    // A copy of the row's layout (with a new id) goes in before row `to`, or at the end for -1,
    // selected; moving removes the original. The new row, or -1.
    int MoveOrCopyGroup(int from, int to, bool copy);
    // The row moved one place; -1 when it has no neighbour that way.
    int MoveGroupUpDown(int row, bool up);

    bool Dragging() const { return dragging_; }
    int DragRow() const { return dragRow_; }

protected:
    // Presses and double-clicks beside every row keep the selection; a drag holds the row it
    // began on and moves nothing.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::list<NsHPWizardPG::PresentationGroup>::iterator Find(unsigned id);
    QListWidgetItem* NewRow(const QString& text, const QIcon& icon, unsigned id) const;

    std::list<NsHPWizardPG::PresentationGroup>* groups_ = nullptr;
    int pressRow_ = -1;
    QPoint pressAt_;
    int dragRow_ = -1;
    bool dragging_ = false;
};

}  // namespace korvia::protocols::builder
