/*
 * Draws two small controls: a vertical gauge made of coloured stripes, and a tool button whose
 * icon is a text rendered into a pixmap. The gauge keeps its own range, position and marks and
 * asks GaugePaint for the stripes at each repaint.
 */
#include "korvia/viewer/kit/qt/Drawing.h"

#include <QPainter>

#include "korvia/viewer/kit/Gauge.h"
#include "korvia/viewer/kit/LabelWrap.h"

namespace korvia::viewer::kit::qt {

CGradientProgressCtrl::CGradientProgressCtrl(QWidget* parent) : QProgressBar(parent) {
    setOrientation(Qt::Vertical);
    setTextVisible(false);
}

// The position goes back to the lower end with each new range. Painting reads these members, not
// the values held by QProgressBar.
void CGradientProgressCtrl::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    position_ = lower;
    setRange(static_cast<std::int16_t>(lower), static_cast<std::int16_t>(upper));
}

void CGradientProgressCtrl::SetPos(int position) {
    position_ = position;
    setValue(position);
    update();
}

void CGradientProgressCtrl::SetThresholds(float lower, float upper) {
    lowerMark_ = lower;
    upperMark_ = upper;
    update();
}

void CGradientProgressCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor face = palette().color(QPalette::Button);
    for (const GaugeStripe& s : GaugePaint(height(), lower_, upper_, position_, percent_, lowerMark_, upperMark_)) {
        // The bottom is exclusive, so a stripe from 20 to 20 has no height and is skipped.
        if (s.bottom <= s.top) continue;
        painter.fillRect(QRect(0, s.top, width() + 1, s.bottom - s.top), s.face ? face : QColor(s.r, s.g, s.b));
    }
}

// ---- the label button

CBmpTxtButton::CBmpTxtButton(QWidget* parent) : QToolButton(parent), label_(kSide, kSide) {
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(kSide, kSide));
}

bool CBmpTxtButton::SetLabel(const QString& text) {
    // the face: a plain button of the label's size
    QPixmap face(kSide, kSide);
    face.fill(palette().color(QPalette::Button));
    {
        // The inner block ends the painter before the pixmap is used as a source below.
        QPainter painter(&face);
        painter.setPen(palette().color(QPalette::Mid));
        // A one-pixel outline reaches one pixel beyond the given width and height, hence the minus
        // one.
        painter.drawRect(0, 0, kSide - 1, kSide - 1);
        QFont font("Sans");
        font.setPointSizeF(8.5);
        painter.setFont(font);
        const QString wrapped = QString::fromStdString(WrapLabel(text.toStdString()));
        const int lines = static_cast<int>(wrapped.count('\n')) + 1;
        const int h = painter.fontMetrics().height();
        // the text on a light ground of its own
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(QColor(0x80, 0xFF, 0xFF));
        painter.setPen(Qt::black);
        // Centres the block of lines: with a side of 64 and two lines of 14, the text starts at
        // 18. A block taller than the face starts at 0 instead of above the edge.
        painter.drawText(QRect(0, std::max(0, (kSide - h * lines) / 2), kSide, kSide), Qt::AlignHCenter | Qt::AlignTop, wrapped);
    }
    label_ = face.scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    setIcon(QIcon(label_));
    return true;
}

}  // namespace korvia::viewer::kit::qt
