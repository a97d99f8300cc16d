// The study filter options dialog of one study-manager tab: a date filter and the modalities.
#pragma once

#include <QDialog>

#include <array>

#include "korvia/viewer/prefs/StudyFilter.h"

// A dialog that owns its filter model by value and hands out the model and pointers to its
// widgets, so that callers can read and work them directly.
class QCheckBox;
class QDateEdit;
class QRadioButton;

namespace korvia::viewer::prefs::qt {

class FilterDialog : public QDialog {
public:
    FilterDialog(StudyFilterHost& host, QWidget* parent = nullptr);
    StudyFilterModel& Model() { return model_; }
    // The index must be 0 to 13, as the array access does not check it.
    QCheckBox* Modality(int index) const { return modalities_[static_cast<std::size_t>(index)]; }
    QCheckBox* All() const { return all_; }
    QCheckBox* DateFilter() const { return date_; }
    // The mode must be 0 to 3, one for each radio button.
    QRadioButton* Mode(int mode) const { return modes_[static_cast<std::size_t>(mode)]; }
    QDateEdit* From() const { return from_; }
    QDateEdit* To() const { return to_; }
    void accept() override;

private:
    void Show();
    StudyFilterModel model_;
    QCheckBox* date_;
    std::array<QRadioButton*, 4> modes_{};
    QDateEdit *from_, *to_;
    QCheckBox* all_;
    std::array<QCheckBox*, 14> modalities_{};
};

}  // namespace korvia::viewer::prefs::qt
