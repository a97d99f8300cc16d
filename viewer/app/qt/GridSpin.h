// The rows or columns of a grid typed or stepped: the arrows stay inside 1..top while a typed
// value may leave that range, to be corrected (with a word to the user) when it is applied.
#pragma once

#include <QSpinBox>

#include <algorithm>

namespace korvia::viewer::app {

class GridSpin : public QSpinBox {
public:
    explicit GridSpin(int top) : top_(top) { setRange(0, 99); }
    void stepBy(int steps) override { setValue(std::clamp(value() + steps, 1, top_)); }

protected:
    StepEnabled stepEnabled() const override {
        StepEnabled e = StepNone;
        if (value() < top_) e |= StepUpEnabled;
        if (value() > 1) e |= StepDownEnabled;
        return e;
    }

private:
    int top_;
};

}  // namespace korvia::viewer::app
