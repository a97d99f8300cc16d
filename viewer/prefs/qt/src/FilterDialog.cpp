/*
 * Lets the user set a study filter by date and modality; a model holds the state and the widgets
 * show it. A click on a mode button or a filter box goes to the model, and Show then paints the
 * whole model back, so the rules that link the controls stay in the model. The two date editors
 * are the exception: they write straight into the record. OK asks the model for a problem first
 * and closes as accepted only when there is none.
 */
#include "korvia/viewer/prefs/qt/FilterDialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QMessageBox>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "korvia/viewer/prefs/Notice.h"

namespace korvia::viewer::prefs::qt {

namespace {
QDate ToQDate(const FilterDate& d) {
    // An impossible day gives an invalid QDate, which QDateEdit::setDate ignores, so the editor
    // would keep the date it had.
    Day day = ToDay(d);
    return QDate(day.year, day.month, day.day);
}
FilterDate FromQDate(const QDate& d) { return ToFilterDate(Day{d.year(), d.month(), d.day()}); }
}  // namespace

FilterDialog::FilterDialog(StudyFilterHost& host, QWidget* parent)
    : QDialog(parent), model_(host), date_(new QCheckBox("Filter by date")), from_(new QDateEdit), to_(new QDateEdit),
      all_(new QCheckBox("All modalities")) {
    setWindowTitle("Study filter");
    auto* layout = new QVBoxLayout(this);
    auto* dates = new QGroupBox;
    auto* dateGrid = new QGridLayout(dates);
    dateGrid->addWidget(date_, 0, 0, 1, 2);
    const char* modeNames[4] = {"Today", "Yesterday", "Last week (7 days)", "Date range"};
    for (int mode = 0; mode < 4; ++mode) {
        modes_[static_cast<std::size_t>(mode)] = new QRadioButton(modeNames[mode]);
        dateGrid->addWidget(modes_[static_cast<std::size_t>(mode)], 1 + mode, 0, 1, 2);
        // clicked is not emitted by setChecked, so Show can set the buttons without calling back
        // into the model.
        connect(modes_[static_cast<std::size_t>(mode)], &QRadioButton::clicked, this, [this, mode] {
            model_.OnMode(mode);
            Show();
        });
    }
    from_->setCalendarPopup(true);
    to_->setCalendarPopup(true);
    dateGrid->addWidget(from_, 5, 0);
    dateGrid->addWidget(to_, 5, 1);
    layout->addWidget(dates);
    connect(date_, &QCheckBox::clicked, this, [this](bool on) {
        model_.OnDateCheck(on);
        Show();
    });
    connect(from_, &QDateEdit::dateChanged, this, [this](const QDate& d) { model_.record.from = FromQDate(d); });
    connect(to_, &QDateEdit::dateChanged, this, [this](const QDate& d) { model_.record.to = FromQDate(d); });

    auto* kinds = new QGroupBox;
    auto* grid = new QGridLayout(kinds);
    all_->setTristate(true);
    grid->addWidget(all_, 0, 0, 1, 4);
    for (int i = 0; i < 14; ++i) {
        auto* box = new QCheckBox(FilterModalities()[static_cast<std::size_t>(i)]);
        modalities_[static_cast<std::size_t>(i)] = box;
        // Four boxes to a row, below the box for all: i = 13 lands in row 4, column 1.
        grid->addWidget(box, 1 + i / 4, i % 4);
        connect(box, &QCheckBox::clicked, this, [this, i](bool on) {
            model_.OnModalityCheck(i, on);
            Show();
        });
    }
    // Qt steps a three-state box from unchecked to partly checked, so the box's own new state is
    // not used: the next state comes from model_.allState, and Show then corrects the box.
    connect(all_, &QCheckBox::clicked, this, [this] {
        // A click on the three-state box after "indeterminate" means "all on".
        model_.OnAllCheck(model_.allState == kChecked ? kUnchecked : kChecked);
        Show();
    });
    layout->addWidget(kinds);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &FilterDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &FilterDialog::reject);
    model_.Init(Today());
    Show();
}

void FilterDialog::Show() {
    const FilterRecord& r = model_.record;
    const bool on = model_.filterEnabled;
    {
        // setDate emits dateChanged, whose handlers would write into the record while it is being
        // shown.
        QSignalBlocker a(date_), b(from_), c(to_), d(all_);
        date_->setEnabled(on);
        date_->setChecked(r.dateOn);
        for (int mode = 0; mode < 4; ++mode) {
            modes_[static_cast<std::size_t>(mode)]->setEnabled(on && model_.radiosEnabled);
            // The buttons exclude each other: checking one clears the one checked before, and
            // setChecked(false) on the checked one has no effect, so the order of the loop does
            // not matter.
            modes_[static_cast<std::size_t>(mode)]->setChecked(r.mode == mode);
        }
        from_->setEnabled(on && model_.rangeEnabled);
        to_->setEnabled(on && model_.rangeEnabled);
        from_->setDate(ToQDate(r.from));
        to_->setDate(ToQDate(r.to));
        all_->setEnabled(on && model_.allEnabled);
        all_->setCheckState(model_.allState == kChecked ? Qt::Checked : model_.allState == kUnchecked ? Qt::Unchecked : Qt::PartiallyChecked);
    }
    for (int i = 0; i < 14; ++i) {
        QSignalBlocker block(modalities_[static_cast<std::size_t>(i)]);
        modalities_[static_cast<std::size_t>(i)]->setEnabled(on);
        modalities_[static_cast<std::size_t>(i)]->setChecked(r.modalities[static_cast<std::size_t>(i)] != 0);
    }
}

void FilterDialog::accept() {
    if (!model_.filterEnabled) {
        // With the filter disabled OK ends as a cancel, and OnOK is not called.
        QDialog::reject();
        return;
    }
    // Today is read again, so a dialog left open past midnight uses the day on which OK was
    // pressed. A returned text number keeps the dialog open.
    if (std::optional<unsigned> problem = model_.OnOK(Today())) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(PrefsText(*problem)));
        return;
    }
    QDialog::accept();
}

}  // namespace korvia::viewer::prefs::qt
