/*
 * Draws a radio button on top of an inner push button that fills the widget. Mouse and keyboard
 * input reach the inner button, whose clicked signal runs Clicked, and its paint event calls back
 * to PaintFace on the owner. State therefore lives in the outer widget while the visible pixels
 * belong to the inner one, which is why a change shows only after the inner button is updated.
 */
#include "korvia/protocols/controls/OwnerDrawnRadioButton.h"

#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <qdrawutil.h>

#include <cmath>

namespace korvia::protocols::controls {

namespace {

// A push button whose face the radio button paints; focus and pressed states are not shown.
class FaceButton final : public QPushButton {
public:
    explicit FaceButton(OwnerDrawnRadioButton* owner) : QPushButton(owner), owner_(owner) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        owner_->PaintFace(painter, rect());
    }

private:
    OwnerDrawnRadioButton* owner_;
};

}  // namespace

RadioFace RadioFaceFor(int h, int textHeight) {
    RadioFace face;
    // Integer division throughout: a height of 39 gives the points (3, 9), (3, 30) and (13, 19),
    // and a text height of 16 puts the caption at (19, 11).
    face.arrow << QPoint(3, h / 4) << QPoint(3, h - h / 4) << QPoint(h / 3, h / 2);
    face.caption = QPoint(h / 2, h / 2 - textHeight / 2);
    return face;
}

// For example, 10 points at 96 dots per inch is 960 / 72 = 13.33, so 13 pixels.
QFont CaptionFont(const std::string& faceName, long points, int dotsPerInch) {
    QFont font(QString::fromStdString(faceName).left(31));
    // MulDiv rounds to the nearest whole number
    font.setPixelSize(static_cast<int>(std::lround(static_cast<double>(points) * dotsPerInch / 72.0)));
    return font;
}

OwnerDrawnRadioButton::OwnerDrawnRadioButton(QWidget* parent) : QWidget(parent), inner_(new FaceButton(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);  // the face covers everything: nothing is erased
    inner_->setGeometry(rect());
    inner_->show();
    QObject::connect(inner_, &QPushButton::clicked, this, [this] { Clicked(); });
}

HRESULT OwnerDrawnRadioButton::get_Checked(VariantBool* value) const {
    if (!value) return E_POINTER;
    *value = checked_ ? kVariantTrue : kVariantFalse;
    return S_OK;
}

HRESULT OwnerDrawnRadioButton::put_Checked(VariantBool value) {
    // Any value but -1 unchecks, 1 included.
    checked_ = value == kVariantTrue;
    return S_OK;
}

HRESULT OwnerDrawnRadioButton::SetFont(const char* faceName, long fontSize) {
    if (!faceName) return E_POINTER;
    if (fontSize <= 0) return E_INVALIDARG;
    // Nothing is repainted here; PageNavigatorCtrl::SetFont updates the inner button itself.
    faceName_ = faceName;
    fontSize_ = fontSize;
    return S_OK;
}

HRESULT OwnerDrawnRadioButton::put_Caption(const std::string& caption) {
    caption_ = caption;
    update();
    // The inner button covers this widget and paints the caption, so updating the outer widget
    // alone would leave the old text showing.
    inner_->update();
    return S_OK;
}

HRESULT OwnerDrawnRadioButton::get_Caption(std::string* caption) const {
    if (!caption) return E_POINTER;
    *caption = caption_;
    return S_OK;
}

void OwnerDrawnRadioButton::Clicked() {
    // Set before the sinks run, so a sink sees the new state and may change it again through
    // put_Checked. A click on a checked button leaves it checked and is still reported.
    checked_ = true;
    // one sink's failure is its own: the sinks after it still hear the click
    for (const auto& sink : sinks_) {
        try {
            sink();
        } catch (...) {
        }
    }
}

void OwnerDrawnRadioButton::PaintFace(QPainter& painter, const QRect& given) const {
    // QRect::bottom() is top + height - 1, hence the 1 added to get the height.
    const int h = std::abs(given.bottom() + 1 - given.top());
    const QPalette& colours = palette();
    QRect r = given;
    if (checked_) {
        painter.fillRect(r, colours.color(QPalette::Active, QPalette::Light));
        // Only the arrow is used here, and it does not depend on the text height, so 0 will do.
        const RadioFace face = RadioFaceFor(h, 0);
        painter.setBrush(Qt::black);
        painter.drawPolygon(face.arrow);
        qDrawShadePanel(&painter, r, colours, true, 2);
    } else {
        painter.fillRect(r, colours.color(QPalette::Active, QPalette::Button));
        qDrawShadePanel(&painter, r, colours, false, 2);
    }
    r.adjust(2, 2, -2, -2);
    if (caption_.empty()) return;
    painter.save();
    if (!faceName_.empty()) painter.setFont(CaptionFont(faceName_, fontSize_, painter.device()->logicalDpiY()));
    painter.setPen(isEnabled() ? colours.color(QPalette::Active, QPalette::ButtonText)
                               : colours.color(QPalette::Disabled, QPalette::WindowText));
    const QString text = QString::fromStdString(caption_);
    const QFontMetrics metrics = painter.fontMetrics();
    const RadioFace face = RadioFaceFor(h, metrics.height());
    // drawText takes the baseline, while the caption point is the top of the text; the ascent
    // bridges the two.
    painter.drawText(QPoint(face.caption.x(), face.caption.y() + metrics.ascent()), text);
    painter.restore();
}

void OwnerDrawnRadioButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    inner_->setGeometry(0, 0, event->size().width(), event->size().height());
}

void OwnerDrawnRadioButton::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Passes focus on to the inner button, which is the one that handles the keys.
    if (!inner_->hasFocus()) inner_->setFocus();
}

}  // namespace korvia::protocols::controls
