// File > Import Other Images (6359): the patient and study described in a dialog, the pictures
// chosen after its OK made into one series of a new study in the store and the index.
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <cstdio>
#include <ctime>
#include <map>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "WireFiles.h"
#include "WireView.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/ImportDialog.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::app {

namespace {

using ids::kImportOtherImages;

QString ImportText(const std::string& text) { return QString::fromStdString(text); }

// The study manager's lists learn of the new study when they next ask the index.
class ImportDialog final : public QDialog {
public:
    // Lays out the form, connects the buttons and the patient lookup, then fills in the defaults.
    // Each box made by `edit` or `number` is entered in boxes_ under its control number, which is
    // how OnOK finds the field to put right.
    explicit ImportDialog(QWidget* parent) : QDialog(parent) {
        setObjectName("ImportDialog");
        setWindowTitle("Import Other Images");
        auto* form = new QFormLayout(this);
        auto edit = [&](int id, const char* label) {
            auto* e = new QLineEdit(this);
            e->setObjectName(QString::number(id));
            form->addRow(label, e);
            boxes_[id] = e;
            return e;
        };
        auto number = [&](int id) {
            // the range is checked on OK, as typed, not clamped while typing
            auto* s = new QSpinBox(this);
            s->setObjectName(QString::number(id));
            // QSpinBox ends at 99 by default, which would not hold a year such as 1975. The wide
            // range also lets a wrong value like day 45 through to CheckImportFields, which can
            // then name the field.
            s->setRange(-99999, 99999);
            s->setButtonSymbols(QAbstractSpinBox::NoButtons);
            boxes_[id] = s;
            return s;
        };
        // the label of a row of several fields: its key goes to the first of them
        auto Label = [this](const char* text, QWidget* first) {
            auto* label = new QLabel(text, this);
            label->setBuddy(first);
            return label;
        };
        patientID_ = edit(kImportPatientID, "Patient &ID:");
        name_ = edit(kImportPatientsName, "Patient &name:");
        auto* birth = new QHBoxLayout;
        birthDay_ = number(kImportBirthDay), birthMonth_ = number(kImportBirthMonth);
        birthYear_ = number(kImportBirthYear);
        birth->addWidget(birthDay_), birth->addWidget(birthMonth_), birth->addWidget(birthYear_);
        form->addRow(Label("&Birth date (D M Y):", birthDay_), birth);
        auto* sexes = new QHBoxLayout;
        male_ = new QRadioButton("&Male", this), female_ = new QRadioButton("&Female", this);
        sex_ = new QButtonGroup(this);
        // The button numbers are the values of ImportFields::sex: 0 for male, 1 for female.
        sex_->addButton(male_, 0), sex_->addButton(female_, 1);
        sexes->addWidget(male_), sexes->addWidget(female_);
        form->addRow("Sex:", sexes);
        accession_ = edit(kImportAccession, "&Accession number:");
        referring_ = edit(1028, "&Referring physician:");
        description_ = edit(1008, "Study &description:");
        auto* study = new QHBoxLayout;
        studyDay_ = number(kImportStudyDay), studyMonth_ = number(kImportStudyMonth);
        studyYear_ = number(kImportStudyYear);
        study->addWidget(studyDay_), study->addWidget(studyMonth_), study->addWidget(studyYear_);
        form->addRow(Label("Study &date (D M Y):", studyDay_), study);
        time_ = edit(1031, "Study &time:");
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        form->addRow(buttons);
        // OK leads to OnOK instead of accept(), so the dialog stays open while a check fails.
        connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // Qt sends editingFinished on Return and when the field loses the focus, so the lookup
        // runs on a complete entry, not at each key.
        connect(patientID_, &QLineEdit::editingFinished, this, [this] { LookUp(); });

        const std::time_t t = std::time(nullptr);
        std::tm now{};
        // The default fields are worked out from local time, so the date is the one on the user's
        // clock.
        localtime_r(&t, &now);
        Show(DefaultImportFields(now));
        patientID_->setFocus();
    }

    // The fields of an OK the checks let through; nullopt until then.
    const std::optional<ImportFields>& Accepted() const { return accepted_; }

private:
    // Takes the fields as they stand, with no check; OnOK and LookUp both start from it.
    ImportFields Read() const {
        ImportFields f;
        f.patientID = patientID_->text().toStdString(), f.patientsName = name_->text().toStdString();
        f.accessionNumber = accession_->text().toStdString(), f.referringPhysician = referring_->text().toStdString();
        f.studyDescription = description_->text().toStdString(), f.studyTime = time_->text().toStdString();
        f.birthDay = birthDay_->value(), f.birthMonth = birthMonth_->value(), f.birthYear = birthYear_->value();
        f.studyDay = studyDay_->value(), f.studyMonth = studyMonth_->value(), f.studyYear = studyYear_->value();
        // checkedId() is -1 when neither button is chosen.
        f.sex = sex_->checkedId();
        return f;
    }
    // Overwrites every field of the form, so a caller that wants to keep entries must pass a
    // structure that came from Read.
    void Show(const ImportFields& f) {
        patientID_->setText(ImportText(f.patientID)), name_->setText(ImportText(f.patientsName));
        accession_->setText(ImportText(f.accessionNumber)), referring_->setText(ImportText(f.referringPhysician));
        description_->setText(ImportText(f.studyDescription)), time_->setText(ImportText(f.studyTime));
        birthDay_->setValue(f.birthDay), birthMonth_->setValue(f.birthMonth), birthYear_->setValue(f.birthYear);
        studyDay_->setValue(f.studyDay), studyMonth_->setValue(f.studyMonth), studyYear_->setValue(f.studyYear);
        // no button chosen for a sex that is neither
        sex_->setExclusive(false);
        male_->setChecked(f.sex == 0), female_->setChecked(f.sex == 1);
        sex_->setExclusive(true);
    }
    // The lookup works on a copy of the whole form. Fields it leaves alone go back as typed, and
    // without an index or a match the form is not touched.
    void LookUp() {
        ImportFields f = Read();
        if (sitebase::CDatabase* index = App().StudyIndexDatabase; index && LookUpImportPatient(*index, f)) Show(f);
    }
    void OnOK() {
        ImportFields f = Read();
        if (std::optional<ImportRefusal> refused = CheckImportFields(f)) {
            QMessageBox::warning(this, "Korvia", ImportText(refused->message));
            // A control number missing from boxes_ yields a null pointer through operator[], in
            // which case the focus stays where it is.
            if (QWidget* box = boxes_[refused->control]) box->setFocus();
            return;
        }
        // Stored before accept(), so the fields are there when exec() returns to RunImportDialog.
        accepted_ = f;
        accept();
    }

    std::map<int, QWidget*> boxes_;
    QLineEdit *patientID_, *name_, *accession_, *referring_, *description_, *time_;
    QSpinBox *birthDay_, *birthMonth_, *birthYear_, *studyDay_, *studyMonth_, *studyYear_;
    QRadioButton *male_, *female_;
    QButtonGroup* sex_;
    std::optional<ImportFields> accepted_;
};

// Replaces the first "%d" only: "%d images" with 3 becomes "3 images". A pattern without the mark
// is returned as it is.
std::string FormatCount(const std::string& pattern, int count) {
    std::string text = pattern;
    if (const std::size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(count));
    return text;
}

// Runs in three steps: describe the study, choose the pictures, import them. Cancelling either
// dialog leaves before anything is imported.
void RunImportDialog(FrameServices& frame) {
    std::optional<ImportFields> fields;
    {
        ImportDialog dialog(&frame.DialogParent());
        if (dialog.exec() != QDialog::Accepted) return;
        // The fields are copied out because the dialog is destroyed at the end of this block,
        // before the file dialog opens.
        fields = dialog.Accepted();
    }
    if (!fields) return;
    QFileDialog files(&frame.DialogParent(), "Open", QString(), "JPEG Files (*.jpg);;TIFF Files (*.tif)");
    files.setOption(QFileDialog::DontUseNativeDialog, true);
    files.setFileMode(QFileDialog::ExistingFiles);
    files.setAcceptMode(QFileDialog::AcceptOpen);
    if (ExecFileDialog(files) != QDialog::Accepted) return;
    std::vector<std::string> pictures;
    for (const QString& file : files.selectedFiles()) pictures.push_back(file.toStdString());
    if (pictures.empty()) return;

    PictureImportContext context;
    context.library = ProgramDICOMLibrary();
    context.audit = AuditClient();
    context.languageID = App().ViewerLanguageID;
    context.announce = false;
    // Refers to the frame by reference, which holds because the context does not leave this
    // function.
    context.auditFailed = [&](const std::string& message) {
        QMessageBox::warning(&frame.DialogParent(), "Korvia", ImportText("CImportDlg::OnOK: " + message));
    };
    // Tested before the wait cursor is set, so this return has no cursor to restore. The reason
    // goes to the log and the user sees no message.
    if (!context.library) {
        sitebase::Log("CImportDlg::OnOK --> no DICOM library", sitebase::MISC);
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The callback is given a picture that failed: `readable` tells one that could be read but not
    // stored from one that could not be read. The first text already contains the path; the second
    // may have a "%s" for it.
    const ImportPicturesRun run =
        ImportPictureStudy(context, *fields, pictures, Settings().StorageDir, [&](const std::string& path, bool readable) {
            const std::string text = readable ? "The image made of " + path + " could not be stored and indexed."
                                              : ViewerText(kTextPictureUnreadable);
            std::string shown = text;
            if (!readable)
                if (const std::size_t at = shown.find("%s"); at != std::string::npos) shown.replace(at, 2, path);
            // Qt stacks override cursors, so the wait cursor is taken off for the message and put
            // back for the pictures that follow. Each restore must keep its matching set, or the
            // final restore would leave a wait cursor behind.
            QApplication::restoreOverrideCursor();
            QMessageBox::warning(&frame.DialogParent(), "Korvia", ImportText(shown));
            QApplication::setOverrideCursor(Qt::WaitCursor);
        });
    QApplication::restoreOverrideCursor();
    // With nothing imported no summary appears. Otherwise the number counts the pictures that went
    // in, even when others failed.
    if (run.imported() > 0)
        QMessageBox::information(&frame.DialogParent(), "Korvia", ImportText(FormatCount(ViewerText(kTextImagesImported), run.imported())));
}

}  // namespace

// True means that the command belonged here, not that something was imported; a cancelled dialog
// returns true as well.
static bool RouteImportCommand(FrameServices& frame, std::uint16_t command) {
    if (command != kImportOtherImages) return false;
    RunImportDialog(frame);
    return true;
}

static bool IsImportCommand(std::uint16_t command) { return command == kImportOtherImages; }

void RegisterImportCommands(CommandRegistry& registry, FrameServices& frame) {
    // No state function is passed, so this family says nothing about when the command is enabled.
    // The frame is held by reference and must outlive the registry's use of the handler.
    registry.Add("import", IsImportCommand, [&frame](std::uint16_t command) { return RouteImportCommand(frame, command); });
}

}  // namespace korvia::viewer::app
