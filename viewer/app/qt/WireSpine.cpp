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

#include <cmath>
#include <memory>

#include "MainFrame.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/spine/LabelConfig.h"
#include "korvia/viewer/spine/NextLabel.h"
#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/tools/ArrowTool.h"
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

// Label mode on one view: the next label follows the pointer, a left click leaves it there. With
// arrows the head lies at the press and the tail, which carries the text, points away from the
// patient's midline (towards the back on sagittal and axial images) unless a drag set it: a drag
// longer than a handle fixes the tail's direction and length for the rest of the mode.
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
            Follow(m->position().toPoint());
            return true;
        }
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
            pressed_ = true;
            dragStart_ = static_cast<QMouseEvent*>(event)->position().toPoint();
            return true;
        case QEvent::MouseButtonRelease: {
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
            if (!pressed_) return true;
            pressed_ = false;
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            const QPoint drag = at - dragStart_;
            if (Arrows() && std::hypot(drag.x(), drag.y()) > tools::InteractiveGraphic::GetHandleSize()) {
                fixedOffset_ = drag;
                tailFixed_ = true;
            }
            Deposit(Arrows() ? dragStart_ : at);
            return true;
        }
        case QEvent::MouseButtonDblClick: End(); return true;
        case QEvent::Wheel: {
            auto* w = static_cast<QWheelEvent*>(event);
            if (!config_.mWheelEnabled || !config_.mSequence || (w->modifiers() & Qt::ControlModifier)) return false;
            const int steps = spine::WheelSteps(w->angleDelta().y());
            if (steps == 0) return true;
            config_.Advance(steps > 0 ? -1 : 1);  // away from the user: towards the head
            direction_ = 0;
            UpdateText();
            return true;
        }
        default: return false;
        }
    }

    void End();

private:
    struct Tile {
        CImage* image = nullptr;
        CImageAttributes* attributes = nullptr;
        RECT area{};
    };
    bool Arrows() const { return config_.mLabelMode == spine::TEXT_PLUS_ARROW; }
    Tile TileUnder(QPoint p) const {
        view::SeriesView& v = pane_->View();
        for (int r = 0; r < v.GetTileRows(); ++r)
            for (int c = 0; c < v.GetTileColumns(); ++c) {
                const RECT& t = v.TileRect(r, c);
                if (p.x() >= t.left && p.x() < t.right && p.y() >= t.top && p.y() < t.bottom)
                    return {v.GetTileImage(r, c), v.GetTileAttributes(r, c), v.ImageRect(r, c)};
            }
        return {};
    }
    static spine::ImagePlane PlaneOf(const CImage& i) {
        return {i.rowDirection, i.columnDirection, i.imagePosition, i.rowSpacing, i.columnSpacing, i.columns, i.rows};
    }
    // The tail's screen offset for a head at `head`.
    QPoint TailFor(QPoint head) const {
        if (tailFixed_) return fixedOffset_;
        const Tile t = TileUnder(head);
        const int w = t.area.right - t.area.left, h = t.area.bottom - t.area.top;
        const QPoint straight(static_cast<int>(w / 3.5), 0);
        if (!t.image) return straight;
        const POINT q = t.image->ScreenToImage(head.x(), head.y());
        const auto toScreen = [&](int x, int y) { return t.image->ImageToScreen(x, y); };
        const auto tail = spine::AutomaticTail(PlaneOf(*t.image), q, {head.x(), head.y()}, toScreen, w, h);
        return tail ? QPoint(tail->dx, tail->dy) : straight;
    }
    void Follow(QPoint p) {
        if (Arrows()) {
            const QPoint head = pressed_ ? dragStart_ : p;
            const QPoint tail = head + (pressed_ ? p - dragStart_ : TailFor(p));
            next_->move(tail + QPoint(5, 5));
        } else {
            next_->move(p + QPoint(12, -next_->height() / 2));
        }
        // After a placement the sequence offers the neighbour on the pointer's side of it.
        const Tile t = TileUnder(p);
        if (!config_.mSequence || direction_ == 0 || !t.image) return;
        const POINT q = t.image->ScreenToImage(p.x(), p.y());
        const int d = spine::StepTowards(PlaneOf(*t.image), lastPlaced_, q);
        if (d == 0 || d == direction_) return;
        const std::uint32_t before = config_.mIndex;
        config_.Advance(static_cast<std::int16_t>(d));
        if (config_.mIndex != before) {
            direction_ = d;
            UpdateText();
        }
    }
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
        std::unique_ptr<tools::InteractiveGraphic> label;
        if (Arrows()) {
            const QPoint tail = at + TailFor(at);
            auto arrow = std::make_unique<tools::CArrowTool>(nullptr);
            arrow->SetTransformFrom(*image);
            arrow->start = arrow->previousStart = arrow->startMark = arrow->previousStartMark =
                arrow->tools::InteractiveGraphic::ClampToImage(image->ScreenToImage(tail.x(), tail.y()));
            arrow->end = arrow->previousEnd = arrow->endMark = arrow->previousEndMark = p;
            auto text = std::make_unique<tools::CImageAnnotation>(nullptr);
            text->SetTransformFrom(*image);
            const POINT tailScreen = image->ImageToScreen(arrow->start.x, arrow->start.y);
            text->position = text->ClampToImage(image->ScreenToImage(tailScreen.x + 5, tailScreen.y + 5));
            text->text = config_.CurrentLabel();
            text->ownerArrow = arrow.get();
            arrow->label = std::move(text);
            label = std::move(arrow);
        } else {
            auto text = std::make_unique<tools::CImageAnnotation>(nullptr);
            text->position = p;
            text->text = config_.CurrentLabel();
            label = std::move(text);
        }
        if (config_.mScope == spine::ALL_IMAGES)
            for (int i = 0; i < v.GetImageCount(); ++i)
                if (CImageAttributes* a = v.GetImageAttributes(i); a && a != attributes)
                    if (auto copy = label->CreateCopy(false, true)) tools::GraphicsOf(*a).Add(std::move(copy));
        tools::GraphicsOf(*attributes).Add(std::move(label));
        lastPlaced_ = p;
        const std::uint32_t before = config_.mIndex;
        config_.RemoveCurrent();
        direction_ = config_.mIndex < before ? -1 : 1;
        v.UpdateView();
        if (config_.mLabels.empty()) End();
        else UpdateText();
    }

    QPointer<view::qt::SeriesViewWidget> pane_;
    spine::LabelConfig config_;
    QLabel* next_ = nullptr;
    bool pressed_ = false;
    QPoint dragStart_;
    bool tailFixed_ = false;
    QPoint fixedOffset_;
    POINT lastPlaced_{};
    int direction_ = 0;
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

// The user's labelling options and labels: one text in the profile.
constexpr std::uint16_t kLabelConfigGroup = 4101, kLabelConfigElement = 1;

void SpineApply(MainFrame& frame) {
    Spine& s = TheSpine();
    SpineStop();
    std::vector<bool> checked;
    for (QPushButton* b : s.buttons) checked.push_back(b->isChecked());
    spine::LabelConfig config = spine::ReadControls(s.textOnly->isChecked(), s.oneImage->isChecked(), s.wheel->isChecked(), checked);
    prefs::TheUserProfile().SetStringPref(kLabelConfigGroup, kLabelConfigElement, config.ToString());
    if (!config.mLabels.empty()) SpineStart(frame, std::move(config));
}

// The dialog as the profile left it: type, scope, wheel and the labels' buttons.
void SpineShowStored(Spine& s) {
    spine::LabelConfig stored;
    stored.Parse(prefs::TheUserProfile().GetStringPref(kLabelConfigGroup, kLabelConfigElement, ""));
    s.textOnly->setChecked(stored.mLabelMode == spine::TEXT_ONLY);
    if (auto* arrow = s.dialog->findChild<QRadioButton*>("SpineArrow")) arrow->setChecked(stored.mLabelMode != spine::TEXT_ONLY);
    s.oneImage->setChecked(stored.mScope == spine::ONE_IMAGE);
    if (auto* all = s.dialog->findChild<QRadioButton*>("SpineAllImages")) all->setChecked(stored.mScope != spine::ONE_IMAGE);
    s.wheel->setChecked(stored.mWheelEnabled);
    const std::vector<std::string>& names = spine::Vertebrae();
    for (std::size_t i = 0; i < s.buttons.size() && i < names.size(); ++i)
        s.buttons[i]->setChecked(std::find(stored.mLabels.begin(), stored.mLabels.end(), names[i]) != stored.mLabels.end());
    s.run->setEnabled(!stored.mLabels.empty());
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
        arrow->setObjectName("SpineArrow");
        arrow->setChecked(true);
        auto* types = new QButtonGroup(d);
        types->addButton(s.textOnly), types->addButton(arrow);
        layout->addWidget(s.textOnly), layout->addWidget(arrow);
        layout->addWidget(new QLabel("Scope:", d));
        s.oneImage = new QRadioButton("One image", d);
        auto* all = new QRadioButton("All images", d);
        all->setObjectName("SpineAllImages");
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
        SpineShowStored(s);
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
