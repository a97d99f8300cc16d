// A number text box with up-down arrows. The text stays as typed (its owner checks the range when
// it saves); the arrows and the Up and Down keys step the number within the range, in bigger steps
// the longer they are held.
#pragma once

#include <QAbstractSpinBox>

#include <cstdint>
#include <functional>

namespace korvia::protocols::builder {

class SpinEdit : public QAbstractSpinBox {
public:
    SpinEdit(QWidget* parent, long low, long high, bool accelerated);

    QString Text() const;
    void SetText(const QString& text);

    void stepBy(int steps) override;
    QSize sizeHint() const override;

    // The step of an arrow held for `heldMs`: 1, then 5 after 1 s, 10 after 2 s, 50 after 3 s.
    static long HeldStep(std::int64_t heldMs);
    // Milliseconds of a steady clock; tests put their own in.
    std::function<std::int64_t()> clock;

protected:
    StepEnabled stepEnabled() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    long low_, high_;
    bool accelerated_;
    // where the arrows go on from when the text is no number (as last set or stepped)
    long position_;
    std::int64_t heldSince_ = -1;  // -1: no arrow held
};

}  // namespace korvia::protocols::builder
