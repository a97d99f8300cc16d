/*
 * Edits the grid preferences of one modality at a time through two check boxes and four spin
 * boxes. Loading reads six values from the profile into the controls and remembers the modality;
 * saving corrects the typed numbers, puts them back into the spin boxes and writes the same six
 * values under that modality. The profile is fetched through a callback at each load and save, so
 * the page keeps no reference to it in between.
 */
#include "LayoutPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "GridSpin.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/view/window/ScreenLayout.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::app {

namespace {

struct LayoutPreference {
    int element, defaultValue;
};
// The order is that of spins_: series rows, series columns, image rows, image columns. Loading and
// saving pair the two arrays by index, so they must change together.
constexpr LayoutPreference kGridPreferences[4] = {
    {kPrefSeriesRows, 1}, {kPrefSeriesColumns, 2}, {kPrefImageRows, 1}, {kPrefImageColumns, 1}};

}  // namespace

LayoutPageWidget::LayoutPageWidget(std::function<prefs::CUserProfile&()> profile,
                                   std::function<void(const std::string&)> tell, QWidget* parent)
    : QWidget(parent), profile_(std::move(profile)), tell_(std::move(tell)) {
    setObjectName("LayoutPage");
    auto* layout = new QVBoxLayout(this);
    const char* titles[2] = {"Series", "Images"};
    QCheckBox** autos[2] = {&autoSeries_, &autoImages_};
    for (int g = 0; g < 2; ++g) {
        auto* box = new QGroupBox(titles[g]);
        auto* grid = new QGridLayout(box);
        *autos[g] = new QCheckBox("Automatic format");
        grid->addWidget(*autos[g], 0, 0, 1, 2);
        grid->addWidget(new QLabel("Rows"), 1, 0);
        grid->addWidget(new QLabel("Columns"), 1, 1);
        // Group g owns spins_[2g] and spins_[2g + 1], so the images group (g = 1) fills 2 and 3.
        spins_[2 * g] = new GridSpin(view::window::kPaneRows);
        spins_[2 * g + 1] = new GridSpin(view::window::kPaneColumns);
        grid->addWidget(spins_[2 * g], 2, 0);
        grid->addWidget(spins_[2 * g + 1], 2, 1);
        layout->addWidget(box);
        connect(*autos[g], &QCheckBox::toggled, this, [this] { EnableGroups(); });
    }
    layout->addStretch();
}

void LayoutPageWidget::EnableGroups() {
    // Indexes 0 and 1 follow the series box, 2 and 3 the images box. A checked box disables its
    // two fields but leaves their numbers, which are still saved.
    for (int i = 0; i < 4; ++i) spins_[i]->setEnabled(!(i < 2 ? autoSeries_ : autoImages_)->isChecked());
}

bool LayoutPageWidget::LoadForModality(const std::string& modality) {
    modality_ = modality;
    prefs::CUserProfile& profile = profile_();
    for (int i = 0; i < 4; ++i)
        spins_[i]->setValue(profile.GetModalityIntPref(modality, kGridPreferences[i].element, kGridPreferences[i].defaultValue));
    autoSeries_->setChecked(profile.GetModalityIntPref(modality, kPrefAutoSeriesGrid, 0) != 0);
    autoImages_->setChecked(profile.GetModalityIntPref(modality, kPrefAutoImageFormat, 0) != 0);
    // setChecked emits toggled only on a change, so a box that keeps its state needs this call.
    EnableGroups();
    return true;
}

bool LayoutPageWidget::SaveForModality() {
    if (modality_.empty()) return true;  // never shown
    bool corrected = false;
    for (int pair = 0; pair < 2; ++pair) {
        GridSpin* rows = spins_[2 * pair];
        GridSpin* columns = spins_[2 * pair + 1];
        // Takes over text still being typed, which value() may not reflect yet.
        rows->interpretText();
        columns->interpretText();
        const view::window::TypedGrid grid = view::window::CorrectGrid(rows->value(), columns->value());
        corrected = corrected || grid.corrected;
        rows->setValue(grid.rows);
        columns->setValue(grid.columns);
    }
    if (corrected && tell_) tell_(ViewerText(view::window::kTextLayoutOutOfRange));
    prefs::CUserProfile& profile = profile_();
    for (int i = 0; i < 4; ++i) profile.SetModalityIntPref(modality_, kGridPreferences[i].element, spins_[i]->value());
    profile.SetModalityIntPref(modality_, kPrefAutoSeriesGrid, autoSeries_->isChecked() ? 1 : 0);
    profile.SetModalityIntPref(modality_, kPrefAutoImageFormat, autoImages_->isChecked() ? 1 : 0);
    return true;  // leaving the page is never refused
}

}  // namespace korvia::viewer::app
