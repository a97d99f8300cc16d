/*
 * Copies or draws the marked images of the active series window out to files, on three frame
 * commands. Both paths walk the window's tree under the document lock into visits, one for each
 * image in each display state, and stop with a message when none is marked. Saving turns the
 * visits into items for SaveMarkedFiles, which calls back through a host for questions, progress
 * and auditing. Exporting takes one file name at a time from an ExportNamer, renders the image
 * into it and then audits it. Routing and command state rest on the same window test.
 */
#include "WireOutput.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <memory>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "WireFiles.h"
#include "WireView.h"
#include "ImagesInStates.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/dsx/DSXLocalHeader.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/app/ImageOutput.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/kit/qt/ProgressDialogs.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

// An image without a header takes the second path too, as dynamic_cast of a null pointer gives
// null.
std::string StoredFileOf(CImage& image) {
    if (auto* local = dynamic_cast<DSXLocalHeader*>(image.GetHeader())) return local->GetFilePath();
    return StoredFileLocation(sitebase::GetRegLocalMachineStr("Storage Dir", 1), image.studyInstanceUID,
                              image.seriesInstanceUID, image.sopInstanceUID);
}

namespace {

using ids::kFileSave, ids::kFileSaveAs, ids::kExportImages;

using view::window::qt::SeriesWindowFrame;

// Null when no window is active, when the active one is of another kind and when it is blank, so
// callers need one test.
SeriesWindowFrame* OutputWindow(FrameServices& frame) {
    auto* window = dynamic_cast<SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    return window && !window->Model().IsBlank() ? window : nullptr;
}

QString Qs(const std::string& s) { return QString::fromStdString(s); }

// "description|pattern|…" as a Qt dialog's filters; a description that shows its pattern keeps it.
QStringList OutputFilters(unsigned textId) {
    // Empty parts are dropped, so a closing "||" adds nothing, and the i + 1 test leaves out a
    // last description without a pattern. "Bitmap|*.BMP|All files (*.*)|*.*" gives "Bitmap (*.BMP
    // *.bmp)" and "All files (*.*)", the second kept as it stands because it ends in a bracket.
    const QStringList parts = Qs(ViewerText(textId)).split('|', Qt::SkipEmptyParts);
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        // As a Qt wildcard "*.*" asks for a dot in the name; "*" also shows files without one.
        QString pattern = parts[i + 1] == "*.*" ? "*" : parts[i + 1];
        if (pattern != pattern.toLower()) pattern += " " + pattern.toLower();
        filters << (parts[i].endsWith(')') ? parts[i] : parts[i] + " (" + pattern + ")");
    }
    return filters;
}

// One visit of the walk: the image in one display state of its series.
struct Visit {
    // WalkTree fills these by position, and the compiler would accept two swapped ints, so a
    // change of order here must be made there as well.
    CImage* image = nullptr;
    CImageAttributes* attributes = nullptr;
    CSeriesSettings* settings = nullptr;
    int seriesType = 0;
    int seriesIndex = 0, seriesCount = 0, imageIndex = 0, imageCount = 0;
    int settingsIndex = 0;
};

// Every patient, study, series, display state and image of the window's tree, in that order.
std::vector<Visit> WalkTree(SeriesWindowFrame& window) {
    std::vector<Visit> visits;
    CTree* tree = window.Model().GetTree();
    // A window without a tree gives no visits, which the commands then report as nothing marked.
    if (!tree) return visits;
    ForEachImageInState(*tree, [&](const ImageInState& v) {
        visits.push_back({v.image, v.attributes, v.settings, v.series->GetSeriesType(), v.seriesIndex, v.seriesCount,
                          v.imageIndex, v.series->GetImageCount(), v.settingsIndex});
    });
    return visits;
}

void Audit(FrameServices& frame, CImage& image) {
    audit::AuditLogClient* client = AuditClient();
    // Without an audit client nothing is recorded and the output goes on. A failed entry is shown
    // to the user but not thrown further, so it does not stop the remaining files.
    if (!client) return;
    try {
        client->LogEvent(audit::kAuditEventExport, image.studyInstanceUID, image.accessionNumber, image.patientID,
                         image.patientsName, false);
    } catch (const audit::KorviaException& e) {
        frame.ShowMessage(e.GetMessage(), "Korvia");
    }
}

// The modeless progress dialog of a command, gone with it.
class OutputProgress {
public:
    OutputProgress(FrameServices& frame, int marked) : dialog_(std::make_unique<kit::qt::CProgressDlg>(&frame.DialogParent())) {
        // Both commands return before this point when nothing is marked; a range of 0 to 0 would
        // make Qt show a busy bar without a position.
        dialog_->Bar()->setRange(0, marked);
        dialog_->show();
    }
    void Message(const std::string& text, int position) {
        dialog_->SetMessage(Qs(text));
        dialog_->Bar()->setValue(position);
        // Lets the dialog repaint while the loop holds the event thread. Clicks and keys are held
        // back, so the user cannot start another command in the middle of this one.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    void Show(bool on) { dialog_->setVisible(on); }

private:
    std::unique_ptr<kit::qt::CProgressDlg> dialog_;
};

class FrameSaveHost : public SaveHost {
public:
    FrameSaveHost(FrameServices& frame, std::vector<Visit>& visits, OutputProgress& progress)
        : frame_(frame), visits_(visits), progress_(progress) {}
    void Inform(const std::string& text) override { QMessageBox::information(&frame_.DialogParent(), "Korvia", Qs(text)); }
    // Anything but Yes counts as No, closing the box included.
    bool AskYesNo(const std::string& text) override {
        return QMessageBox::question(&frame_.DialogParent(), "Korvia", Qs(text), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    void Error(const std::string& text) override { QMessageBox::warning(&frame_.DialogParent(), "Korvia", Qs(text)); }
    void Progress(const std::string& message, int position) override { progress_.Message(message, position); }
    void Saving(std::size_t item) override {
        // The item number serves as an index into the visits. This holds because SaveAs makes
        // exactly one item for each visit, unmarked ones included, in the same order; filtering
        // either list alone would audit the wrong image.
        CImage& image = *visits_[item].image;
        try {
            image.LoadAttributes();
            Audit(frame_, image);
        } catch (const KorviaException& e) {
            // the copy goes on: the file is there whatever the values say
            frame_.ShowMessage(e.GetMessage() + "\nSeriesView::SaveAs", "Korvia");
        }
    }

private:
    FrameServices& frame_;
    std::vector<Visit>& visits_;
    OutputProgress& progress_;
};

void SaveAs(FrameServices& frame, SeriesWindowFrame& window) {
    std::vector<Visit> visits;
    std::vector<SaveItem> items;
    {
        // The lock covers the walk and the copying of values into the items; it is released before
        // the first message box or file dialog opens.
        std::lock_guard lock(window.Document()->GetLock());
        visits = WalkTree(window);
        for (const Visit& v : visits) {
            SaveItem item;
            item.hasHeader = v.image->GetHeader() != nullptr;
            item.marked = v.attributes->marked != 0;
            // Looked up for marked images with a header; the other items keep an empty source.
            if (item.marked && item.hasHeader) item.source = StoredFileOf(*v.image);
            item.modality = v.image->modality;
            item.frame = v.image->frameNumber;
            // An image comes up once for each display state of its series, so the same file can
            // appear in several items; the state's index tells them apart.
            item.visit = v.settingsIndex;
            item.label = v.image->sopInstanceUID;
            items.push_back(std::move(item));
        }
    }
    // Counted before the file dialog opens, so nobody is asked for a name with nothing to save.
    // The same number ends the progress bar.
    const int marked = CountMarked(items);
    if (marked == 0) {
        QMessageBox::information(&frame.DialogParent(), "Korvia", Qs(ViewerText(kTextNothingMarkedToSave)));
        return;
    }
    QFileDialog dialog(&frame.DialogParent(), "Save As", QString(), OutputFilters(kTextSaveFilter).join(";;"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (ExecFileDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const std::string base = dialog.selectedFiles().front().toStdString();
    OutputProgress progress(frame, marked);
    FrameSaveHost host(frame, visits, progress);
    const SaveResult result = SaveMarkedFiles(items, base, host);
    sitebase::Log("CSeriesView::SaveAs --> " + std::to_string(result.written.size()) + " file(s) written to " + base,
                  sitebase::MISC);
}

class FrameExportHost : public ExportHost {
public:
    FrameExportHost(FrameServices& frame, OutputProgress& progress) : frame_(frame), progress_(progress) {}
    std::optional<ExportChoice> AskPath() override {
        // The progress dialog is already up when the path is asked for, so it makes way for the
        // file dialog and returns once a path is chosen.
        progress_.Show(false);
        const QStringList filters = OutputFilters(kTextExportFilter);
        QFileDialog dialog(&frame_.DialogParent(), "Export Images", QString(), filters.join(";;"));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // A name typed without a suffix, such as "knee", comes back as "knee.jpg".
        dialog.setDefaultSuffix("jpg");
        if (ExecFileDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        progress_.Show(true);
        // The filter is numbered from 1 in the order of the list: the second one has index 1 and
        // is passed on as 2. A filter that is not found has index -1 and gives 0.
        return ExportChoice{dialog.selectedFiles().front().toStdString(),
                            static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1};
    }
    bool AskAutoNaming(const std::string& prefix, const std::string& extension) override {
        return QMessageBox::question(&frame_.DialogParent(), "Korvia", Qs(AutoNamingQuestion(prefix, extension)),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    void NameTaken(const std::string& name) override {
        QMessageBox::information(&frame_.DialogParent(), "Korvia", Qs(NameTakenText(name)));
    }

private:
    FrameServices& frame_;
    OutputProgress& progress_;
};

// The image as output shows it: an MPR image computed for its plane; a fused one needs a fusion
// renderer, which the program has not.
bool PrepareForOutput(SeriesWindowFrame& window, const Visit& v) {
    if (v.seriesType == CSeriesNode::SERIES_FUSION) return false;
    if (v.seriesType == CSeriesNode::SERIES_MPR) {
        // The plane is computed with the window's first view; without a view there is nothing to
        // compute it from and the image is passed over.
        view::SeriesView* view = window.Model().GetView(0);
        return view && view::UpdateMPRImage(*view, *v.image);
    }
    return true;
}

void ExportImages(FrameServices& frame, SeriesWindowFrame& window) {
    window.Model().MarkAllSettingsUnused();
    std::vector<Visit> marked;
    {
        std::lock_guard lock(window.Document()->GetLock());
        // The list holds marked visits only, so its size is the number of files to name: three
        // images marked in both of two display states make six.
        for (const Visit& v : WalkTree(window))
            if (v.attributes->marked) marked.push_back(v);
    }
    if (marked.empty()) {
        QMessageBox::information(&frame.DialogParent(), "Korvia", Qs(ViewerText(kTextNothingMarkedToExport)));
        return;
    }
    OutputProgress progress(frame, static_cast<int>(marked.size()));
    progress.Message(ViewerText(kTextExportingImages), 0);
    FrameExportHost host(frame, progress);
    ExportNamer names(static_cast<int>(marked.size()), host);
    view::SeriesView* first = window.Model().GetView(0);
    int exported = 0;
    std::string unreadable;  // a sentence for each image its source could not give
    try {
        for (const Visit& v : marked) {
            // No name ends the export; the files written before it stay.
            const std::optional<std::string> file = names.Next();
            if (!file) break;
            // The position counts the images done so far, so the bar stands at 2 while the third
            // is being written.
            progress.Message(WritingFileText(*file), exported);
            if (!PrepareForOutput(window, v)) continue;
            OverlayOptions options;
            options.ShowText = v.settings->overlayTextMode > 0;
            const int firstImage = first ? first->GetFirstImageIndex() : 0;
            const ExportPlace place{v.seriesIndex, v.seriesCount, firstImage + exported, v.imageCount};
            // A failure has two meanings here. If the source could not give the image, its
            // sentence is kept for the end and the loop goes on; if the image was readable, the
            // file itself could not be written, and the exception ends the loop for the images
            // still to come.
            if (!v.image->RenderToBitmapFile(*file, v.settings, v.attributes, &options, 1, ExportFormat(names.Extension()), place)) {
                if (!v.image->CannotBeRead())
                    throw KorviaException(kTextExportingImages, "the image could not be written to " + *file);
                unreadable += (unreadable.empty() ? "" : "\n") + v.image->UnreadableText();
                // An unreadable image counts as done, so the bar and the place move on past it.
                ++exported;
                continue;
            }
            // Reached after a successful write only, so a failed image leaves no export entry. The
            // attributes are loaded first because the entry takes its study and patient values
            // from the image.
            v.image->LoadAttributes();
            Audit(frame, *v.image);
            ++exported;
        }
    } catch (const KorviaException& e) {
        frame.ShowMessage(e.GetMessage() + "\nCSeriesView::ExportImages", "Korvia");
    }
    // Outside the try block, so the sentences collected before an error are shown as well.
    if (!unreadable.empty()) QMessageBox::warning(&frame.DialogParent(), "Korvia", Qs(unreadable));
}

}  // namespace

static bool IsOutputCommand(std::uint16_t command) {
    return command == kFileSave || command == kFileSaveAs || command == kExportImages;
}

static bool RouteOutputCommand(FrameServices& frame, std::uint16_t command) {
    if (!IsOutputCommand(command)) return false;
    // the window and its first view, as the command found them
    if (SeriesWindowFrame* window = OutputWindow(frame)) {
        // The two save commands share one path: both ask for a name.
        if (command == kExportImages) ExportImages(frame, *window);
        else SaveAs(frame, *window);
    }
    // True says that the command belongs to this family, even when no window was there to act on.
    return true;
}

static std::optional<CommandState> OutputCommandState(FrameServices& frame, std::uint16_t command) {
    if (!IsOutputCommand(command)) return std::nullopt;
    // The same test as in the routing, so the command is offered exactly when it would do
    // something.
    return CommandState{OutputWindow(frame) != nullptr, false};
}

void RegisterOutputCommands(CommandRegistry& registry, FrameServices& frame) {
    // Both handlers keep a reference to the frame, which must therefore outlive its entries in the
    // registry.
    registry.Add("output", IsOutputCommand, [&frame](std::uint16_t command) { return RouteOutputCommand(frame, command); },
                 [&frame](std::uint16_t command) { return OutputCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
