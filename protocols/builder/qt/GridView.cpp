/*
 * Paints one cell of the layout grid and hands mouse input on it to the owning page. GetCellTexts
 * looks up the image set behind the cell's number, RefreshLabel keeps the description in step with
 * that text until the cell gets a name of its own, and paintEvent wraps the result through
 * LayOutCellText and WrapText. Edits stay in the cell's own display set until the page's
 * StoreViewsInScreen copies them out. Selection is held twice, here and in the page's list, and
 * SetSelected changes both.
 */
#include "GridView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "BuilderPages.h"
#include "BuilderTexts.h"

namespace korvia::protocols::builder {

namespace PG = NsHPWizardPG;

namespace {

// The result's last three characters become "...".
void EndWithEllipsis(std::string& result) {
    // A result shorter than three characters is replaced whole: "abcdef" becomes "abc..." and "ab"
    // becomes "...".
    result.erase(result.size() >= 3 ? result.size() - 3 : 0);
    result += "...";
}

}  // namespace

std::string WrapText(const MeasureText& measure, const QRect& rect, const std::string& text) {
    std::string result;
    std::string rest = text;
    int used = 0;
    while (!rest.empty()) {
        const QSize size = measure(rest);
        used += size.height();
        auto append = [&](const std::string& part) {
            if (!result.empty()) result += "\n";
            result += part;
        };
        if (size.width() < rect.width()) {
            if (used <= rect.height()) append(rest);
            else EndWithEllipsis(result);
            return result;
        }
        // The piece is cut by proportion, not by trying lengths: 40 characters that measure 200 in
        // a width of 100 give 40 * 100 / 200 - 3 = 17. The 3 leaves slack for wide letters, and
        // max keeps a zero width out of the division.
        const int n = static_cast<int>(rest.size()) * rect.width() / std::max(1, size.width()) - 3;
        // A piece of no characters would leave the rest as it is and loop forever, so a very
        // narrow rectangle takes the whole rest as its last line.
        if (n < 1) {
            if (used <= rect.height()) append(rest);
            else EndWithEllipsis(result);
            return result;
        }
        if (result.empty()) {
            result = rest.substr(0, static_cast<std::size_t>(n));
        } else if (used > rect.height()) {
            EndWithEllipsis(result);
            return result;
        } else {
            append(rest.substr(0, static_cast<std::size_t>(n)));
        }
        rest = rest.substr(static_cast<std::size_t>(n));
    }
    return result;
}

std::string LayOutCellText(const MeasureText& measure, const QRect& rect, const std::string& first, const std::string& second) {
    std::string result;
    if (first.size() <= 5 && second.empty()) {
        result = first;
    } else {
        const int line = measure("X").height();
        // One line is kept free above and below, matching the line breaks put round the result. A
        // cell lower than two lines uses its whole height instead: 30 with lines of 16 would leave
        // -2.
        QRect inner = rect.adjusted(0, line, 0, -line);
        if (inner.height() < 0) inner = rect;
        QRect top = inner;
        top.setHeight(std::min(inner.height(), 2 * line));
        result = WrapText(measure, top, first);
        int lines = result.empty() ? 0 : 1;
        for (char c : result) lines += c == '\n';
        QRect below = inner;
        below.setTop(inner.top() + lines * line);
        std::string wrapped;
        if (below.height() > 0 && !second.empty()) wrapped = WrapText(measure, below, second);
        if (!wrapped.empty()) result += "\n" + wrapped;
        else if (!second.empty() && !(result.size() >= 3 && result.compare(result.size() - 3, 3, "...") == 0)) result += "...";
        // So short a result says too little, so the first text is cut instead: "CT Chest" in a
        // cell with no room comes out of WrapText as "..." and is drawn as "CT Ch...".
        if (result.size() <= 5) result = first.substr(0, 5) + "...";
    }
    return "\n" + result + "\n";
}

GridView::GridView(unsigned row, unsigned column, HPWizPgPage* page, QWidget* parent)
    : QFrame(parent), row_(row), column_(column), page_(page) {
    setMinimumSize(40, 30);
    setObjectName(QString("view%1_%2").arg(row).arg(column));
}

// The flag is set before the page is told, because the page rebuilds an empty selection list from
// these flags, and RefreshLabel asks it for the first selected cell.
bool GridView::SetSelected(bool selected) {
    selected_ = selected;
    if (page_) {
        if (selected) page_->AddSelectedView(this);
        else page_->RemoveSelectedView(this);
    }
    RefreshLabel();
    update();
    return selected;
}

void GridView::SetDisplaySet(const PG::DisplaySet& set) {
    set_.Assign(set, true);
    RefreshLabel();
    update();
}

void GridView::MakeBlank() { SetDisplaySet(PG::DisplaySet()); }

void GridView::MakeResidual() {
    PG::DisplaySet residual;
    residual.kind = PG::kResidual;
    residual.description = "Residual";
    SetDisplaySet(residual);
}

void GridView::GetCellTexts(std::string& imageSet, std::string& filter) const {
    imageSet.clear();
    filter.clear();
    if (!page_) return;
    const NsHPWizardIS::ImageSet* set = page_->FindImageSetByNumber(static_cast<unsigned>(set_.imageSetNumber));
    // A number without an image set reads as Blank too, and a Blank cell gets no filter text.
    if (!set || set_.imageSetNumber == 0) {
        imageSet = "Blank";
    } else if (set->IsPrimaryImageSet()) {
        std::string modality;
        std::list<std::string> descriptions;
        if (page_->GetSheetDefinitionInfo(modality, descriptions)) {
            std::string joined;
            for (const std::string& d : descriptions) joined += (joined.empty() ? "" : " ") + d;
            imageSet = modality + (!modality.empty() && !joined.empty() ? " " : "") + joined;
        }
    } else {
        const std::string modality = set->GetModality(), description = set->GetStudyDescription();
        imageSet = modality + (!modality.empty() && !description.empty() ? " " : "") + description;
    }
    if (imageSet != "Blank") filter = set_.filterOperations.GetSummaryText();
}

std::string GridView::RefreshLabel() {
    std::string imageSet, filter;
    GetCellTexts(imageSet, filter);
    const std::string cell = imageSet + (filter.empty() ? "" : ", " + filter);
    std::string& label = set_.description;
    // Only a text the cell made itself gives way to the new one. With "CT Chest" as both last text
    // and description, a change to an MR set renames the cell; a typed "Left view" stays.
    if (label == "Blank" || label == "Related Study" || label.empty() || label == lastText_ || label == cell) label = cell;
    setToolTip(QString::fromStdString(set_.imageSetNumber == 0 ? std::string("Blank") : label));
    lastText_ = cell;
    if (page_ && page_->FirstSelectedView() == this) page_->ShowViewportName();
    return label;
}

QColor GridView::Background() const {
    if (selected_) return QColor(128, 128, 128);
    const NsHPWizardIS::ImageSet* set =
        page_ && set_.imageSetNumber ? page_->FindImageSetByNumber(static_cast<unsigned>(set_.imageSetNumber)) : nullptr;
    if (!set) return QColor(175, 175, 175);
    return set->IsPrimaryImageSet() ? QColor(255, 255, 255) : QColor(225, 225, 225);
}

void GridView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, Background());
    std::string label = set_.imageSetNumber == 0 ? std::string("Blank") : set_.description;
    std::string first = label, second;
    // An automatic label is split again into image set and filter so that each gets its own lines;
    // a typed name is drawn as one text.
    if (label == lastText_ && label != "Blank") GetCellTexts(first, second);
    const QFontMetrics metrics = painter.fontMetrics();
    const MeasureText measure = [&metrics](const std::string& text) {
        return metrics.size(Qt::TextSingleLine, QString::fromStdString(text));
    };
    painter.setPen(selected_ ? Qt::white : palette().color(QPalette::WindowText));
    painter.drawText(r, Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(LayOutCellText(measure, r, first, second)));
}

void GridView::SelectByClick(bool control) {
    if (!page_) return;
    // The name box belongs to the cell selected so far, so it is read back before the selection
    // moves.
    page_->StoreViewsInScreen(true);
    if (!control) {
        SetSelected(true);
        page_->SelectOnlyView(this);
    } else if (!selected_) {
        SetSelected(true);
    } else if (page_->SelectedCount() >= 2) {
        // Ctrl takes a cell away only while another stays selected, so a click cannot empty the
        // selection.
        SetSelected(false);
    }
    if (GridView* first = page_->FirstSelectedView()) page_->ShowDisplaySetPages(first, true);
    page_->ShowViewportName();
    page_->CheckSelectionInActivePage(true);
}

void GridView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QFrame::mousePressEvent(event);
    SelectByClick((event->modifiers() & Qt::ControlModifier) != 0);
    // Global coordinates are used because Qt sends the release to the cell that was pressed, and
    // the page has to find the target cell itself.
    if (page_) page_->SetDragStart(event->globalPosition().toPoint());
}

void GridView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && page_) page_->SetDragEnd(event->modifiers(), event->globalPosition().toPoint());
    QFrame::mouseReleaseEvent(event);
}

void GridView::contextMenuEvent(QContextMenuEvent* event) {
    if (set_.kind == PG::kResidual || !page_) return;
    QMenu menu(this);
    menu.addAction(T(2038));
    menu.addSeparator();
    std::vector<int> numbers;
    std::vector<std::string> texts;
    const int current = page_->GetActivePageChoices(this, numbers, texts);
    std::vector<QAction*> actions;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        QAction* action = menu.addAction(QString::fromStdString(texts[i]));
        action->setCheckable(true);
        action->setChecked(numbers[i] == current);
        actions.push_back(action);
    }
    QAction* chosen = menu.exec(event->globalPos());
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (actions[i] == chosen) page_->ApplyActivePageItemToView(this, static_cast<int>(i), numbers);
}

}  // namespace korvia::protocols::builder
