// The modeless go-to-image dialog: a number with its spin; Go jumps the selected views of the
// active series window and leaves the dialog open, Cancel closes it.
#pragma once

#include <QDialog>
#include <QSpinBox>
#include <functional>
#include <memory>
#include <vector>

#include "korvia/viewer/kit/GotoImage.h"

namespace korvia::viewer::kit::qt {

class CGotoImageDlg : public QDialog {
public:
    struct Views {
        // The views of the active series window, in order; empty with none.
        std::function<std::vector<std::unique_ptr<GotoView>>()> views;
        std::function<bool()> blank;
        std::function<void()> notFound;
    };
    // Made and shown at once; it deletes itself when closed.
    CGotoImageDlg(Views views, QWidget* parent);
    QSpinBox* Number() const { return number_; }
    void accept() override;  // Go

private:
    Views views_;
    QSpinBox* number_;
};

}  // namespace korvia::viewer::kit::qt
