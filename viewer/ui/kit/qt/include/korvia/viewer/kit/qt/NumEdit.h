// The numeric edit and its spin: one floating-point number with a range and a step; keys that
// make the text not a number are refused, and the spin moves the edit's value by steps instead of
// keeping a position of its own.
#pragma once

#include <QElapsedTimer>
#include <QLineEdit>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include "korvia/viewer/kit/NumEdit.h"

class QToolButton;

namespace korvia::viewer::kit::qt {

class CNumEdit : public QLineEdit {
public:
    explicit CNumEdit(QWidget* parent = nullptr);
    virtual void AddSteps(int n);
    float GetStep() const { return rules_.step; }
    void SetStep(float step) { rules_.step = step; }
    void GetRange(float& minimum, float& maximum) const;
    void SetRange(float minimum, float maximum);
    int GetShowErrors() const { return showErrors_; }
    void SetShowErrors(int show) { showErrors_ = show; }
    // The result of the rules; with show-errors set a failure is told with the stop sign.
    int Validate(const std::string& text);
    int ValidateText() { return Validate(text().toStdString()); }
    bool SetValue(float value);
    // A text that is not valid is replaced by the minimum, selected.
    float GetValue();
    std::string MakeFormat(float value) { return rules_.MakeFormat(value); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    NumEditRules rules_;
    int showErrors_ = 0;
};

class CNumSpinCtrl : public QWidget {
public:
    // Seconds held and the steps each repeat then takes.
    using Accel = std::vector<std::pair<int, int>>;
    explicit CNumSpinCtrl(QWidget* parent = nullptr);
    void SetStep(float step);
    float GetStep() const;
    void SetBuddyEdit(QWidget* edit);
    QWidget* GetBuddyEdit() const { return buddy_; }
    void GetRange(float& minimum, float& maximum) const;
    void SetRange(float minimum, float maximum);
    float GetValue() const;
    void SetValue(float value);
    void SetAccel(Accel accel) { accel_ = std::move(accel); }
    // One move of the spin by `delta` positions: the buddy takes that many steps; the position
    // goes back to the middle before it can reach an end.
    void OnDeltaPos(int delta);
    int Position() const { return position_; }
    QToolButton* Up() const { return up_; }
    QToolButton* Down() const { return down_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CNumEdit* Edit() const;
    void Held(int sign);
    QWidget* buddy_ = nullptr;
    QToolButton *up_, *down_;
    int position_ = 500;
    Accel accel_{{0, 1}};
    QElapsedTimer held_;
};

}  // namespace korvia::viewer::kit::qt
