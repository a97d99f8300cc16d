// File > Open and files dropped on the frame: each file imported into the store and the index
// (pictures as secondary-capture images), then the studies met opened in one series window.
#include "WireFiles.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "WireView.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/Arrivals.h"
#include "korvia/viewer/app/FileImport.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/kit/qt/ProgressDialogs.h"
#include "korvia/viewer/studies/StudyManager.h"

namespace korvia::viewer::app {

namespace {

constexpr unsigned kTextOpenFilter = 5029, kTextOpeningImages = 5030, kTextOpeningImage = 5031,
                   kTextCannotConvert = 59503;
constexpr const char* kTextSeeToolkitLog = "Please see detail error message(s) in 'quenwick.log'.";

// Returns a reference to the one stored pointer, so the setter can assign through it. It is null
// until SetProgramDICOMLibrary is called, and nothing here deletes the library.
objects::CDICOMLibrary*& Library() {
    static objects::CDICOMLibrary* library = nullptr;
    return library;
}

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// Puts the value in place of the first "%s" only, or after a blank when the pattern has none. This
// is plain text replacement, so percent signs in a file path are kept as they are.
std::string Format(const std::string& pattern, const std::string& value) {
    const std::size_t at = pattern.find("%s");
    if (at == std::string::npos) return pattern + " " + value;
    return pattern.substr(0, at) + value + pattern.substr(at + 2);
}

// The open dialog's filter from text 5029: description and pattern pairs separated by "|".
QString OpenFilter() {
    std::string text = ViewerText(kTextOpenFilter);
    QStringList parts = Qs(text).split('|', Qt::SkipEmptyParts);
    QStringList filters;
    // Takes the parts two at a time; a last description without a pattern is dropped. For example
    // "Images|*.DCM|All|*.*|" becomes "Images (*.DCM *.dcm)" and "All (*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        // Qt matches "*.*" literally, which would hide files whose names have no dot.
        if (pattern == "*.*") pattern = "*";
        // the store's files are named in lower case, other programs write upper case
        else if (pattern != pattern.toLower()) pattern += " " + pattern.toLower();
        filters << parts[i] + " (" + pattern + ")";
    }
    // Reached when the text is empty or holds no complete pair, so the dialog still has a filter.
    if (filters.isEmpty()) filters << "DICOM files (*.DCM *.dcm)" << "All files (*)";
    return filters.join(";;");
}

// The local index's rows of the study (the index's own, looked up by the UID as a bound value).
std::vector<studies::DSXStudyRecord> FindLocalStudy(studies::StudyManager& manager, DSXObjectFactory* factory,
                                                     const std::string& studyUID) {
    std::vector<studies::DSXStudyRecord> found;
    std::unique_ptr<DSXStudyRootQuery> query(factory->CreateDSXStudyRootQuery());
    if (!query) return found;
    StudyRootTags match;
    match.StudyInstanceUID = studyUID;
    const int tab = manager.FindTab(factory);
    DSXDeviceCtrl* device = tab >= 0 ? manager.GetTab(tab).device.get() : nullptr;
    // The device number is at least 1, also when the source has no tab or no device.
    match.DeviceID = device ? std::max(device->GetFirstSelected(), 1) : 1;
    int status = 0;
    if (query->Open(match, &status)) {
        StudyRootTags record;
        while (query->GetNext(record)) {
            // The row must carry exactly the UID asked for, whatever else the query returns. The
            // first such row ends the search, so the result holds one record at most.
            if (record.StudyInstanceUID == studyUID) {
                record.DeviceID = match.DeviceID;
                record.Factory = factory;
                found.push_back(record);
                break;
            }
            // A fresh record for each row keeps values of the last one from showing through in
            // fields the next row does not set.
            record = StudyRootTags{};
        }
    }
    return found;
}

void OpenImportedStudies(FrameServices& frame, const std::vector<std::string>& uids) {
    if (!frame.CreateStudyManager()) return;
    studies::StudyManager* manager = frame.StudyManagerModel();
    if (!manager) return;
    DSXObjectFactory* local = nullptr;
    for (int i = 0; i < manager->TabCount() && !local; ++i)
        if (DSXObjectFactory* f = manager->GetTab(i).factory; f && f->GetIdentifier() == kLocalDatabaseSource) local = f;
    // Without the local source there is no index to look the studies up in; the files imported
    // before this point stay imported.
    if (!local) {
        sitebase::Log("CMainFrame::OpenFiles --> the local database source is not loaded: nothing is opened", sitebase::MISC);
        return;
    }
    // One refresh here covers the whole run, because OpenFiles turns off the announcement of
    // single studies.
    if (Settings().RefreshLocalList != 0)
        if (contracts::StudyManager* list = frame.GetStudyManager()) list->QueryDevice(kLocalDatabaseSource);
    // Each study on its own: one the index cannot give back leaves the others to open.
    std::vector<studies::DSXStudyRecord> records;
    for (const std::string& uid : uids) {
        try {
            std::vector<studies::DSXStudyRecord> found = FindLocalStudy(*manager, local, uid);
            if (found.empty()) sitebase::Log("CMainFrame::OpenFiles --> no index row for the study " + uid, sitebase::MISC);
            records.insert(records.end(), found.begin(), found.end());
        } catch (const KorviaException& e) {
            QMessageBox::warning(&frame.DialogParent(), "Korvia", Qs("CMainFrame::OpenFiles: " + e.GetMessage()));
        }
    }
    if (records.empty()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The user is asked whether to close or join the current window, as from the study manager.
    const bool loaded = manager->LoadStudies(records, nullptr, false, false, true, true);
    QApplication::restoreOverrideCursor();
    // When nothing was loaded, the studies are not marked as viewed and the study manager is left
    // as it is.
    if (!loaded) return;
    for (const studies::DSXStudyRecord& r : records) {
        frame.MarkStudyViewed(r.StudyInstanceUID);
        frame.UpdateStudyAccessTime(r.StudyInstanceUID);
    }
    frame.ShowStudyManager(false);
}

// Files from the desktop dropped anywhere on the frame (its children take no drops themselves).
class FileDropFilter : public QObject {
public:
    // The frame's widget is the QObject parent, so it deletes the filter together with itself.
    explicit FileDropFilter(FrameServices& frame) : QObject(&frame.DialogParent()), frame_(frame) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Events of other objects pass through untouched.
        if (watched != &frame_.DialogParent()) return false;
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // Qt derives both the enter and the move event from QDropEvent, so one cast serves
            // both.
            auto* drag = static_cast<QDropEvent*>(event);
            if (!Files(drag->mimeData()).empty()) {
                drag->acceptProposedAction();
                return true;
            }
            // False leaves a drag without local files to the widget's normal handling.
            return false;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            // The paths are copied out now because the event's data need not last beyond the drop;
            // the delayed call below works on its own copy.
            std::vector<std::string> files = Files(drop->mimeData());
            if (files.empty()) return false;
            drop->acceptProposedAction();
            frame_.DialogParent().activateWindow();
            // after the drop has ended, so that the source is not held by the import's questions
            QTimer::singleShot(0, &frame_.DialogParent(), [frame = &frame_, files] { OpenFiles(*frame, files); });
            return true;
        }
        return false;
    }

private:
    static std::vector<std::string> Files(const QMimeData* data) {
        if (!data || !data->hasUrls()) return {};
        std::vector<std::string> urls;
        for (const QUrl& url : data->urls()) urls.push_back(url.toString().toStdString());
        return DroppedFiles(urls);
    }
    FrameServices& frame_;
};

}  // namespace

void SetProgramDICOMLibrary(objects::CDICOMLibrary* library) { Library() = library; }
objects::CDICOMLibrary* ProgramDICOMLibrary() { return Library(); }

std::vector<std::string> DroppedFiles(const std::vector<std::string>& urls) {
    std::vector<std::string> files;
    for (const std::string& text : urls) {
        const QUrl url(Qs(text));
        // A file URL for /tmp/a.dcm gives that path, while a web URL is left out.
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files.push_back(url.toLocalFile().toStdString());
    }
    return files;
}

void WireFileDrop(FrameServices& frame) {
    frame.DialogParent().setAcceptDrops(true);
    // Accepting drops only makes Qt deliver the events; this filter is what answers them.
    frame.DialogParent().installEventFilter(new FileDropFilter(frame));
}

void OpenFiles(FrameServices& frame, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // modeless: Cancel only hides it, the files go on being opened
    kit::qt::CProgressDlg progress(&frame.DialogParent());
    progress.SetMessage(Qs(ViewerText(kTextOpeningImages)));

    PictureImportContext context;
    context.library = ProgramDICOMLibrary();
    context.audit = AuditClient();
    context.languageID = App().ViewerLanguageID;
    // The run counts its new studies itself and the list is refreshed once, after it.
    context.announce = false;
    FileImportPrompts prompts;
    // The window first appears when the import calls this with its count. A count of 3 gives a bar
    // from 0 to 3, which each step moves on by one.
    prompts.begin = [&](int count) {
        progress.Bar()->setRange(0, count);
        progress.Bar()->setValue(0);
        progress.show();
    };
    prompts.opening = [&](const std::string& path) {
        progress.SetMessage(Qs(Format(ViewerText(kTextOpeningImage), path)));
        // Lets the window repaint between files. User input stays queued, so a click or key cannot
        // start another command in the middle of the import.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    prompts.step = [&] { progress.Bar()->setValue(progress.Bar()->value() + 1); };
    prompts.cannotConvert = [&](const std::string& path) {
        QMessageBox::warning(&frame.DialogParent(), "Korvia", Qs(Format(ViewerText(kTextCannotConvert), path)));
    };
    prompts.showErrorAgain = [&](const std::string& error, const std::string& path) {
        return QMessageBox::question(&frame.DialogParent(), "Korvia", Qs(ImportErrorText(error, path)), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    prompts.seeToolkitLog = [&] { QMessageBox::information(&frame.DialogParent(), "Korvia", kTextSeeToolkitLog); };
    prompts.auditFailed = [&](const std::string& message) {
        QMessageBox::warning(&frame.DialogParent(), "Korvia", Qs("CMainFrame::OpenFiles: " + message));
    };
    // Checked before the import starts; without a library no file is touched and only the log
    // tells of it.
    if (!context.library) {
        sitebase::Log("CMainFrame::OpenFiles --> no DICOM library", sitebase::MISC);
        return;
    }
    // The callbacks capture locals of this function by reference, so they may be used only until
    // this call returns.
    const FileImportRun run = ImportFiles(context, paths, prompts);
    // Closed before the studies open, because loading them may ask the user a question.
    progress.close();
    if (!run.studies.empty()) OpenImportedStudies(frame, run.studies);
}

int ExecFileDialog(QFileDialog& dialog) {
    static QString last;  // the process's: every file dialog of the program starts there
    // A remembered folder that has since been removed or unmounted falls back to the home folder.
    dialog.setDirectory(!last.isEmpty() && QDir(last).exists() ? last : QDir::homePath());
    const int result = dialog.exec();
    if (result == QDialog::Accepted) {
        // a path typed whole leaves the dialog's own folder where it was: the chosen file's counts
        const QStringList chosen = dialog.selectedFiles();
        const QFileInfo first(chosen.isEmpty() ? QString() : chosen.first());
        // Choosing /data/ct/a.dcm remembers /data/ct, and choosing the folder /data/ct remembers
        // that folder itself. A cancelled dialog never gets here, so the earlier folder stays.
        last = chosen.isEmpty() ? dialog.directory().absolutePath() : first.isDir() ? first.absoluteFilePath() : first.absolutePath();
    }
    return result;
}

QString ChooseVideoPath(QWidget& parent) {
    QFileDialog dialog(&parent, QString(), QString(), "AVI Video (*.avi)");
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets one: "clip" is returned as "clip.avi".
    dialog.setDefaultSuffix("avi");
    // An empty string tells the caller to write nothing; this function itself creates no file.
    if (ExecFileDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

namespace {

void OnFileOpen(FrameServices& frame) {
    // The program's own dialog: the same on every desktop, and reachable by the keys alone.
    QFileDialog dialog(&frame.DialogParent(), "Open", QString(), OpenFilter());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Several files may be chosen, but each must already exist.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (ExecFileDialog(dialog) != QDialog::Accepted) return;
    std::vector<std::string> paths;
    for (const QString& file : dialog.selectedFiles()) paths.push_back(file.toStdString());
    OpenFiles(frame, paths);
}

}  // namespace

static bool RouteShellCommand(FrameServices& frame, std::uint16_t command) {
    // False means that the command is not one of this family, not that opening failed.
    if (command != ids::kFileOpen) return false;
    OnFileOpen(frame);
    return true;
}

void RegisterFilesCommands(CommandRegistry& registry, FrameServices& frame) {
    // The handler keeps a reference to the frame, so the frame must live as long as the registry
    // can call it.
    registry.Add("files", {ids::kFileOpen}, [&frame](std::uint16_t command) { return RouteShellCommand(frame, command); });
}

}  // namespace korvia::viewer::app
