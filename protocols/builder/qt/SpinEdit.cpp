/*
 * Steps a number held as free text, taking each step from what the text shows and falling back to
 * position_ when it shows no number. The mouse and key handlers note in heldSince_ when a press
 * began, before the base class handles the event, and stepBy turns the time since then into a step
 * size. Stepping writes a clamped number to the text, while SetText shows just what it is given.
 */
#include "SpinEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace korvia::protocols::builder {

namespace {

// The number the text begins with, if any.
bool LeadingNumber(const QString& text, long& number) {
    const std::string digits = text.trimmed().toStdString();
    char* end = nullptr;
    // strtol stops at the first character that is no digit, so "12abc" gives 12, while "abc" gives
    // no number and leaves the caller's value untouched.
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (end == digits.c_str()) return false;
    number = value;
    return true;
}

}  // namespace

SpinEdit::SpinEdit(QWidget* parent, long low, long high, bool accelerated)
    : QAbstractSpinBox(parent), low_(low), high_(high), accelerated_(accelerated),
      position_(std::clamp(0L, low, high)) {
    clock = [] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
}

QString SpinEdit::Text() const { return lineEdit()->text(); }

void SpinEdit::SetText(const QString& text) {
    // Only the remembered position is clamped: with a range of 1 to 4, "9" is shown as it is while
    // position_ becomes 4. Text without a number leaves position_ alone.
    if (long value = 0; LeadingNumber(text, value)) position_ = std::clamp(value, low_, high_);
    lineEdit()->setText(text);
}

long SpinEdit::HeldStep(std::int64_t heldMs) {
    if (heldMs >= 3000) return 50;
    if (heldMs >= 2000) return 10;
    if (heldMs >= 1000) return 5;
    return 1;
}

void SpinEdit::stepBy(int steps) {
    long from = position_;
    LeadingNumber(Text(), from);
    from = std::clamp(from, low_, high_);
    // In a box from 50 to 6400 that shows 100, a step up after 1200 ms goes by 5 to 105. A shown
    // 7000 is first brought to 6400, so a step down by 1 gives 6399.
    const long step = accelerated_ && heldSince_ >= 0 ? HeldStep(clock() - heldSince_) : 1;
    position_ = std::clamp(from + steps * step, low_, high_);
    lineEdit()->setText(QString::number(position_));
}

// room for the longer of the two bounds beside the arrows
QSize SpinEdit::sizeHint() const {
    QSize size = QAbstractSpinBox::sizeHint();
    const QFontMetrics metrics(fontMetrics());
    size.rwidth() +=
        std::max(metrics.horizontalAdvance(QString::number(low_)), metrics.horizontalAdvance(QString::number(high_)));
    return size;
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
    // Both arrows stay live at the bounds, where stepBy clamps the result.
    return isReadOnly() ? StepNone : (StepUpEnabled | StepDownEnabled);
}

void SpinEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) heldSince_ = clock();
    QAbstractSpinBox::mousePressEvent(event);
}

void SpinEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) heldSince_ = -1;
    QAbstractSpinBox::mouseReleaseEvent(event);
}

void SpinEdit::keyPressEvent(QKeyEvent* event) {
    // Auto-repeat presses must not restart the time, or the step would stay at 1 however long the
    // key is held.
    if (!event->isAutoRepeat()) heldSince_ = clock();
    QAbstractSpinBox::keyPressEvent(event);
}

void SpinEdit::keyReleaseEvent(QKeyEvent* event) {
    if (!event->isAutoRepeat()) heldSince_ = -1;
    QAbstractSpinBox::keyReleaseEvent(event);
}

}  // namespace korvia::protocols::builder
