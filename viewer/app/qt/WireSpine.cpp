#include "WireSpine.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

#include "MainFrame.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/spine/LabelConfig.h"
#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

constexpr std::uint16_t kSpineLabelling = 6468;
constexpr unsigned kTextSelectOneView = 433;

view::window::qt::SeriesWindowFrame* ActiveSpineWindow(MainFrame& frame) {
    return dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
}

std::vector<view::qt::SeriesViewWidget*> SelectedSpinePanes(view::window::qt::SeriesWindowFrame& window) {
    std::vector<view::qt::SeriesViewWidget*> panes;
    for (int i = 0; i < view::window::kPanes; ++i)
        if (view::qt::SeriesViewWidget* p = window.Pane(i); p && p->isVisible() && p->View().IsSelected()) panes.push_back(p);
    return panes;
}

// Label mode on one view: the next label follows the pointer, a left click leaves it there.
class LabelMode : public QObject {
public:
    LabelMode(view::qt::SeriesViewWidget& pane, spine::LabelConfig config)
        : QObject(&pane), pane_(&pane), config_(std::move(config)) {
        next_ = new QLabel(&pane);
        next_->setAttribute(Qt::WA_TransparentForMouseEvents);
        next_->setStyleSheet("color: white; background: black; border: 1px solid #E6CD00; padding: 1px");
        UpdateText();
        const QPoint centre = pane.rect().center();
        next_->move(centre);
        next_->show();
        qApp->installEventFilter(this);
    }
    ~LabelMode() override {
        if (pane_) pane_->View().UpdateView();
    }
    view::qt::SeriesViewWidget* Pane() const { return pane_; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!pane_) return false;
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            End();
            return false;
        }
        auto* other = dynamic_cast<view::qt::SeriesViewWidget*>(watched);
        if (!other) return false;
        if (other != pane_) {
            // a click in another view ends label mode; the click then acts as usual
            if (type == QEvent::MouseButtonPress) End();
            return false;
        }
        switch (type) {
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(event);
            if (m->buttons() & ~Qt::LeftButton) return false;
            next_->move(m->position().toPoint() + QPoint(12, -next_->height() / 2));
            return true;
        }
        case QEvent::MouseButtonPress: return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
            Deposit(static_cast<QMouseEvent*>(event)->position().toPoint());
            return true;
        case QEvent::MouseButtonDblClick: End(); return true;
        case QEvent::Wheel: {
            auto* w = static_cast<QWheelEvent*>(event);
            if (!config_.mWheelEnabled || !config_.mSequence || (w->modifiers() & Qt::ControlModifier)) return false;
            const int steps = spine::WheelSteps(w->angleDelta().y());
            if (steps == 0) return true;
            config_.Advance(steps > 0 ? -1 : 1);  // away from the user: towards the head
            UpdateText();
            return true;
        }
        default: return false;
        }
    }

    void End();

private:
    void UpdateText() {
        next_->setText(QString::fromStdString(config_.CurrentLabel()));
        next_->adjustSize();
    }
    void Deposit(QPoint at) {
        view::SeriesView& v = pane_->View();
        v.SelectTileAt(at.x(), at.y(), false);
        CImage* image = v.GetTileImage(v.GetCurrentTileRow(), v.GetCurrentTileColumn());
        CImageAttributes* attributes = v.GetTileAttributes(v.GetCurrentTileRow(), v.GetCurrentTileColumn());
        if (!image || !attributes || config_.mLabels.empty()) return;
        const POINT p = image->ScreenToImage(at.x(), at.y());
        if (p.x < 0 || p.y < 0 || p.x >= image->columns || p.y >= image->rows) return;  // outside the image
        auto place = [&](CImageAttributes& a) {
            auto text = std::make_unique<tools::CImageAnnotation>(nullptr);
            text->position = p;
            text->text = config_.CurrentLabel();
            tools::GraphicsOf(a).Add(std::move(text));
        };
        place(*attributes);
        if (config_.mScope == spine::ALL_IMAGES)
            for (int i = 0; i < v.GetImageCount(); ++i)
                if (CImageAttributes* a = v.GetImageAttributes(i); a && a != attributes) place(*a);
        config_.RemoveCurrent();
        v.UpdateView();
        if (config_.mLabels.empty()) End();
        else UpdateText();
    }

    QPointer<view::qt::SeriesViewWidget> pane_;
    spine::LabelConfig config_;
    QLabel* next_ = nullptr;
};

// The one label mode of the program and its dialog.
struct Spine {
    QPointer<LabelMode> mode;
    QPointer<QDialog> dialog;
    std::vector<QPushButton*> buttons;
    QRadioButton *textOnly = nullptr, *oneImage = nullptr;
    QCheckBox* wheel = nullptr;
    QPushButton* run = nullptr;
    bool clickedOnce = false;
};
Spine& TheSpine() {
    static Spine s;
    return s;
}

void LabelMode::End() {
    qApp->removeEventFilter(this);
    if (next_) next_->hide();
    deleteLater();
    TheSpine().mode = nullptr;
}

void SpineStop() {
    if (LabelMode* m = TheSpine().mode) m->End();
}

void SpineStart(MainFrame& frame, spine::LabelConfig config) {
    SpineStop();
    auto* window = ActiveSpineWindow(frame);
    if (!window) return;
    const std::vector<view::qt::SeriesViewWidget*> panes = SelectedSpinePanes(*window);
    if (panes.size() != 1 || panes.front()->View().IsEmpty()) {
        QMessageBox::information(&frame, "Korvia", QString::fromStdString(ViewerText(kTextSelectOneView)));
        return;
    }
    TheSpine().mode = new LabelMode(*panes.front(), std::move(config));
}

void SpineApply(MainFrame& frame) {
    Spine& s = TheSpine();
    SpineStop();
    std::vector<bool> checked;
    for (QPushButton* b : s.buttons) checked.push_back(b->isChecked());
    spine::LabelConfig config = spine::ReadControls(s.textOnly->isChecked(), s.oneImage->isChecked(), s.wheel->isChecked(), checked);
    if (!config.mLabels.empty()) SpineStart(frame, std::move(config));
}

void SpineShowDialog(MainFrame& frame) {
    Spine& s = TheSpine();
    if (!s.dialog) {
        auto* d = new QDialog(&frame, Qt::Tool);
        d->setWindowTitle("Labels");
        d->setObjectName("SpineLabelDialog");
        auto* layout = new QVBoxLayout(d);
        layout->addWidget(new QLabel("Type:", d));
        s.textOnly = new QRadioButton("Text only", d);
        auto* arrow = new QRadioButton("Text and arrow", d);
        arrow->setChecked(true);
        auto* types = new QButtonGroup(d);
        types->addButton(s.textOnly), types->addButton(arrow);
        layout->addWidget(s.textOnly), layout->addWidget(arrow);
        layout->addWidget(new QLabel("Scope:", d));
        s.oneImage = new QRadioButton("One image", d);
        auto* all = new QRadioButton("All images", d);
        all->setChecked(true);
        auto* scopes = new QButtonGroup(d);
        scopes->addButton(s.oneImage), scopes->addButton(all);
        layout->addWidget(s.oneImage), layout->addWidget(all);
        s.wheel = new QCheckBox("Wheel steps", d);
        s.wheel->setChecked(true);
        layout->addWidget(s.wheel);
        auto* grid = new QGridLayout;
        const std::vector<std::string>& names = spine::Vertebrae();
        s.buttons.clear();
        s.run = new QPushButton("Run", d);
        s.run->setDefault(true);
        s.run->setEnabled(false);
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto* b = new QPushButton(QString::fromStdString(names[i]), d);
            b->setCheckable(true);
            b->setFixedWidth(48);
            s.buttons.push_back(b);
            // C1 to T8 in the left column, T9 to S5 and Run in the right one
            grid->addWidget(b, static_cast<int>(i < 15 ? i : i - 15), i < 15 ? 0 : 1);
            QObject::connect(b, &QPushButton::clicked, d, [&frame, b] {
                Spine& sp = TheSpine();
                if (!sp.clickedOnce) {
                    const bool on = b->isChecked();
                    for (QPushButton* other : sp.buttons) other->setChecked(false);
                    b->setChecked(on);
                    sp.clickedOnce = true;
                }
                sp.run->setEnabled(std::any_of(sp.buttons.begin(), sp.buttons.end(), [](QPushButton* x) { return x->isChecked(); }));
                SpineApply(frame);
            });
        }
        grid->addWidget(s.run, 14, 1);
        layout->addLayout(grid);
        QObject::connect(s.run, &QPushButton::clicked, d, [&frame] { SpineApply(frame); });
        QObject::connect(d, &QDialog::rejected, d, [] { SpineStop(); });
        s.dialog = d;
    }
    s.dialog->show();
    s.dialog->raise();
}

// What 6468 needs: one selected view of a CT or MR series, not a volume.
bool SpineCanLabel(MainFrame& frame) {
    if (frame.IsActiveSeriesWindowBlank()) return false;
    auto* window = ActiveSpineWindow(frame);
    if (!window) return false;
    const std::vector<view::qt::SeriesViewWidget*> panes = SelectedSpinePanes(*window);
    if (panes.size() != 1) return false;
    view::SeriesView& v = panes.front()->View();
    if (v.IsVolumeMode() || v.IsEmpty() || !v.GetSeries() || v.IsKeyImageSeries()) return false;
    const std::string modality = v.GetModality();
    return modality == "MR" || modality == "CT";
}

}  // namespace

bool IsSpineCommand(std::uint16_t command) { return command == kSpineLabelling; }

bool RouteSpineCommand(MainFrame& frame, std::uint16_t command) {
    if (command != kSpineLabelling) return false;
    Spine& s = TheSpine();
    if (s.dialog && s.dialog->isVisible()) {
        SpineStop();
        s.dialog->hide();
    } else if (SpineCanLabel(frame)) {
        SpineShowDialog(frame);
    }
    return true;
}

std::optional<CommandState> SpineCommandState(MainFrame& frame, std::uint16_t command) {
    if (command == kSpineLabelling) return CommandState{SpineCanLabel(frame) || (TheSpine().dialog && TheSpine().dialog->isVisible()), false};
    // the graphic tools wait while labels are placed
    switch (command) {
    case 6380:
    case 6413:
    case 6327:
    case 6333:
    case 6365:
    case 6419:
    case 6444:
        if (TheSpine().mode) return CommandState{};
        return std::nullopt;
    default: return std::nullopt;
    }
}

}  // namespace korvia::viewer::app
