/*
 * Edits the template colours and marks on a working copy, shown_, and leaves the shared settings
 * alone until Apply. The swatches and check boxes write into shown_, while ShowValues carries
 * shown_ back to the widgets after a load, a reset or a new colour. Apply copies shown_ into the
 * shared settings, saves them and then asks the views to repaint.
 */
#include "korvia/viewer/templates/qt/TemplatePage.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/templates/TemplateSelection.h"

namespace korvia::viewer::templates::qt {

namespace {

// Red sits in the lowest byte and blue in the third: 0x0000FFFF gives red 255, green 255, blue 0,
// which is yellow. The top byte is ignored, and RefOf writes it as zero.
QColor ColourOf(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
std::uint32_t RefOf(const QColor& c) {
    return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
           (static_cast<std::uint32_t>(c.blue()) << 16);
}

}  // namespace

TemplatePageWidget::TemplatePageWidget(TemplateDisplaySettings& settings, std::function<void()> repaint, QWidget* parent)
    : OptionsPageWidget(parent), settings_(settings), repaint_(std::move(repaint)) {
    setObjectName("TemplatePage");
    auto* grid = new QGridLayout(this);
    const char* names[TemplateDisplaySettings::kShowAxis] = {"Template colour", "Selected colour",  "Locked colour",
                                                             "Selected locked colour", "Shadow colour", "Axis colour",
                                                             "Attachment colour", "Connected colour"};
    // The enum lists the colours before kShowAxis, so one index serves as grid row, swatch number
    // and position in shown_. A colour inserted after kShowAxis would break this.
    for (int i = 0; i < TemplateDisplaySettings::kShowAxis; ++i) {
        grid->addWidget(new QLabel(names[i], this), i, 0);
        auto* swatch = new QPushButton(this);
        swatch->setFixedSize(48, 20);
        swatch->setToolTip("Change...");
        swatches_[static_cast<std::size_t>(i)] = swatch;
        grid->addWidget(swatch, i, 1);
        connect(swatch, &QPushButton::clicked, this, [this, i] {
            const QColor chosen = QColorDialog::getColor(ColourOf(shown_[static_cast<std::size_t>(i)]), this);
            // Cancelling the colour dialog returns an invalid colour, and the old one stays.
            if (chosen.isValid()) shown_[static_cast<std::size_t>(i)] = RefOf(chosen), ShowValues();
        });
    }
    const char* checks[3] = {"Show rotation axis", "Show attachment points", "Show shadow"};
    for (int i = 0; i < 3; ++i) {
        flags_[static_cast<std::size_t>(i)] = new QCheckBox(checks[i], this);
        grid->addWidget(flags_[static_cast<std::size_t>(i)], TemplateDisplaySettings::kShowAxis + i, 0, 1, 2);
        connect(flags_[static_cast<std::size_t>(i)], &QCheckBox::toggled, this,
                [this, i](bool on) { shown_[static_cast<std::size_t>(TemplateDisplaySettings::kShowAxis + i)] = on; });
    }
    auto* defaults = new QPushButton("Restore Defaults", this);
    grid->addWidget(defaults, TemplateDisplaySettings::kCount, 0);
    connect(defaults, &QPushButton::clicked, this, [this] {
        if (QMessageBox::question(this, "Korvia", QString::fromStdString(ViewerText(kTextAskTemplateDefaults)),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
            RestoreDefaults();
    });
    // Must come last, because ShowValues dereferences the swatches and check boxes created above.
    Load();
}

bool TemplatePageWidget::Load() {
    // Takes over the shared values again and so drops any edits not yet applied.
    shown_ = settings_.values;
    ShowValues();
    return true;
}

void TemplatePageWidget::RestoreDefaults() {
    shown_ = TemplateDisplaySettings::Defaults();
    ShowValues();
}

void TemplatePageWidget::ShowValues() {
    for (std::size_t i = 0; i < swatches_.size(); ++i)
        swatches_[i]->setStyleSheet(QString("background-color: %1; border: 1px solid black").arg(ColourOf(shown_[i]).name()));
    for (std::size_t i = 0; i < flags_.size(); ++i) {
        // Without the blocker setChecked would emit toggled, whose handler writes to shown_, so
        // merely displaying the values could change them.
        const QSignalBlocker quiet(flags_[i]);
        flags_[i]->setChecked(shown_[TemplateDisplaySettings::kShowAxis + i] != 0);
    }
}

bool TemplatePageWidget::Apply() {
    // The values go into the shared object before the repaint callback runs, since drawing reads
    // the colours from there.
    settings_.values = shown_;
    settings_.Save();
    if (repaint_) repaint_();
    return true;
}

}  // namespace korvia::viewer::templates::qt
