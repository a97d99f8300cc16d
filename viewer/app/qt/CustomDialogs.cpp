/*
 * Builds two modeless dialogs whose constructors lay out the fields, fill them through Reload and
 * centre the window. Reload takes its values from the first selected view, while OK runs Apply,
 * which writes the fields to the selected views and redraws them. The pointers from the views_
 * callback are used within one call and not kept, so a view closed in between is not touched.
 */
#include "CustomDialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include "korvia/viewer/kit/qt/NumEdit.h"
#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::app {

namespace {

// The size is settled first, because the move is worked out from the dialog's final width and
// height; so the constructors call this last.
void CentreOnScreen(QDialog& dialog) {
    dialog.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        dialog.move(screen->availableGeometry().center() - QPoint(dialog.width() / 2, dialog.height() / 2));
}

// OK applies and keeps the dialog; Close hides it.
QDialogButtonBox* ApplyButtons(QDialog& dialog, const std::function<void()>& apply) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Close);
    // Only the button's click is connected, not the box's accepted signal, so OK does not end the
    // dialog.
    QObject::connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, &dialog, apply);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

CustomWindowLevelDialog::CustomWindowLevelDialog(SelectedViews views, QWidget* parent)
    : QDialog(parent), views_(std::move(views)), width_(new QSpinBox), level_(new QSpinBox) {
    setObjectName("customWindowLevel");
    setWindowTitle("Custom Window/Level");
    setModal(false);
    // Closing also deletes this dialog, so its pointer must not be used afterwards. The zoom
    // dialog does not set this and can be shown again.
    setAttribute(Qt::WA_DeleteOnClose);
    width_->setObjectName("width");
    level_->setObjectName("level");
    // The ranges are set before Reload, because setValue clamps to them: a view's width of 0.6 is
    // cut to 0 and shown as 1.
    width_->setRange(1, 65535);
    level_->setRange(-32768, 32767);
    width_->setAccelerated(true);
    level_->setAccelerated(true);
    auto* form = new QFormLayout;
    form->addRow("&Width:", width_);
    form->addRow("&Level:", level_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(ApplyButtons(*this, [this] { Apply(); }));
    Reload();
    CentreOnScreen(*this);
}

// With no view selected the fields keep what they showed.
void CustomWindowLevelDialog::Reload() {
    const std::vector<view::SeriesView*> views = views_ ? views_() : std::vector<view::SeriesView*>{};
    if (views.empty()) return;
    width_->setValue(static_cast<int>(views.front()->GetWindowWidth()));
    level_->setValue(static_cast<int>(views.front()->GetWindowCenter()));
}

void CustomWindowLevelDialog::Apply() {
    // Takes in text that was typed but not yet committed, so that value() below returns it.
    width_->interpretText();
    level_->interpretText();
    for (view::SeriesView* v : views_ ? views_() : std::vector<view::SeriesView*>{}) {
        v->MarkDirty();
        v->SetWindowWidth(static_cast<float>(width_->value()));
        v->SetWindowCenter(static_cast<float>(level_->value()));
        v->SetDefaultWindowLevelFlag(false);
        v->UpdateView();
    }
}

CustomZoomDialog::CustomZoomDialog(SelectedViews views, std::function<void(double)> stored, QWidget* parent)
    : QDialog(parent), views_(std::move(views)), stored_(std::move(stored)), spin_(new kit::qt::CNumSpinCtrl) {
    setObjectName("customZoom");
    setWindowTitle("Custom Zoom");
    setModal(false);
    auto* zoom = new kit::qt::CNumEdit;
    zoom->setObjectName("zoom");
    spin_->SetBuddyEdit(zoom);
    spin_->SetRange(0.5f, 16.0f);
    spin_->SetStep(0.01f);
    spin_->SetAccel({{0, 1}, {1, 10}, {2, 100}, {3, 1000}});
    auto* field = new QHBoxLayout;
    field->setSpacing(0);
    field->addWidget(zoom);
    field->addWidget(spin_);
    auto* form = new QFormLayout;
    form->addRow("&Zoom:", field);
    // addRow ties the label's shortcut to a field widget but not to a layout, so Alt+Z needs its
    // target set by hand.
    static_cast<QLabel*>(form->labelForField(field))->setBuddy(zoom);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(ApplyButtons(*this, [this] { Apply(); }));
    Reload();
    CentreOnScreen(*this);
}

void CustomZoomDialog::Reload() {
    const std::vector<view::SeriesView*> views = views_ ? views_() : std::vector<view::SeriesView*>{};
    if (!views.empty()) spin_->SetValue(views.front()->GetZoom());
}

void CustomZoomDialog::Apply() {
    // Read once, so the views get the same zoom whatever their updates set off.
    const double value = spin_->GetValue();
    for (view::SeriesView* v : views_ ? views_() : std::vector<view::SeriesView*>{}) {
        // Inside the loop, so nothing is stored when no view is selected.
        if (stored_) stored_(value);
        v->SetZoomMode(0);
        v->SetZoom(static_cast<float>(value));
        v->MarkDirty();
        v->UpdateView();
    }
}

}  // namespace korvia::viewer::app
