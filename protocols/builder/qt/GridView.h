// One viewport of the layouts page's grid: a copy of its display set, whether it is selected, and
// its face (what the display set will show, wrapped into the cell). Presses select it and start a
// drag to another viewport; the right button offers the active display-set page's choices.
#pragma once

#include <QFrame>

#include <functional>
#include <string>

#include "korvia/protocols/builder/PageModel.h"

namespace korvia::protocols::builder {

class HPWizPgPage;

// Text measuring for the cell layout: the width and height of a text set on one line.
using MeasureText = std::function<QSize(const std::string&)>;

// The remaining text broken into lines of the rectangle's width while they fit its height; the
// last kept line ends in "..." when text was left over.
std::string WrapText(const MeasureText& measure, const QRect& rect, const std::string& text);
// The two texts of a cell as drawn: the first at most two lines, the second below it where room
// is left, framed by line breaks.
std::string LayOutCellText(const MeasureText& measure, const QRect& rect, const std::string& first, const std::string& second);

class GridView : public QFrame {
public:
    GridView(unsigned row, unsigned column, HPWizPgPage* page, QWidget* parent);
    unsigned Row() const { return row_; }
    unsigned Column() const { return column_; }
    bool IsSelected() const { return selected_; }
    bool SetSelected(bool selected);
    NsHPWizardPG::DisplaySet& DisplaySet() { return set_; }
    void SetDisplaySet(const NsHPWizardPG::DisplaySet& set);
    void MakeBlank();
    void MakeResidual();
    // A click: only this cell selected, or with Ctrl added or taken away.
    void SelectByClick(bool control);
    // The image-set and filter texts of the cell.
    void GetCellTexts(std::string& imageSet, std::string& filter) const;
    std::string RefreshLabel();
    QColor Background() const;
    const std::string& LastText() const { return lastText_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    unsigned row_, column_;
    HPWizPgPage* page_;
    bool selected_ = false;
    std::string lastText_ = "Blank";
    NsHPWizardPG::DisplaySet set_;
};

}  // namespace korvia::protocols::builder
