/*
 * Shows the four settings in a modal dialog and hands them back after an accepted OK. The
 * constructor fills the line edits from the form; accept copies their texts back, lets the form
 * check them and takes its result. The caller's settings change at one place, after the dialog has
 * closed with OK, so cancelling leaves them as they were.
 */
#include "SettingsDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "korvia/tileequalizer/FilterExports.h"

namespace korvia::tileequalizer {
namespace {

// Putting the edit in the box's layout makes the box its parent, so the edit is destroyed with it.
QGroupBox* Group(const QString& title, QLineEdit* edit) {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(edit);
    return box;
}

}  // namespace

SettingsDialog::SettingsDialog(const ClaheSettings& settings, QWidget* parent)
    : QDialog(parent), form_(settings), result_(settings) {
    setWindowTitle(QStringLiteral("CLAHE Filter Settings"));
    setObjectName(QStringLiteral("dialog3000"));
    for (int f = 0; f < SettingsForm::FieldCount; ++f) {
        // Edits are stored under their field's enum value, which lets accept use a reported field
        // directly as an index. They have no parent yet; the layouts below give them one.
        auto* edit = new QLineEdit(QString::fromStdString(form_.Text(static_cast<SettingsForm::Field>(f))));
        edit->setObjectName(QStringLiteral("edit%1").arg(SettingsForm::ControlId(static_cast<SettingsForm::Field>(f))));
        edits_[static_cast<std::size_t>(f)] = edit;
    }
    // The bins field takes digits only.
    edits_[SettingsForm::Bins]->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edits_[SettingsForm::Bins]));

    auto* regions = new QGroupBox(QStringLiteral("Number of Contextual Regions"));
    auto* grid = new QGridLayout(regions);
    grid->addWidget(new QLabel(QStringLiteral("Horizontal")), 0, 0);
    grid->addWidget(edits_[SettingsForm::RegionsX], 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Vertical")), 1, 0);
    grid->addWidget(edits_[SettingsForm::RegionsY], 1, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    // accept is virtual, so OK runs the override below, which can refuse to close.
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Group(QStringLiteral("Clip Limit Value"), edits_[SettingsForm::ClipLimit]));
    layout->addWidget(Group(QStringLiteral("Number of Bins"), edits_[SettingsForm::Bins]));
    layout->addWidget(regions);
    layout->addWidget(buttons);

    warn_ = [](QWidget* owner, const QString& text) {
        QMessageBox::warning(owner, QStringLiteral("CLAHE Filter Settings"), text);
    };
}

void SettingsDialog::accept() {
    for (int f = 0; f < SettingsForm::FieldCount; ++f) {
        form_.Text(static_cast<SettingsForm::Field>(f)) = edits_[static_cast<std::size_t>(f)]->text().toStdString();
    }
    // The check is needed for the bins too, because their validator lets an empty text through.
    if (const auto problem = form_.Check()) {
        QLineEdit* edit = edits_[problem->field];
        if (warn_) warn_(this, QString::fromStdString(problem->message));
        // Focus and selection go to the refused field, so that typing replaces its text.
        edit->setFocus();
        edit->selectAll();
        return;  // the dialog stays open
    }
    // The form's result may be taken here because the check has passed; the base call then closes
    // the dialog as accepted.
    result_ = form_.Result();
    QDialog::accept();
}

int RunSettingsDialog(ClaheSettings& settings) {
    // Widgets need a QApplication, and creating one without it would abort the process.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return KV_IDCANCEL;  // no user interface in this process
    SettingsDialog dialog(settings, QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted) return KV_IDCANCEL;
    settings = dialog.Result();
    return KV_IDOK;
}

}  // namespace korvia::tileequalizer
