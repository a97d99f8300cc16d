// The page layout dialog: how many images, rows by columns, the printing of a series view puts on
// one page. Nine preset grids and two spins; OK stores the choice in the active user profile at
// once, Cancel stores nothing. Modal.
#pragma once

#include <QDialog>
#include <array>

#include "korvia/viewer/view/window/ScreenLayout.h"

class QPushButton;
class QSpinBox;

namespace korvia::viewer::prefs {
class CUserProfile;
}

namespace korvia::viewer::app {

// The profile's preferences of the print layout, and the preset grids.
inline constexpr std::uint16_t kPrintLayoutGroup = 0x1003, kPrintRows = 1, kPrintColumns = 2;
inline constexpr const auto& kPageLayoutPresets = view::window::kGridPresets;

class PageLayoutDialog : public QDialog {
public:
    PageLayoutDialog(prefs::CUserProfile& profile, QWidget* parent);
    // 1..9, 0 when the grid is none of the presets.
    int SelectedPreset() const;
    void ChoosePreset(int preset);
    QSpinBox* Rows() const { return rows_; }
    QSpinBox* Columns() const { return columns_; }
    void accept() override;

private:
    void MarkPreset();

    prefs::CUserProfile& profile_;
    QSpinBox* rows_;
    QSpinBox* columns_;
    std::array<QPushButton*, 9> presets_{};
};

}  // namespace korvia::viewer::app
