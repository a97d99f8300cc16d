/*
 * Asks for the true length of a distance line and applies it to the image in a view's current
 * tile. The dialog passes its text to a model that decides whether it is acceptable, and stays
 * open until it is or the user cancels. CalibrateView fills in the prompts the caller left unset,
 * lets Calibrate do the work, and then rerenders the given panes that show the same image.
 */
#include "korvia/viewer/view/qt/CalibrationDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/tools/Graphic.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"

namespace korvia::viewer::view::qt {

// The edit is created without a parent; adding it to the layout hands it to the dialog, which then
// deletes it.
CalibrationDialog::CalibrationDialog(QWidget* parent) : QDialog(parent), edit_(new QLineEdit) {
    setObjectName("CalibrationDialog");
    setWindowTitle(QString::fromStdString(tools::ToolText(tools::kTextCalibrationTitle)));
    edit_->setObjectName("length");
    edit_->setText("0");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromStdString(tools::ToolText(tools::kTextCalibrationLength))));
    layout->addWidget(edit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    // accept is virtual, so connecting the base's member still runs the override below, and with
    // it the length check.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CalibrationDialog::accept() {
    std::string text;
    if (!model_.Accept(edit_->text().toStdString(), text)) {
        // A negative length is told; text that is no number keeps the last length and stays.
        if (!text.empty()) {
            if (message) message(text);
            else QMessageBox::warning(this, "Korvia", QString::fromStdString(text));
        }
        // Returning without the base's accept keeps the dialog open for another try.
        return;
    }
    QDialog::accept();
}

tools::CalibrationResult CalibrateView(SeriesViewWidget& pane, const std::vector<SeriesViewWidget*>& panes,
                                       tools::CalibrationPrompts prompts) {
    SeriesView& view = pane.View();
    const int row = view.GetCurrentTileRow(), column = view.GetCurrentTileColumn();
    CImage* image = view.GetTileImage(row, column);
    CImageAttributes* attributes = view.GetTileAttributes(row, column);
    // An empty tile has nothing to calibrate, so it is refused before any prompt appears.
    if (!image || !attributes) return tools::CalibrationResult::Refused;
    // Only unset prompts get a default, so a caller can replace one and keep the others. No is the
    // default button.
    if (!prompts.askYesNo)
        prompts.askYesNo = [&pane](const std::string& text) {
            return QMessageBox::information(&pane, "Korvia", QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                                            QMessageBox::No) == QMessageBox::Yes;
        };
    if (!prompts.inform)
        prompts.inform = [&pane](const std::string& text) {
            QMessageBox::information(&pane, "Korvia", QString::fromStdString(text));
        };
    if (!prompts.askLength)
        prompts.askLength = [&pane]() -> std::optional<double> {
            CalibrationDialog dialog(&pane);
            // Cancel gives no value at all, which keeps it apart from an entered length of 0.
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return dialog.Length();
        };
    const tools::CalibrationResult result = Calibrate(*image, tools::FindGraphics(attributes), prompts);
    // Any other result ends here without redrawing a pane.
    if (result != tools::CalibrationResult::Calibrated && result != tools::CalibrationResult::Cleared) return result;
    // Every tile that shows the image measures with the new spacing.
    const std::string uid = image->sopInstanceUID;
    // Panes are matched by SOP instance UID, so a different CImage object of the same image counts
    // too. The calibrated pane needs no search, but it is rerendered only if the list contains it.
    // Null panes and empty tiles are passed over, and the search of a pane stops at its first
    // match.
    for (SeriesViewWidget* other : panes) {
        if (!other) continue;
        SeriesView& v = other->View();
        bool shows = other == &pane;
        for (int r = 0; r < v.GetTileRows() && !shows; ++r)
            for (int c = 0; c < v.GetTileColumns() && !shows; ++c)
                if (CImage* shown = v.GetTileImage(r, c)) shows = shown->sopInstanceUID == uid;
        if (shows) v.Rerender();
    }
    return result;
}

}  // namespace korvia::viewer::view::qt
