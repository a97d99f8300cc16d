/*
 * Lets the user set up image subtraction for the selected views. Bar moves and clicks in the
 * dialog become calls on SubtractionControl, which keeps one state, writes it into the settings of
 * the selected views, copies it to the values the drawing reads and redraws them; ShowState then
 * brings the widgets in line with that state. Refresh runs the other way, from the settings into
 * the state, when the dialog is built and when it is opened. Whether subtraction is drawn at all
 * is one process-wide flag, tied to the dialog being shown.
 */
#include "SubtractionDialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QHideEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <memory>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::app {

namespace {

// The drawing's view of a display state: its series' images and its current image. Keyed by the
// settings' address and never freed, so a pointer the drawing holds always reads the settings
// that now live there.
class SettingsDisplayView : public DisplayView {
public:
    explicit SettingsDisplayView(CSeriesSettings* settings) : settings_(settings) {}
    float GetWindowWidth() const override { return settings_->windowWidth; }
    float GetWindowCenter() const override { return settings_->windowCentre; }
    void SetWindowWidth(float width) override { settings_->windowWidth = width; }
    void SetWindowCenter(float centre) override { settings_->windowCentre = centre; }
    void SetDefaultWindowLevelFlag(bool on) override { settings_->defaultWindowLevel = on ? 1 : 0; }
    float GetCurveParameter() const override { return settings_->curveParameter; }
    int GetCurrentImageIndex() const override { return settings_->currentImage; }
    int GetImageCount() const override { return settings_->series ? settings_->series->GetImageCount() : 0; }
    CImage* GetImage(int index) override {
        // An index outside the series, or settings without a series, gives null and does not reach
        // the series.
        return settings_->series && index >= 0 && index < GetImageCount() ? settings_->series->GetImage(index) : nullptr;
    }

private:
    CSeriesSettings* settings_;
};

}  // namespace

// The view object is made at the first call for an address and returned again afterwards, so
// callers may keep the pointer but must not delete it. The map has no lock: calls have to come
// from one thread at a time.
DisplayView* SubtractionViewOf(CSeriesSettings& settings) {
    static std::map<CSeriesSettings*, std::unique_ptr<SettingsDisplayView>> views;
    std::unique_ptr<SettingsDisplayView>& view = views[&settings];
    if (!view) view = std::make_unique<SettingsDisplayView>(&settings);
    return view.get();
}

// Has to follow a change of the stored subtraction values, as the drawing reads the copies in
// settings.view. The third value counts frames beyond the first, so 0 means the live image alone.
void SyncSubtractionDrawValues(CSeriesSettings& settings) {
    ViewDrawValues& v = settings.view;
    v.maskView = v.liveView = SubtractionViewOf(settings);
    v.maskImageIndex = settings.subtraction1;
    v.landmarkPercent = settings.subtraction2;
    v.extraFrames = settings.subtraction3;
    v.reverse = settings.subtractionFlag;
}

SubtractionControl::SubtractionControl(SelectedViews views, std::function<bool()> blank)
    : views_(std::move(views)), blank_(std::move(blank)) {}

// Leaves out null views and views without settings, which is why the callers dereference
// GetSeriesSettings() unchecked. A missing or blank window gives an empty list, so a change then
// reaches the state but no view.
std::vector<view::SeriesView*> SubtractionControl::Views() const {
    if (blank_ && blank_()) return {};
    std::vector<view::SeriesView*> views = views_ ? views_() : std::vector<view::SeriesView*>{};
    std::erase_if(views, [](view::SeriesView* v) { return !v || !v->GetSeriesSettings(); });
    return views;
}

void SubtractionControl::Redraw(view::SeriesView& v) {
    // The copy comes before the update, otherwise the picture would be drawn with the former
    // values.
    SyncSubtractionDrawValues(*v.GetSeriesSettings());
    v.MarkDirty();
    v.UpdateView();
}

// Each view overwrites the state of the one before it. With no view selected the former state
// stays, and with a blank window only barsEnabled changes.
void SubtractionControl::Refresh() {
    if (blank_ && blank_()) {
        state_.barsEnabled = false;
        return;
    }
    for (view::SeriesView* v : Views()) {
        CSeriesSettings& s = *v->GetSeriesSettings();
        // a view selected while the control is open draws with its own values from now on
        SyncSubtractionDrawValues(s);
        state_.barsEnabled = true;
        state_.imageCount = std::max(v->GetImageCount(), 0);
        const int last = std::max(state_.imageCount - 1, 0);
        // Limits just what is shown: with 20 images a stored mask index of 25 appears as 19, while
        // the settings keep 25 until the bar is moved. Without images the bar has the single
        // position 0.
        state_.mask = {last, std::clamp(s.subtraction1, 0, last)};
        state_.frames = {last, std::clamp(s.subtraction3, 0, last)};
        state_.landmark = {100, std::clamp(s.subtraction2, 0, 100)};
        state_.shiftX = s.shiftX, state_.shiftY = s.shiftY;
        if (s.subtractionFlag == 0 || s.subtractionFlag == 1) state_.reverse = s.subtractionFlag;
    }
    // Comes last because it replaces the frame maximum set above, which counts the whole series,
    // by one that depends on the current image.
    UpdateFrameRange();
}

void SubtractionControl::UpdateFrameRange() {
    for (view::SeriesView* v : Views()) {
        CSeriesSettings& s = *v->GetSeriesSettings();
        // Live frames are counted from the current image to the end of the series. With 20 images
        // and current index 15 there are 5, so the bar runs from 0 to 4; the lower limit of 1
        // keeps it valid for an empty series.
        const int n = std::max(v->GetImageCount() - v->GetCurrentImageIndex(), 1);
        state_.frames.maximum = n - 1;
        state_.rangeSize = n;
        if (s.subtraction3 > n - 1) s.subtraction3 = n - 1;
        // The maximum is that of the last view, while the position is cut down by every view in
        // turn and so ends within the smallest range.
        state_.frames.position = std::min(state_.frames.position, n - 1);
    }
}

void SubtractionControl::SwitchOn() {
    // The flag is changed before the redraw, so the views are drawn in the new mode.
    Display().subtractionOn = true;
    for (view::SeriesView* v : Views()) Redraw(*v);
}

void SubtractionControl::SwitchOff() {
    Display().subtractionOn = false;
    for (view::SeriesView* v : Views()) Redraw(*v);
}

// The position is limited by the range of the last refresh, and the same index is written to all
// selected views.
void SubtractionControl::MoveMask(int position) {
    state_.mask.position = std::clamp(position, 0, state_.mask.maximum);
    for (view::SeriesView* v : Views()) {
        v->GetSeriesSettings()->subtraction1 = state_.mask.position;
        Redraw(*v);
    }
}

void SubtractionControl::MoveFrames(int position) {
    state_.frames.position = std::clamp(position, 0, state_.frames.maximum);
    for (view::SeriesView* v : Views()) {
        v->GetSeriesSettings()->subtraction3 = state_.frames.position;
        Redraw(*v);
    }
}

void SubtractionControl::MoveLandmark(int position) {
    state_.landmark.position = std::clamp(position, 0, state_.landmark.maximum);
    for (view::SeriesView* v : Views()) {
        v->GetSeriesSettings()->subtraction2 = state_.landmark.position;
        // the window is computed again from the new picture
        v->SetDefaultWindowLevelFlag(true);
        Redraw(*v);
    }
}

void SubtractionControl::Centre() {
    state_.shiftX = state_.shiftY = 0;
    ApplyShift();
}

// The step is added to the shift in the state, not to that of each view. If two views have X at 0
// and 5 and the state shows 5, one step right puts both at 6. At 20 further steps change nothing,
// and the first step back gives 19.
void SubtractionControl::Shift(int dx, int dy) {
    state_.shiftX = std::clamp(state_.shiftX + dx, -double(kShiftLimit), double(kShiftLimit));
    state_.shiftY = std::clamp(state_.shiftY + dy, -double(kShiftLimit), double(kShiftLimit));
    ApplyShift();
}

void SubtractionControl::ApplyShift() {
    for (view::SeriesView* v : Views()) {
        v->GetSeriesSettings()->shiftX = static_cast<float>(state_.shiftX);
        v->GetSeriesSettings()->shiftY = static_cast<float>(state_.shiftY);
        Redraw(*v);
    }
}

void SubtractionControl::SetReverse(int flag) {
    // Any value other than 0 counts as 1, so the state holds one of the two kinds from here on.
    state_.reverse = flag ? 1 : 0;
    for (view::SeriesView* v : Views()) {
        v->GetSeriesSettings()->subtractionFlag = state_.reverse;
        Redraw(*v);
    }
}

namespace {

QScrollBar* HorizontalBar(const char* name) {
    auto* bar = new QScrollBar(Qt::Horizontal);
    bar->setObjectName(name);
    bar->setMinimumWidth(160);
    // A click beside the slider moves by one image; the constructor raises this to 10 for the
    // landmark percentage.
    bar->setPageStep(1);
    return bar;
}

}  // namespace

// The widgets are made without a parent and become the dialog's children when their layouts are
// attached to it. The signals are connected before the first ShowState, which therefore relies on
// showing_ to keep its own changes from coming back as user input.
SubtractionDialog::SubtractionDialog(SelectedViews views, std::function<bool()> blank, QWidget* parent)
    : QDialog(parent),
      control_(std::move(views), std::move(blank)),
      mask_(HorizontalBar("mask")),
      frames_(HorizontalBar("frames")),
      landmark_(HorizontalBar("landmark")),
      count_(new QLabel),
      maskText_(new QLabel),
      framesText_(new QLabel),
      rangeText_(new QLabel),
      landmarkText_(new QLabel),
      shiftX_(new QLabel),
      shiftY_(new QLabel),
      positive_(new QRadioButton("&Positive (opaque)")),
      negative_(new QRadioButton("&Negative (CO2)")) {
    setObjectName("subtraction");
    setWindowTitle("Subtraction");
    setModal(false);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Images:"), 0, 0);
    grid->addWidget(count_, 0, 1);
    auto label = [](const char* text, QWidget* buddy) {
        auto* l = new QLabel(text);
        l->setBuddy(buddy);
        return l;
    };
    grid->addWidget(label("&Mask image:", mask_), 1, 0);
    grid->addWidget(mask_, 1, 1);
    grid->addWidget(maskText_, 1, 2);
    grid->addWidget(label("&Integrated frames:", frames_), 2, 0);
    grid->addWidget(frames_, 2, 1);
    grid->addWidget(framesText_, 2, 2);
    grid->addWidget(new QLabel("of"), 2, 3);
    grid->addWidget(rangeText_, 2, 4);
    grid->addWidget(label("&Landmark:", landmark_), 3, 0);
    grid->addWidget(landmark_, 3, 1);
    grid->addWidget(landmarkText_, 3, 2);
    for (QLabel* l : {maskText_, framesText_, rangeText_, landmarkText_}) l->setMinimumWidth(32);
    maskText_->setObjectName("maskNumber");
    framesText_->setObjectName("frameCount");
    landmarkText_->setObjectName("landmarkValue");

    auto* shift = new QGroupBox("Pixel shift");
    auto* pad = new QGridLayout(shift);
    auto button = [this](const char* text, const char* name, std::function<void()> act) {
        auto* b = new QPushButton(text);
        b->setObjectName(name);
        // Push buttons in a QDialog are auto-default otherwise, and Enter would then trigger a
        // shift.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, act] {
            act();
            ShowState();
        });
        return b;
    };
    // Y grows upwards in the stored shift: Up adds 1 and Down takes 1 away.
    pad->addWidget(button("Up", "up", [this] { control_.Shift(0, 1); }), 0, 1);
    pad->addWidget(button("Left", "left", [this] { control_.Shift(-1, 0); }), 1, 0);
    pad->addWidget(button("Centre", "centre", [this] { control_.Centre(); }), 1, 1);
    pad->addWidget(button("Right", "right", [this] { control_.Shift(1, 0); }), 1, 2);
    pad->addWidget(button("Down", "down", [this] { control_.Shift(0, -1); }), 2, 1);
    pad->addWidget(shiftX_, 3, 0);
    pad->addWidget(shiftY_, 3, 2);

    auto* contrast = new QGroupBox("Contrast");
    auto* kinds = new QHBoxLayout(contrast);
    kinds->addWidget(positive_);
    kinds->addWidget(negative_);
    // shown unchecked both until a view tells its kind
    for (QRadioButton* r : {positive_, negative_}) r->setAutoExclusive(false);
    positive_->setObjectName("positive");
    negative_->setObjectName("negative");
    // clicked comes from the user and not from setChecked, so ShowState cannot trigger it. Without
    // auto-exclusion a click on the checked button would uncheck it and a click on the other would
    // leave both checked; the ShowState call puts both right.
    connect(positive_, &QRadioButton::clicked, this, [this] {
        control_.SetReverse(1);
        ShowState();
    });
    connect(negative_, &QRadioButton::clicked, this, [this] {
        control_.SetReverse(0);
        ShowState();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(shift);
    layout->addWidget(contrast);

    auto moved = [this](QScrollBar* bar, void (SubtractionControl::*move)(int)) {
        connect(bar, &QScrollBar::valueChanged, this, [this, move](int value) {
            // Without this test, filling the three bars one after another would write half-updated
            // values into the views.
            if (showing_) return;
            (control_.*move)(value);
            ShowState();
        });
    };
    landmark_->setPageStep(10);
    moved(mask_, &SubtractionControl::MoveMask);
    moved(frames_, &SubtractionControl::MoveFrames);
    moved(landmark_, &SubtractionControl::MoveLandmark);
    control_.Refresh();
    ShowState();
}

void SubtractionDialog::ShowState() {
    const SubtractionControl::State& s = control_.Get();
    showing_ = true;
    auto set = [](QScrollBar* bar, const SubtractionControl::Bar& b) {
        // Setting the range may itself move the value: a bar at 12 whose new maximum is 4 reports
        // a change to 4 before setValue runs.
        bar->setRange(0, b.maximum);
        bar->setValue(b.position);
    };
    set(mask_, s.mask);
    set(frames_, s.frames);
    set(landmark_, s.landmark);
    mask_->setEnabled(s.barsEnabled);
    landmark_->setEnabled(s.barsEnabled);
    count_->setText(QString::number(s.imageCount));
    // Image and frame positions count from 0 and are shown from 1; the landmark is a percentage
    // and shown as it is.
    maskText_->setText(QString::number(s.mask.position + 1));
    framesText_->setText(QString::number(s.frames.position + 1));
    rangeText_->setText(QString::number(s.rangeSize));
    landmarkText_->setText(QString::number(s.landmark.position));
    shiftX_->setText(QString::asprintf("X=%.1f", s.shiftX));
    shiftY_->setText(QString::asprintf("Y=%.1f", s.shiftY));
    // With reverse at -1 neither button is checked.
    positive_->setChecked(s.reverse == 1);
    negative_->setChecked(s.reverse == 0);
    showing_ = false;
}

void SubtractionDialog::showEvent(QShowEvent* event) {
    if (event->spontaneous()) return QDialog::showEvent(event);  // restored, not opened
    // The values are read before subtraction is switched on, so the first subtracted picture uses
    // the ranges of the views selected now.
    control_.Refresh();
    ShowState();
    control_.SwitchOn();
    QDialog::showEvent(event);
}

void SubtractionDialog::hideEvent(QHideEvent* event) {
    // Minimising arrives as a spontaneous event and leaves subtraction on; closing the dialog
    // hides it and so passes through here as well.
    if (!event->spontaneous()) control_.SwitchOff();
    QDialog::hideEvent(event);
}

}  // namespace korvia::viewer::app
