/*
 * Keeps the preset buttons and the two spin boxes in step, with the spin boxes holding the actual
 * choice. A preset click writes its grid into the spins; a change of either spin looks the grid up
 * again and checks the matching button, if there is one. The constructor reads the profile, and
 * the accept override writes the spin values back before the dialog closes.
 */
#include "PageLayoutDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "korvia/viewer/prefs/UserProfile.h"

namespace korvia::viewer::app {

PageLayoutDialog::PageLayoutDialog(prefs::CUserProfile& profile, QWidget* parent)
    : QDialog(parent), profile_(profile), rows_(new QSpinBox), columns_(new QSpinBox) {
    setObjectName("pageLayout");
    setWindowTitle("Page Layout");
    auto* grid = new QGridLayout;
    for (std::size_t i = 0; i < presets_.size(); ++i) {
        const auto [rows, columns] = kPageLayoutPresets[i];
        auto* button = new QPushButton(QString("%1 x %2").arg(rows).arg(columns));
        button->setCheckable(true);
        // Push buttons in a QDialog are auto-default otherwise, and Enter on a focused preset
        // would press it.
        button->setAutoDefault(false);
        // Presets count from 1 because 0 means no match: index 4 is preset 5, at row 1, column 1
        // of the three-wide button grid.
        const int preset = static_cast<int>(i) + 1;
        connect(button, &QPushButton::clicked, this, [this, preset] { ChoosePreset(preset); });
        presets_[i] = button;
        grid->addWidget(button, static_cast<int>(i) / 3, static_cast<int>(i) % 3);
    }
    auto* frame = new QGroupBox;
    frame->setLayout(grid);
    rows_->setObjectName("rows");
    columns_->setObjectName("columns");
    // The ranges come before the values because setValue clamps: a stored 9 rows is shown as 4.
    rows_->setRange(1, 4);
    columns_->setRange(1, 8);
    // a missing preference is stored with its default as it is read
    rows_->setValue(profile_.GetIntPref(kPrintLayoutGroup, kPrintRows, 2));
    columns_->setValue(profile_.GetIntPref(kPrintLayoutGroup, kPrintColumns, 2));
    connect(rows_, &QSpinBox::valueChanged, this, [this] { MarkPreset(); });
    connect(columns_, &QSpinBox::valueChanged, this, [this] { MarkPreset(); });
    auto* form = new QFormLayout;
    form->addRow("&Rows:", rows_);
    form->addRow("&Columns:", columns_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(form);
    layout->addWidget(buttons);
    MarkPreset();
}

int PageLayoutDialog::SelectedPreset() const {
    for (std::size_t i = 0; i < kPageLayoutPresets.size(); ++i)
        if (kPageLayoutPresets[i] == std::pair<int, int>(rows_->value(), columns_->value())) return static_cast<int>(i) + 1;
    return 0;
}

void PageLayoutDialog::ChoosePreset(int preset) {
    if (preset < 1 || preset > static_cast<int>(kPageLayoutPresets.size())) return;
    const auto [rows, columns] = kPageLayoutPresets[static_cast<std::size_t>(preset - 1)];
    rows_->setValue(rows);
    columns_->setValue(columns);
    // A click toggles the checkable button by itself. When the spins already hold this grid no
    // valueChanged follows, so this call is what checks the button again.
    MarkPreset();
}

void PageLayoutDialog::MarkPreset() {
    const int selected = SelectedPreset();
    // setChecked does not emit clicked, so this cannot lead back into ChoosePreset. A selected
    // value of 0 unchecks them all.
    for (std::size_t i = 0; i < presets_.size(); ++i) presets_[i]->setChecked(static_cast<int>(i) + 1 == selected);
}

void PageLayoutDialog::accept() {
    // Text still being typed is turned into a value before it is read.
    rows_->interpretText();
    columns_->interpretText();
    profile_.SetIntPref(kPrintLayoutGroup, kPrintRows, rows_->value());
    profile_.SetIntPref(kPrintLayoutGroup, kPrintColumns, columns_->value());
    QDialog::accept();
}

}  // namespace korvia::viewer::app
