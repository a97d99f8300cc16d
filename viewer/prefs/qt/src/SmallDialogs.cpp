/*
 * Fills and reads the volume page of the options sheet, and builds three dialogs: the live
 * sensitivity box, the question asked when a profile will not load, and the options sheet. The
 * volume page moves a whole VolumeSettings at a time between profile and widgets, and a flag tells
 * whether the widgets hold real values yet. The sheet is put together from an ordered list of page
 * names, each looked up first among the caller's makers and then among the built-in ones. A
 * process-wide set of makers lets other code supply pages or add to them.
 */
#include "korvia/viewer/prefs/qt/SmallDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include "korvia/viewer/prefs/qt/Pages.h"

namespace korvia::viewer::prefs::qt {

VolumePageWidget::VolumePageWidget(QWidget* parent)
    : OptionsPageWidget(parent),
      separation_(new QLineEdit),
      angle_(new QLineEdit),
      offset_(new QLineEdit),
      from_(new QSpinBox),
      to_(new QSpinBox),
      oblique_(new QCheckBox("Suppress the creation of oblique MPR")),
      hideBox_(new QCheckBox("Hide the bounding box when not cropping")) {
    // The two ranges are offset by one so that each bound has a legal partner: a start of 99 still
    // leaves 100, and an end of 1 still leaves 0.
    from_->setRange(0, 99);
    to_->setRange(1, 100);
    auto* form = new QFormLayout(this);
    form->addRow("MPR slice separation (mm):", separation_);
    form->addRow("MPR start position from (%):", from_);
    form->addRow("MPR start position to (%):", to_);
    form->addRow(oblique_);
    form->addRow(hideBox_);
    form->addRow("Stereo angle:", angle_);
    form->addRow("Stereo Z offset:", offset_);
    auto* restore = new QPushButton("Restore defaults");
    form->addRow(restore);
    connect(restore, &QPushButton::clicked, this, &VolumePageWidget::RestoreDefaults);
    connect(from_, &QSpinBox::valueChanged, this, [this] {
        // While Show() fills the widgets the pair is half old and half new, so correcting it here
        // would alter the value being loaded.
        if (!initialised_) return;
        VolumeSettings v = Taken();
        v.OnChangeRangeFrom();
        // The corrected value is written back with signals blocked, or this handler would run
        // again from its own setValue. With an end of 50, typing a start of 90 ends at 49.
        QSignalBlocker block(from_);
        from_->setValue(v.rangeFrom);
    });
    connect(to_, &QSpinBox::valueChanged, this, [this] {
        if (!initialised_) return;
        VolumeSettings v = Taken();
        v.OnChangeRangeTo();
        QSignalBlocker block(to_);
        to_->setValue(v.rangeTo);
    });
}

void VolumePageWidget::Show(const VolumeSettings& v) {
    initialised_ = false;
    separation_->setText(QString::number(v.sliceSeparation));
    from_->setValue(v.rangeFrom);
    to_->setValue(v.rangeTo);
    oblique_->setChecked(v.suppressOblique);
    hideBox_->setChecked(v.hideBox);
    angle_->setText(QString::number(v.stereoAngle, 'f', 3));
    offset_->setText(QString::number(v.stereoOffset, 'f', 3));
    initialised_ = true;
}

VolumeSettings VolumePageWidget::Taken() const {
    VolumeSettings v;
    // Text that does not parse as a number reads as 0.
    v.sliceSeparation = separation_->text().toDouble();
    v.rangeFrom = from_->value();
    v.rangeTo = to_->value();
    v.suppressOblique = oblique_->isChecked();
    v.hideBox = hideBox_->isChecked();
    v.stereoAngle = angle_->text().toDouble();
    v.stereoOffset = offset_->text().toDouble();
    return v;
}

bool VolumePageWidget::Load() {
    // Only the first load reads the profile, so edits survive leaving the page and coming back.
    if (!initialised_) Show(ProfileVolumeSettings());
    return true;
}

bool VolumePageWidget::Apply() {
    // A page never shown holds only blank widgets; writing them would overwrite the stored
    // settings.
    if (initialised_) SetProfileVolumeSettings(Taken());
    return true;
}

// Changes the widgets only; the profile keeps its old values until Apply().
void VolumePageWidget::RestoreDefaults() { Show(VolumeSettings{}); }

SensitivityDialog::SensitivityDialog(QWidget* parent) : QDialog(parent), value_(new QSpinBox) {
    setWindowTitle("Window/level sensitivity");
    // The dialog deletes itself on closing, so it must be created with new and not used
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    value_->setRange(1, 1000);
    // Set before the signal is connected, so opening the dialog never writes. A stored 5000 shows
    // as 1000 but stays 5000 until the user changes it.
    value_->setValue(std::clamp(WindowLevelSensitivity(), 1, 1000));
    value_->setAccelerated(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(value_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Every change is stored at once; OK merely closes, and there is nothing to cancel.
    connect(value_, &QSpinBox::valueChanged, this, [](int v) { SetSensitivityText(std::to_string(v)); });
}

int AskBadUserProfile(QWidget* parent) {
    QMessageBox box(QMessageBox::Warning, "Korvia", "Your user profile could not be loaded.", QMessageBox::NoButton, parent);
    QPushButton* useDefault = box.addButton("Use the Default profile", QMessageBox::AcceptRole);
    box.addButton("Exit", QMessageBox::RejectRole);
    box.setDefaultButton(useDefault);
    box.exec();
    // Escape or the window's close button counts as the reject button, so anything but an explicit
    // choice of the default profile means exit.
    return box.clickedButton() == useDefault ? kUseDefaultProfile : kExitProgram;
}

// One instance for the whole process, handed out by reference so that callers can assign to it.
// What they set stays until someone resets it.
OptionsPageMakers& TheOptionsPageMakers() {
    static OptionsPageMakers makers;
    return makers;
}

std::unique_ptr<OptionsDialog> MakeOptionsDialog(QWidget* parent, const std::string& modality,
                                                 const OptionsSheetParts& parts) {
    auto dialog = std::make_unique<OptionsDialog>(parent);
    const OptionsPageMakers& makers = TheOptionsPageMakers();
    // The lambdas capture by reference, which holds because the map does not outlive this call.
    // The marker entry may be an empty function.
    const std::map<std::string, std::function<OptionsPageWidget*()>> own = {
        {"User Preferences",
         [&modality, &makers] {
             auto* userPrefs = new UserPrefsPageWidget(modality);
             if (makers.userPages) makers.userPages(*userPrefs);
             return userPrefs;
         }},
        {"Marker", makers.markerPage},
        {"Preferences", [] { return new GeneralPageWidget; }},
        {"Volume", [] { return new VolumePageWidget; }},
        {"DICOM", [] { return new DicomPageWidget; }},
        {"Visualization Services", [] { return new ServicesPageWidget; }},
    };
    for (const std::string& name : StandardPageNames(parts.veterinary, parts.administrator)) {
        std::function<OptionsPageWidget*()> make;
        // An empty function counts as no maker at all: one in the caller's map falls through to
        // the built-in entry, and an empty built-in one leaves the name without a page.
        if (auto maker = parts.makers.find(name); maker != parts.makers.end() && maker->second) make = maker->second;
        else if (auto mine = own.find(name); mine != own.end() && mine->second) make = mine->second;
        // A maker that returns null is treated like a name without a maker, so the sheet keeps a
        // tab for each standard name, in order.
        if (OptionsPageWidget* page = make ? make() : nullptr) dialog->AddPage(page);
        else dialog->AddUnbuiltPage(name);
    }
    return dialog;
}

}  // namespace korvia::viewer::prefs::qt
