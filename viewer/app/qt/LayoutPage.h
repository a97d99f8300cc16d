// The layout page of the user preferences: per modality, the series grid of a new series window
// and the image format of a view, each chosen automatically or given as rows x columns. Leaving
// the page stores the six values in the profile under edit, typed grids corrected into 1x1 .. 4x8
// (with one word to the user).
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "korvia/viewer/overlay/OverlayPage.h"

class QCheckBox;

namespace korvia::viewer::prefs {
class CUserProfile;
}

namespace korvia::viewer::app {

class GridSpin;

inline constexpr int kPrefAutoSeriesGrid = 0x4000, kPrefAutoImageFormat = 0x4001, kPrefSeriesRows = 0x4002,
                     kPrefSeriesColumns = 0x4003, kPrefImageRows = 0x4004, kPrefImageColumns = 0x4005;

class LayoutPageWidget : public QWidget, public PreferencePage {
public:
    // `profile` is the profile under edit; `tell` shows the correction message.
    LayoutPageWidget(std::function<prefs::CUserProfile&()> profile, std::function<void(const std::string&)> tell,
                     QWidget* parent = nullptr);
    std::string Name() const override { return "Layout"; }
    bool LoadForModality(const std::string& modality) override;
    bool SaveForModality() override;

    QCheckBox* AutoSeries() const { return autoSeries_; }
    QCheckBox* AutoImages() const { return autoImages_; }
    GridSpin* Spin(int which) const { return spins_[which]; }  // series rows, columns, image rows, columns

private:
    void EnableGroups();
    std::function<prefs::CUserProfile&()> profile_;
    std::function<void(const std::string&)> tell_;
    std::string modality_;
    QCheckBox *autoSeries_, *autoImages_;
    GridSpin* spins_[4];
};

}  // namespace korvia::viewer::app
