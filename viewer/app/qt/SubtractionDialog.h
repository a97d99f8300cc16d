// The subtraction control of XA runs: mask image, frames averaged into the live image, landmark
// share, pixel shift and contrast kind, written into the display state of every selected view.
// Showing the control switches subtraction on for all drawing, hiding it switches it off.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "CustomDialogs.h"

class QLabel;
class QRadioButton;
class QScrollBar;

namespace korvia::viewer {
class CSeriesSettings;
class DisplayView;
}  // namespace korvia::viewer

namespace korvia::viewer::app {

// What the drawing reads for subtraction, taken from the settings' stored values; the mask and
// the averaged frames come from the settings' own series.
void SyncSubtractionDrawValues(CSeriesSettings& settings);
DisplayView* SubtractionViewOf(CSeriesSettings& settings);

class SubtractionControl {
public:
    static constexpr int kShiftLimit = 20;

    struct Bar {
        int maximum = 0, position = 0;
    };
    struct State {
        bool barsEnabled = true;
        Bar mask, frames, landmark{100, 100};
        int imageCount = 0, rangeSize = 0;
        double shiftX = 0, shiftY = 0;
        int reverse = -1;  // -1: neither contrast kind shown yet
    };

    // `blank`: whether the active series window is missing or blank.
    SubtractionControl(SelectedViews views, std::function<bool()> blank);

    // The values of the selected views (the last one's show).
    void Refresh();
    void UpdateFrameRange();
    // The process-wide switch, then every selected view drawn again.
    void SwitchOn();
    void SwitchOff();

    void MoveMask(int position);
    void MoveFrames(int position);
    void MoveLandmark(int position);
    void Centre();
    void Shift(int dx, int dy);  // each axis kept within +/-20
    void SetReverse(int flag);   // 1 positive (opaque) contrast, 0 negative (CO2)

    const State& Get() const { return state_; }

private:
    std::vector<view::SeriesView*> Views() const;
    void ApplyShift();
    static void Redraw(view::SeriesView& v);

    SelectedViews views_;
    std::function<bool()> blank_;
    State state_;
};

class SubtractionDialog : public QDialog {
public:
    SubtractionDialog(SelectedViews views, std::function<bool()> blank, QWidget* parent);
    SubtractionControl& Control() { return control_; }
    // The bars and texts from the control.
    void ShowState();
    QScrollBar* MaskBar() const { return mask_; }
    QScrollBar* FramesBar() const { return frames_; }
    QScrollBar* LandmarkBar() const { return landmark_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    SubtractionControl control_;
    QScrollBar *mask_, *frames_, *landmark_;
    QLabel *count_, *maskText_, *framesText_, *rangeText_, *landmarkText_, *shiftX_, *shiftY_;
    QRadioButton *positive_, *negative_;
    bool showing_ = false;
};

}  // namespace korvia::viewer::app
