/*
 * Turns the marked images of the active series window into the images of one new series.
 * MakeScrapbook collects them under the document's lock, lets ScrapbookDialog ask for the choices,
 * fills one ScrapbookTarget for the whole series, then captures and writes image by image. One
 * index ties the steps together: a position in the marked vector is also the thumbnail's row, the
 * list item with the comment and, plus one, the instance number. Failures are gathered and shown
 * at the end.
 */
#include "WireScrapbook.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <ctime>
#include <functional>
#include <mutex>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "WireFiles.h"
#include "ImagesInStates.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/app/Arrivals.h"
#include "korvia/viewer/app/Scrapbook.h"
#include "korvia/viewer/app/UIDGenerator.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

using view::window::qt::SeriesWindowFrame;

using ids::kScrapbook;

SeriesWindowFrame* ActiveFrame(FrameServices& frame) { return dynamic_cast<SeriesWindowFrame*>(frame.GetActiveSeriesWindow()); }

// One marked image with the display state it is marked in.
struct Marked {
    CImage* image = nullptr;
    CImageAttributes* attributes = nullptr;
    CSeriesSettings* settings = nullptr;
    CSeriesNode* series = nullptr;
};

// The caller holds the document's lock. The mark is read from the display attributes and not from
// the image, so an image visited with two sets of marked attributes gives two entries and two
// scrapbook images. The order of the walk becomes the order of the new series.
std::vector<Marked> MarkedImages(CTree& tree) {
    std::vector<Marked> found;
    ForEachImageInState(tree, [&](const ImageInState& v) {
        if (!v.attributes->marked) return;
        v.image->LoadAttributes();
        found.push_back({v.image, v.attributes, v.settings, v.series});
    });
    return found;
}

// The format must give at most 31 characters, as strftime leaves the buffer undefined when the
// text does not fit. The formats used here give 8 and 6, for example 140709 for nine seconds past
// 14:07.
std::string Stamp(const char* format, const std::tm& t) {
    char text[32] = {};
    std::strftime(text, sizeof text, format, &t);
    return text;
}

// Local time, not UTC. localtime_r fills the caller's own tm, so no static buffer is shared with
// other threads.
std::tm Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// The dialog's choices.
struct Choices {
    bool newPatient = false, newStudy = false, screenCapture = false;
    std::string patientID, patientsName, studyDescription, comments, readingPhysician;
};

// The picture of a collected image for the list, as the capture mode would make it.
using Thumbnailer = std::function<QImage(const Marked&, bool screenCapture)>;

// Copies the texts, so edits in the dialog stay out of the source images. Item i belongs to
// marked[i], which MakeScrapbook relies on when it reads the comments back.
std::vector<ScrapbookImageList::Item> ListItems(const std::vector<Marked>& marked) {
    std::vector<ScrapbookImageList::Item> items;
    for (const Marked& m : marked) items.push_back({m.image->imageComments, m.image->contentDate, m.image->contentTime});
    return items;
}

// first_ and marked_ are references, so the vector and its images must outlive the dialog. Result
// and Images are meant to be read after exec has returned Accepted.
class ScrapbookDialog final : public QDialog {
public:
    // marked.front() is taken without a check, so the caller turns an empty vector away first. The
    // signals are connected after the initial values are set, so filling the widgets does not run
    // the handlers.
    ScrapbookDialog(QWidget* parent, const std::vector<Marked>& marked, Thumbnailer thumbnailer)
        : QDialog(parent), first_(*marked.front().image), marked_(marked), thumbnailer_(std::move(thumbnailer)),
          list_(ListItems(marked)) {
        const int count = static_cast<int>(marked.size());
        setWindowTitle("Scrapbook");
        setObjectName("ScrapbookDialog");
        auto* layout = new QVBoxLayout(this);
        auto* form = new QFormLayout;
        newPatient_ = new QCheckBox("New patient", this);
        newStudy_ = new QCheckBox("New study", this);
        patientID_ = new QLineEdit(QString::fromStdString(first_.patientID), this);
        patientsName_ = new QLineEdit(QString::fromStdString(first_.patientsName), this);
        studyDescription_ = new QLineEdit(QString::fromStdString(first_.studyDescription), this);
        readingPhysician_ = new QLineEdit(QString::fromStdString(first_.readingPhysicians), this);
        comments_ = new QPlainTextEdit(this);
        comments_->setFixedHeight(60);
        auto* series = new QLineEdit("SCRAPBOOK", this);
        series->setEnabled(false);
        original_ = new QRadioButton("Original space", this);
        screen_ = new QRadioButton("Screen capture", this);
        original_->setChecked(true);
        auto* group = new QButtonGroup(this);
        group->addButton(original_);
        group->addButton(screen_);
        form->addRow(newPatient_);
        form->addRow("Patient ID:", patientID_);
        form->addRow("Patient's name:", patientsName_);
        form->addRow(newStudy_);
        form->addRow("Study description:", studyDescription_);
        form->addRow("Reading physician:", readingPhysician_);
        form->addRow("Comments:", comments_);
        form->addRow("Series description:", series);
        form->addRow(original_);
        form->addRow(screen_);
        layout->addWidget(new QLabel(QString("%1 marked image(s)").arg(count), this));
        layout->addLayout(form);
        // The collected images, a picture each; the selected one's date, time and comment.
        thumbnails_ = new QListWidget(this);
        thumbnails_->setObjectName("thumbnails");
        thumbnails_->setViewMode(QListView::IconMode);
        thumbnails_->setIconSize(QSize(64, 64));
        thumbnails_->setGridSize(QSize(96, 80));
        thumbnails_->setMovement(QListView::Static);
        thumbnails_->setMinimumHeight(100);
        for (int i = 0; i < count; ++i) thumbnails_->addItem(QString::number(i + 1));
        imageDate_ = new QLineEdit(this);
        imageTime_ = new QLineEdit(this);
        imageComment_ = new QLineEdit(this);
        imageComment_->setObjectName("imageComment");
        imageComment_->setMaxLength(static_cast<int>(ScrapbookImageList::kCommentLimit));
        auto* imageForm = new QFormLayout;
        imageForm->addRow("Image date:", imageDate_);
        imageForm->addRow("Image time:", imageTime_);
        imageForm->addRow("Image comment:", imageComment_);
        layout->addWidget(thumbnails_);
        layout->addLayout(imageForm);
        connect(thumbnails_, &QListWidget::currentRowChanged, this, [this](int row) {
            // The field still holds the text of the row being left, so it is handed over before
            // ShowSelected overwrites it. In the other order an edited comment would be lost.
            list_.Select(row, imageComment_->text().toStdString());
            ShowSelected();
        });
        // One connection is enough: the two radio buttons exclude one another, so choosing either
        // one toggles screen_.
        connect(screen_, &QRadioButton::toggled, this, [this] { DrawThumbnails(); });
        DrawThumbnails();
        ShowSelected();
        auto* buttons = new QDialogButtonBox(this);
        QPushButton* create = buttons->addButton("Create", QDialogButtonBox::AcceptRole);
        buttons->addButton(QDialogButtonBox::Cancel);
        create->setDefault(true);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, [this] { Create(); });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(newPatient_, &QCheckBox::toggled, this, [this] { Enable(); });
        connect(newStudy_, &QCheckBox::toggled, this, [this] { Enable(); });
        Enable();
    }

    const ScrapbookImageList& Images() const { return list_; }
    QListWidget* Thumbnails() const { return thumbnails_; }

    Choices Result() const {
        Choices c;
        c.newPatient = newPatient_->isChecked();
        // MakeScrapbook can test newStudy alone, as a new patient sets it here whatever the box
        // says.
        c.newStudy = newStudy_->isChecked() || c.newPatient;
        c.screenCapture = screen_->isChecked();
        // Trimmed so that Create's test for empty also catches a field of blanks.
        c.patientID = patientID_->text().trimmed().toStdString();
        c.patientsName = patientsName_->text().trimmed().toStdString();
        c.studyDescription = studyDescription_->text().toStdString();
        c.comments = comments_->toPlainText().toStdString();
        c.readingPhysician = readingPhysician_->text().toStdString();
        return c;
    }

private:
    // Makes the pictures anew for the chosen capture mode, row i from marked_[i]. With an empty
    // thumbnailer the rows keep just their numbers.
    void DrawThumbnails() {
        if (!thumbnailer_) return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        for (int i = 0; i < thumbnails_->count() && i < static_cast<int>(marked_.size()); ++i)
            thumbnails_->item(i)->setIcon(QIcon(QPixmap::fromImage(thumbnailer_(marked_[static_cast<std::size_t>(i)], screen_->isChecked()))));
        QApplication::restoreOverrideCursor();
    }
    // When the list reports its fields disabled, an empty item clears the three fields and At is
    // not called, so no index without a selection reaches it.
    void ShowSelected() {
        const bool on = list_.FieldsEnabled();
        const ScrapbookImageList::Item none;
        const ScrapbookImageList::Item& item = on ? list_.At(list_.Selected()) : none;
        imageDate_->setText(QString::fromStdString(item.contentDate));
        imageTime_->setText(QString::fromStdString(item.contentTime));
        imageComment_->setText(QString::fromStdString(item.comment));
        // the source's date and time are shown, never edited
        imageDate_->setEnabled(false);
        imageTime_->setEnabled(false);
        imageComment_->setEnabled(on);
    }
    // The patient's fields are edited only for a new patient, which is always a new study;
    // the study's description only for a new study.
    void Enable() {
        const bool patient = newPatient_->isChecked();
        // Ticking newStudy_ emits toggled and enters Enable once more; the inner call finds the
        // box ticked, emits nothing further and returns. Unticking the patient later leaves the
        // study ticked but open to change.
        if (patient) newStudy_->setChecked(true);
        newStudy_->setEnabled(!patient);
        patientID_->setEnabled(patient);
        patientsName_->setEnabled(patient);
        // MakeScrapbook takes the ID and name from these fields in both cases, so text typed for a
        // new patient must give way to the first image's values once the box is unticked.
        if (!patient) {
            patientID_->setText(QString::fromStdString(first_.patientID));
            patientsName_->setText(QString::fromStdString(first_.patientsName));
        }
        // The typed description is not put back when the box is unticked; MakeScrapbook ignores it
        // unless a new study is made.
        studyDescription_->setEnabled(newStudy_->isChecked());
    }
    // A failed check returns with the dialog still open. For instance, an ID of two blanks is
    // trimmed to nothing and gets the first warning, while the ID of the first image's patient
    // gets the second.
    void Create() {
        const Choices c = Result();
        if (c.newPatient && (c.patientID.empty() || c.patientsName.empty())) {
            QMessageBox::warning(this, "Korvia", "Enter the new patient's ID and name.");
            return;
        }
        if (c.newPatient && c.patientID == first_.patientID) {
            QMessageBox::warning(this, "Korvia", "The new patient needs a patient ID other than the images' patient's.");
            return;
        }
        // Clicking Create changes no row, so the comment still in the field is handed to the list
        // here, before MakeScrapbook reads Images.
        list_.Commit(imageComment_->text().toStdString());
        accept();
    }

    const CImage& first_;
    const std::vector<Marked>& marked_;
    Thumbnailer thumbnailer_;
    ScrapbookImageList list_;
    QListWidget* thumbnails_ = nullptr;
    QLineEdit *imageDate_ = nullptr, *imageTime_ = nullptr, *imageComment_ = nullptr;
    QCheckBox *newPatient_, *newStudy_;
    QLineEdit *patientID_, *patientsName_, *studyDescription_, *readingPhysician_;
    QPlainTextEdit* comments_;
    QRadioButton *original_, *screen_;
};

// The pane showing the image, for a screen capture; null when none shows it.
view::qt::SeriesViewWidget* PaneShowing(SeriesWindowFrame& window, const Marked& m) {
    // The image must be the current one of a visible pane that has a drawn frame, and the first
    // such pane in index order wins. An image whose series is shown at another position gives
    // null.
    for (int i = 0; i < view::window::kPanes; ++i)
        if (view::qt::SeriesViewWidget* pane = window.Pane(i);
            pane && pane->isVisible() && pane->View().GetSeries() == m.series && pane->View().GetCurrentImage() == m.image &&
            !pane->Frame().isNull())
            return pane;
    return nullptr;
}

// Runs on the interface thread, as it opens dialogs and reads panes. Cancelling the dialog leaves
// before a UID is made or anything is written.
void MakeScrapbook(SeriesWindowFrame& window) {
    CTree* tree = window.Model().GetTree();
    // RouteScrapbookCommand has tested for a blank window but not for a missing document, whose
    // lock is needed next.
    if (!tree || !window.Document()) return;
    std::vector<Marked> marked;
    {
        // Held for the walk alone and not during the modal dialog; the thumbnailer and the
        // original space capture take it again for each image.
        std::lock_guard lock(window.Document()->GetLock());
        marked = MarkedImages(*tree);
    }
    if (marked.empty()) {
        QMessageBox::information(&window, "Korvia", "Mark the images for the scrapbook first: click the mark box of their tiles.");
        return;
    }
    // One such image refuses the whole set before the dialog opens, rather than being left out
    // unnoticed.
    for (const Marked& m : marked)
        if (const int kind = m.series->GetSeriesType(); kind == CSeriesNode::SERIES_MPR || kind == CSeriesNode::SERIES_FUSION) {
            QMessageBox::information(&window, "Korvia", "The scrapbook cannot take images that exist only on the screen (MPR or fusion).");
            return;
        }
    const CImage& first = *marked.front().image;
    ScrapbookDialog dialog(&window, marked, [&window](const Marked& m, bool screenCapture) {
        view::qt::SeriesViewWidget* pane = PaneShowing(window, m);
        // When no pane shows the image, the size is passed as 0 by 0.
        const int w = pane ? pane->View().ClientWidth() : 0, h = pane ? pane->View().ClientHeight() : 0;
        std::lock_guard lock(window.Document()->GetLock());
        return ScrapbookThumbnail(*m.image, m.attributes, *m.settings, screenCapture, w, h);
    });
    if (dialog.exec() != QDialog::Accepted) return;
    const Choices c = dialog.Result();
    objects::CDICOMLibrary* library = ProgramDICOMLibrary();
    if (!library) {
        QMessageBox::warning(&window, "Korvia", "The scrapbook cannot write images: the DICOM library is not ready.");
        return;
    }

    // One start time serves the whole series; the images get their own times in the loop.
    const std::tm started = Now();
    const CUIDGenerator uids(1);
    ScrapbookTarget target;
    target.patientID = c.patientID, target.patientsName = c.patientsName;
    // For a new patient the birth date and sex stay unset, as the first image's values belong to
    // someone else.
    if (!c.newPatient) target.patientsBirthDate = first.patientsBirthDate, target.patientsSex = first.patientsSex;
    target.studyComments = c.comments, target.readingPhysician = c.readingPhysician;
    target.referringPhysician = first.referringPhysiciansName;
    target.seriesDate = Stamp("%Y%m%d", started), target.seriesTime = Stamp("%H%M%S", started);
    if (c.newStudy) {
        uids.NewUID(target.studyUID);
        // The UIDs are built by extension: with study UID U the series is U.1 and its third image
        // U.1.3.
        target.seriesUID = target.studyUID + ".1";
        target.studyDate = target.seriesDate, target.studyTime = target.seriesTime;
        target.studyDescription = c.studyDescription;
    } else {
        target.studyUID = first.studyInstanceUID;
        std::string series;
        // The study keeps its UID, so the series needs a fresh root: a generated S gives series
        // S.1 and images S.1.1, S.1.2 and so on. Extending the study UID here would give two
        // scrapbooks of one study the same series UID.
        uids.NewUID(series);
        target.seriesUID = series + ".1";
        target.studyDate = first.studyDate, target.studyTime = first.studyTime;
        target.studyDescription = first.studyDescription;
        target.accessionNumber = first.accessionNumber;
        target.seriesNumber = NextSeriesNumber(first.factory, target.studyUID);
    }

    int written = 0;
    std::string failures;
    // A failing image does not end the loop, and its number is not reused: with three marked
    // images and the second failing, instance numbers 1 and 3 are written and the message says 2
    // of 3.
    for (std::size_t i = 0; i < marked.size(); ++i) {
        const Marked& m = marked[i];
        ScrapbookImage item;
        item.image = m.image, item.attributes = m.attributes, item.settings = m.settings;
        item.comment = dialog.Images().At(static_cast<int>(i)).comment;
        item.screenCapture = c.screenCapture;
        item.instanceNumber = static_cast<int>(i) + 1;
        item.sopInstanceUID = target.seriesUID + "." + std::to_string(i + 1);
        // each image its own content time: the moment it is made
        const std::tm made = Now();
        item.contentDate = Stamp("%Y%m%d", made), item.contentTime = Stamp("%H%M%S", made);
        std::optional<CapturedPixels> pixels;
        std::string failure;
        if (c.screenCapture) {
            if (view::qt::SeriesViewWidget* pane = PaneShowing(window, m))
                pixels = CaptureScreen(pane->Frame(), m.image->samplesPerPixel == 3);
            else
                failure = "the image is not shown in a view: a screen capture needs it on the screen";
        } else {
            // The lock covers the load and the capture together, so another holder of it cannot
            // change the image between them.
            std::lock_guard lock(window.Document()->GetLock());
            // images not yet shown are read from their source first
            if (!CImage::GetPixelData(m.image)) try {
                    // With no reason given by the image, failure stays empty and the capture is
                    // still tried; it is handed failure to fill in a text of its own.
                    if (m.image->LoadImage(0, 0, 0, 1) != 1 && !m.image->loadFailure.empty()) failure = m.image->UnreadableText();
                } catch (const std::exception& e) {
                    failure = e.what();
                } catch (const KorviaException& e) {
                    failure = e.GetMessage();
                }
            if (failure.empty()) pixels = CaptureOriginalSpace(*m.image, m.attributes, m.settings, failure);
        }
        if (!pixels) {
            failures += "\n" + m.image->sopInstanceUID + ": " + failure;
            continue;
        }
        const WrittenImage result = WriteScrapbookImage(library, target, item, *pixels, made);
        if (!result.ok) {
            failures += "\n" + m.image->sopInstanceUID + ": " + result.message;
            continue;
        }
        ++written;
        // The image is written by now, so a refused queue entry is logged and the image still
        // counts as made.
        if (!sitebase::SOPQueue::WriteToSOPQueue(target.studyUID, target.seriesUID, item.sopInstanceUID,
                                                 sitebase::SOP_SOURCE_SCRAPBOOK))
            sitebase::Log("Scrapbook: the new image " + item.sopInstanceUID + " is not in the SOP queue", sitebase::MISC);
    }
    // Set once after the loop, so the whole batch gives one signal, and none when nothing was
    // written.
    if (written > 0)
        if (auto event = platform::NamedEvent::Create(kNewImageEvent, platform::EventReset::Auto)) event->Set();
    if (!failures.empty())
        QMessageBox::warning(&window, "Korvia",
                             QString::fromStdString(std::to_string(written) + " of " + std::to_string(marked.size()) +
                                                    " scrapbook images were made." + failures));
}

}  // namespace

static bool IsScrapbookCommand(std::uint16_t command) { return command == kScrapbook; }

// True means that the command belongs here, even with no window to act on; false is for the
// commands of other families.
static bool RouteScrapbookCommand(FrameServices& frame, std::uint16_t command) {
    if (!IsScrapbookCommand(command)) return false;
    SeriesWindowFrame* window = ActiveFrame(frame);
    if (!window || window->Model().IsBlank()) return true;
    MakeScrapbook(*window);
    return true;
}

// Marks are not looked for, so the command is enabled without them and MakeScrapbook then asks for
// them.
static std::optional<CommandState> ScrapbookCommandState(FrameServices& frame, std::uint16_t command) {
    if (!IsScrapbookCommand(command)) return std::nullopt;
    SeriesWindowFrame* window = ActiveFrame(frame);
    return CommandState{window && !window->Model().IsBlank() && window->Document(), false};
}

// The handlers hold frame by reference, so it must outlive their use by the registry.
void RegisterScrapbookCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("scrapbook", IsScrapbookCommand, [&frame](std::uint16_t command) { return RouteScrapbookCommand(frame, command); },
                 [&frame](std::uint16_t command) { return ScrapbookCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
