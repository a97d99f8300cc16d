#include "WireImportSender.h"

#include <QCloseEvent>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <thread>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "WireFiles.h"
#include "korvia/dsx/DSXRecords.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/app/ImporterSender.h"
#include "korvia/viewer/contracts/FrameBus.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/kit/qt/ExceptionDialog.h"
#include "korvia/viewer/kit/qt/ProgressDialogs.h"

namespace korvia::viewer::app {

namespace {

QString ImportText(unsigned id) { return QString::fromStdString(ViewerText(id)); }

void ShowImportError(const KorviaException& e, QWidget* parent) {
    auto* shown = new kit::qt::KorviaExceptionDlg(&e, "ImporterProgressDlg::OnCloseIT", kit::qt::kIconWarning, parent, true);
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->show();
}

class ImporterProgressDlg : public kit::qt::BasicProgressDialog, public ImporterSink {
public:
    ImporterProgressDlg(const std::vector<std::string>& paths, bool removeAfterImport, bool sendAfterImport,
                        bool cancellable, QWidget* parent)
        : BasicProgressDialog(parent), sender_(paths, removeAfterImport, sendAfterImport, cancellable, this, Environment()) {
        setModal(false);
        setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(CancelButton(), &QPushButton::clicked, this, [this] { OnCancel(); });
    }
    ~ImporterProgressDlg() override {
        if (worker_.joinable()) worker_.join();
    }

    void Start() {
        if (!sender_.Cancellable()) {
            CancelButton()->setEnabled(false);
            CancelButton()->hide();
        }
        setWindowTitle(ImportText(kTextImportTitle));
        total_ = static_cast<int>(sender_.Files().size());
        SetMessage(Progress(1));
        Bar()->setRange(0, total_);
        Bar()->setValue(0);
        show();
        if (QWidget* main = parentWidget()) {
            // right and bottom edges on those of the main window's client area
            const QRect area(main->mapToGlobal(QPoint(0, 0)), main->size());
            move(area.right() - frameGeometry().width() + 1, area.bottom() - frameGeometry().height() + 1);
        }
        worker_ = std::thread([this] {
            sched_param none{};
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
            sender_.Run();
        });
    }

    void PostImageImported(int done) override {
        QMetaObject::invokeMethod(this, [this, done] {
            SetMessage(Progress(done));
            Bar()->setValue(done);
        }, Qt::QueuedConnection);
    }
    void PostClose(bool failed) override {
        QMetaObject::invokeMethod(this, [this, failed] { OnCloseIT(failed); }, Qt::QueuedConnection);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (closing_) {
            event->accept();
            return;
        }
        if (sender_.Cancellable()) sender_.Cancel();
        else hide();
    }
    void reject() override { OnCancel(); }

private:
    static ImporterEnvironment Environment() {
        ImporterEnvironment environment;
        objects::CDICOMLibrary* library = ProgramDICOMLibrary();
        environment.applicationID = library ? library->GetApplicationID() : -1;
        return environment;
    }
    QString Progress(int done) const {
        std::string text = ViewerText(kTextImportingImage);
        for (int value : {done, total_})
            if (const auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(value));
        return QString::fromStdString(text);
    }
    void OnCancel() {
        if (sender_.Cancellable()) sender_.Cancel();
    }
    void OnCloseIT(bool failed) {
        if (worker_.joinable()) worker_.join();  // it has posted its last message
        QWidget* parent = parentWidget();
        if (sender_.Error()) ShowImportError(*sender_.Error(), parent);
        if (!failed && sender_.SendAfterImport() && sender_.Imported()) {
            SetMessage(ImportText(kTextImportSending));
            try {
                DSXPluginManager* plugins = GetDSXPluginManager();
                sender_.SendFiles(plugins ? plugins->GetFactory(std::string(dsx_source::kLocalDatabase)) : nullptr, nullptr);
            } catch (const KorviaException& e) {
                ShowImportError(e, parent);
            }
        }
        closing_ = true;
        close();
        // the active series window rebuilds its thumbnail pages
        PostToFrame(ids::kScheduleThumbnails, 0, 0);
    }

    ImporterSender sender_;
    std::thread worker_;
    int total_ = 0;
    bool closing_ = false;
};

}  // namespace

void StartProgramImport(const std::vector<std::string>& paths, bool removeAfterImport, QWidget* mainWindow) {
    ImporterProgressDlg* dialog = nullptr;
    try {
        // nothing is sent on and the import cannot be stopped: the program that asked waits for it
        dialog = new ImporterProgressDlg(paths, removeAfterImport, false, false, mainWindow);
    } catch (const KorviaException& e) {
        ShowImportError(e, mainWindow);
        return;
    }
    dialog->Start();
}

}  // namespace korvia::viewer::app
