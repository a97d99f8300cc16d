// The study information dialog: the patient and study texts of a view's current image, read
// only, opened where the user last left it.
#pragma once

#include <QDialog>
#include <array>

#include "korvia/viewer/view/window/StudyInfo.h"

class QWidget;

namespace korvia::viewer::view::window::qt {

class StudyInfoDialog : public QDialog {
public:
    StudyInfoDialog(QWidget* parent, CImage* image);
    // The field of a control id (1303 patient name ...); null for another id.
    QWidget* Field(int control) const;
    QString FieldText(int control) const;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    StudyInfoTexts texts_;
    std::array<QWidget*, StudyInfoTexts::kCount> fields_{};
    bool placed_ = false;
};

}  // namespace korvia::viewer::view::window::qt
