// The vertical disk gauge and the button whose face shows a short text. Qt paints every widget
// into its backing store first, so painting here is already off-screen and shows no flicker.
#pragma once

#include <QProgressBar>
#include <QToolButton>

namespace korvia::viewer::kit::qt {

class CGradientProgressCtrl : public QProgressBar {
public:
    explicit CGradientProgressCtrl(QWidget* parent = nullptr);
    void SetRange(int lower, int upper);
    void SetPos(int position);
    void SetPercent(int percent) { percent_ = percent; }
    void SetThresholds(float lower, float upper);
    QSize sizeHint() const override { return {22, 90}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float lowerMark_ = 0.8f, upperMark_ = 0.9f;
    int lower_ = 0, upper_ = 100, percent_ = 10, position_ = 0;
};

// A button whose face is a picture with a key's name wrapped on it at five characters.
class CBmpTxtButton : public QToolButton {
public:
    enum : int { kFace = 590, kLabel = 591, kSide = 48 };
    explicit CBmpTxtButton(QWidget* parent = nullptr);
    bool SetLabel(const QString& text);
    const QPixmap& Label() const { return label_; }

private:
    QPixmap label_;
};

}  // namespace korvia::viewer::kit::qt
