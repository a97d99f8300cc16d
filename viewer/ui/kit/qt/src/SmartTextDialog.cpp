/*
 * Lays out dialogs whose controls are placed in dialog units and found again by number, and grows
 * a control to the height its text needs. Place fills the controls_ map that Control, FitText and
 * MoveDown read, so a control must be placed before it can be fitted or moved. FitText reports how
 * much a control's height changed, and a caller can pass that on to MoveDown for the controls
 * below it. A process-wide main frame pointer is kept here too.
 */
#include "korvia/viewer/kit/qt/SmartTextDialog.h"

#include <cmath>
#include <QTextDocument>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>

#include "korvia/viewer/kit/TextFit.h"

namespace korvia::viewer::kit::qt {

namespace {
// The QPointer turns null when the frame is destroyed, so GetMainFrame then falls back to its
// search instead of returning a dangling pointer.
QPointer<QWidget>& TheMainFrame() {
    static QPointer<QWidget> frame;
    return frame;
}
constexpr int kEdgeHeight = 2;  // the height of a 3-D edge
}  // namespace

QWidget* GetMainFrame() {
    if (QWidget* frame = TheMainFrame()) return frame;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w)) return w;
    return nullptr;
}

void SetMainFrame(QWidget* frame) { TheMainFrame() = frame; }

CSmartTextDialog::CSmartTextDialog(int templateId, QWidget* parent, int widthDlu, int heightDlu)
    : QDialog(parent), templateId_(templateId) {
    // Measured once with the font in force here; a font set later does not change this size.
    const QRect r = DluRect(0, 0, widthDlu, heightDlu);
    resize(r.width(), r.height());
}

QRect CSmartTextDialog::DluRect(int x, int y, int w, int h) const {
    // dialog units: a quarter of the average character width, an eighth of the character height
    const QFontMetrics fm(font());
    // Multiplying before dividing keeps the fraction as long as possible: with cx = 6, x = 7 gives
    // 42 / 4 = 10, while 6 / 4 first would give 7.
    const int cx = fm.averageCharWidth(), cy = fm.height();
    return QRect(x * cx / 4, y * cy / 8, w * cx / 4, h * cy / 8);
}

// An id used twice leaves the map pointing at the later control; the earlier one stays a child of
// the dialog but can no longer be found by id.
QWidget* CSmartTextDialog::Place(int id, QWidget* control, int x, int y, int w, int h) {
    control->setParent(this);
    control->setGeometry(DluRect(x, y, w, h));
    control->setProperty("controlId", id);
    controls_[id] = control;
    return control;
}

QWidget* CSmartTextDialog::Control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

// Keeps the control's width and changes its height to suit the wrapped text. An unknown id returns
// false with heightChange at 0.
bool CSmartTextDialog::FitText(int id, const QString& text, bool resizeDialog, bool editLineEnds, int& heightChange) {
    heightChange = 0;
    QWidget* control = Control(id);
    if (!control) return false;
    const int width = control->width();
    const std::u32string normal = NormaliseLineEnds(text.toStdU32String(), editLineEnds);
    const QFontMetrics fm(control->font());
    // A text box lays its lines out at the line spacing, inside its frame and document margin:
    // measured with less, its last line would fall below its edge.
    auto* plain = qobject_cast<QPlainTextEdit*>(control);
    const int margin = plain ? static_cast<int>(std::ceil(plain->document()->documentMargin())) : 0;
    const int frameWidth = plain ? plain->frameWidth() : 0;
    const Measure measure = [&fm, plain](std::u32string_view run) {
        const QString s = QString::fromUcs4(run.data(), static_cast<qsizetype>(run.size()));
        const QSize size = fm.size(Qt::TextExpandTabs | Qt::TextSingleLine, s);
        return Extent{size.width(), plain ? std::max(size.height(), fm.lineSpacing()) : size.height()};
    };
    int height = WrapText(normal, width - 2 * (margin + frameWidth), measure).height;
    if (plain) {
        // a text box gives an empty line its height too (a static does not)
        std::size_t start = 0;
        // Runs one past the end so that the last line is closed too. For "a\n\nb" the empty line
        // ends at i = 2 and adds one line spacing; an empty last line, at i = 4 in "a\n\n\n", is
        // not added.
        for (std::size_t i = 0; i <= normal.size(); ++i)
            if (i == normal.size() || normal[i] == U'\n') {
                std::u32string_view line(normal.data() + start, i - start);
                // With "\r\n" endings an empty line still holds the '\r', which would hide that it
                // is empty.
                if (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
                if (line.empty() && i < normal.size()) height += fm.lineSpacing();
                start = i + 1;
            }
    }
    ControlFrame frame;
    if (auto* f = qobject_cast<QFrame*>(control)) frame.edge = f->frameShape() != QFrame::NoFrame;
    if (auto* e = qobject_cast<QLineEdit*>(control)) frame.border = e->hasFrame();
    if (auto* area = qobject_cast<QAbstractScrollArea*>(control))
        frame.hscroll = area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    height += FrameAllowance(frame, kEdgeHeight, control->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    // (and the box scrolls unless its viewport is taller than its lines)
    if (plain) height += 2 * margin + std::max(0, 2 * frameWidth - (frame.edge ? 3 * kEdgeHeight : 0)) + 1;
    // Taken before the resize, while height() is still the old one; negative when the control
    // shrinks.
    heightChange = height - control->height();
    control->resize(width, height);
    const QString shown = QString::fromStdU32String(normal);
    // A control of another kind is resized but keeps its text.
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setWordWrap(true);
        label->setText(shown);
    } else if (plain) {
        plain->setPlainText(shown);
    } else if (auto* rich = qobject_cast<QTextEdit*>(control)) {
        rich->setPlainText(shown);
    } else if (auto* line = qobject_cast<QLineEdit*>(control)) {
        line->setText(shown);
    }
    if (resizeDialog && heightChange != 0) resize(this->width(), this->height() + heightChange);
    return true;
}

void CSmartTextDialog::MoveDown(int id, int dy) {
    if (QWidget* c = Control(id)) c->move(c->x(), c->y() + dy);
}

}  // namespace korvia::viewer::kit::qt
