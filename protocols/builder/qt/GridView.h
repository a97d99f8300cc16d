// One viewport of the layouts page's grid: a copy of its display set, whether it is selected,
// and its face (the display set's description, framed; selected ones highlighted).
#pragma once

#include <QFrame>

#include <functional>

#include "korvia/protocols/builder/PageModel.h"

namespace korvia::protocols::builder {

class GridView : public QFrame {
public:
    GridView(unsigned row, unsigned column, QWidget* parent);
    unsigned Row() const { return row_; }
    unsigned Column() const { return column_; }
    bool IsSelected() const { return selected_; }
    void SetSelected(bool selected);
    NsHPWizardPG::DisplaySet& DisplaySet() { return set_; }
    void SetDisplaySet(const NsHPWizardPG::DisplaySet& set);
    // A press: the view and whether Ctrl was held.
    std::function<void(GridView*, bool)> pressed;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    unsigned row_, column_;
    bool selected_ = false;
    NsHPWizardPG::DisplaySet set_;
};

}  // namespace korvia::protocols::builder
