/*
 * Asks in a modal form which attachment point of each template should meet and hands the two names
 * back as strings; joining the templates is left to the caller.
 */
#include "korvia/viewer/templates/qt/AttachDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>

#include "korvia/viewer/templates/KorviaTemplate.h"

namespace korvia::viewer::templates::qt {

bool ChooseJoint(CKorviaTemplate& source, CKorviaTemplate& target, std::string& own, std::string& other, QWidget* parent) {
    // A combo box without entries would yield an empty name, so a template without points ends
    // here and both output strings stay untouched.
    if (source.modelPoints.empty() || target.modelPoints.empty()) {
        QMessageBox::information(parent, "Korvia",
                                 "These template may not be attached.  Make sure both templates have an attachment point, "
                                 "and that they are not already attached to another template.");
        return false;
    }
    QDialog dialog(parent);
    dialog.setWindowTitle("Attach Templates");
    auto* form = new QFormLayout(&dialog);
    auto* sourcePoints = new QComboBox(&dialog);
    auto* targetPoints = new QComboBox(&dialog);
    // The first item added to an empty combo box becomes the current one, so pressing OK straight
    // away picks the first point of both templates.
    for (const auto& p : source.modelPoints) sourcePoints->addItem(QString::fromStdString(p->name));
    for (const auto& p : target.modelPoints) targetPoints->addItem(QString::fromStdString(p->name));
    form->addRow(new QLabel(QString::fromStdString(source.name), &dialog), sourcePoints);
    form->addRow(new QLabel(QString::fromStdString(target.name), &dialog), targetPoints);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // The names are written after OK and nowhere else, so the caller's strings keep their values
    // on Cancel.
    if (dialog.exec() != QDialog::Accepted) return false;
    own = sourcePoints->currentText().toStdString();
    other = targetPoints->currentText().toStdString();
    return true;
}

}  // namespace korvia::viewer::templates::qt
