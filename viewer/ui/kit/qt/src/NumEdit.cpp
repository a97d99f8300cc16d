/*
 * Provides a line edit for numbers within a range and a pair of arrow buttons that steps it.
 * Parsing, limits and formatting are left to the rules_ object, while the edit handles keys, error
 * messages and the text on screen. The spin holds no value of its own: its calls go to the buddy
 * edit, and they do nothing or return zero when the buddy is not a CNumEdit.
 */
#include "korvia/viewer/kit/qt/NumEdit.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvia::viewer::kit::qt {

CNumEdit::CNumEdit(QWidget* parent) : QLineEdit(parent) {}

void CNumEdit::GetRange(float& minimum, float& maximum) const {
    minimum = rules_.minimum;
    maximum = rules_.maximum;
}

void CNumEdit::SetRange(float minimum, float maximum) {
    rules_.minimum = minimum;
    rules_.maximum = maximum;
}

// Shows a message box only when showErrors_ is set and the rules have a text for the result; the
// result code is returned either way.
int CNumEdit::Validate(const std::string& text) {
    const int result = rules_.Validate(text);
    if (showErrors_ && result != NumEditRules::kValid) {
        const std::string message = NumEditRules::ErrorText(result);
        if (!message.empty()) QMessageBox::critical(this, "Korvia", QString::fromStdString(message));
    }
    return result;
}

// The rules write the new text into the local copy, so a refused value leaves the field untouched.
bool CNumEdit::SetValue(float value) {
    std::string shown = text().toStdString();
    if (!rules_.SetValue(value, shown)) return false;
    setText(QString::fromStdString(shown));
    return true;
}

// With invalid text the rules supply a number and a text to go with it. That text replaces the
// user's and is selected, so the next key typed overwrites it. Reading the value can therefore
// change the field and show a message.
float CNumEdit::GetValue() {
    std::string shown = text().toStdString();
    if (ValidateText() == NumEditRules::kValid) return rules_.GetValue(shown);
    bool replaced = false;
    const float value = rules_.GetValue(shown, &replaced);
    setText(QString::fromStdString(shown));
    selectAll();
    return value;
}

void CNumEdit::AddSteps(int n) {
    float value = GetValue() + rules_.step * static_cast<float>(n);
    // The result stays within the limits: from 9 with a step of 0.5, three steps give 10.5, which
    // becomes 10 when the maximum is 10.
    value = std::max(std::min(value, rules_.maximum), rules_.minimum);
    SetValue(value);
}

void CNumEdit::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    // only characters are checked; moving, deleting and shortcuts go as they are
    if (typed.isEmpty() || !typed.at(0).isPrint()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (typed == " ") return;
    const QString before = text();
    const int caret = cursorPosition();
    QLineEdit::keyPressEvent(event);
    // The key is tried first and undone if the whole text is no longer a number. Other results,
    // such as a value out of range, are let through, since a number may pass through them while it
    // is being typed.
    if (rules_.Validate(text().toStdString()) == NumEditRules::kNotNumber) {
        setText(before);
        setCursorPosition(caret);
    }
}

// ---- the spin

CNumSpinCtrl::CNumSpinCtrl(QWidget* parent) : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QToolButton* b : {up_, down_}) {
        b->setArrowType(b == up_ ? Qt::UpArrow : Qt::DownArrow);
        b->setAutoRepeat(true);
        // The buttons take no focus, so the caret stays in the edit while they are clicked.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        layout->addWidget(b);
        connect(b, &QToolButton::pressed, this, [this] { held_.start(); });
        connect(b, &QToolButton::clicked, this, [this, b] { Held(b == up_ ? 1 : -1); });
    }
}

CNumEdit* CNumSpinCtrl::Edit() const { return dynamic_cast<CNumEdit*>(buddy_); }

void CNumSpinCtrl::SetBuddyEdit(QWidget* edit) {
    // The filter leaves the old buddy first; otherwise its arrow keys would still be sent here.
    if (buddy_) buddy_->removeEventFilter(this);
    buddy_ = edit;
    if (!buddy_) return;
    buddy_->installEventFilter(this);  // the arrow keys move the spin
    if (CNumEdit* e = Edit()) e->SetValue(0.0f);
}

void CNumSpinCtrl::SetStep(float step) {
    if (CNumEdit* e = Edit()) e->SetStep(step);
}

float CNumSpinCtrl::GetStep() const {
    CNumEdit* e = Edit();
    return e ? e->GetStep() : 0.0f;
}

void CNumSpinCtrl::GetRange(float& minimum, float& maximum) const {
    minimum = maximum = 0.0f;
    if (CNumEdit* e = Edit()) e->GetRange(minimum, maximum);
}

void CNumSpinCtrl::SetRange(float minimum, float maximum) {
    position_ = 500;
    if (CNumEdit* e = Edit()) e->SetRange(minimum, maximum);
}

float CNumSpinCtrl::GetValue() const {
    CNumEdit* e = Edit();
    return e ? e->GetValue() : 0.0f;
}

void CNumSpinCtrl::SetValue(float value) {
    position_ = 500;
    if (CNumEdit* e = Edit()) e->SetValue(value);
}

// The edit moves by delta steps, whatever position_ holds. The position is set back to 500 near an
// end so that it does not run out: at 999 a delta of 1 fails the test and gives 501.
void CNumSpinCtrl::OnDeltaPos(int delta) {
    if (!(position_ > delta && position_ < 1000 - delta)) position_ = 500;
    position_ += delta;
    if (CNumEdit* e = Edit()) e->AddSteps(delta);
}

void CNumSpinCtrl::Held(int sign) {
    // the longer the button is held, the larger each repeat
    const qint64 seconds = held_.isValid() ? held_.elapsed() / 1000 : 0;
    int steps = 1;
    for (const auto& [after, increment] : accel_)
        if (seconds >= after) steps = increment;
    OnDeltaPos(sign * steps);
}

bool CNumSpinCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buddy_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            OnDeltaPos(key == Qt::Key_Up ? 1 : -1);
            // The key is consumed, so the edit does not handle the same arrow a second time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvia::viewer::kit::qt
