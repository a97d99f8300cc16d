/*
 * Feeds the files under the configured storage folder back through the index updater. The order is
 * fixed: the schema is ensured on a connection closed again at once, the DICOM toolkit is started,
 * an application id is registered, then one pass counts the files and a second enters them. Each
 * pass has its own wait dialog, which the rebuild drives through the RebuildWait interface. A
 * failed step before the passes ends the work, and a standard exception during them is logged, not
 * passed on.
 */
#include "WireRebuild.h"

#include <QApplication>
#include <QProgressDialog>
#include <QWidget>

#include <algorithm>
#include <memory>

#include "korvia/objects/DkConfiguration.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/RebuildDatabase.h"
#include "korvia/viewer/app/Settings.h"

namespace korvia::viewer::app {

namespace {

// A modeless wait dialog over a disabled main window; its Cancel clears the keep-going flag.
class RebuildWaitDialog final : public RebuildWait {
public:
    RebuildWaitDialog() {
        // Read before the dialog is shown, since the dialog could become the active window itself.
        // It is null when no window of the program is active, and then nothing is disabled.
        main_ = QApplication::activeWindow();
        if (main_) main_->setEnabled(false);
        dialog_ = std::make_unique<QProgressDialog>();
        dialog_->setObjectName("RebuildWait");
        dialog_->setWindowTitle(QString::fromStdString(ViewerText(kTextWorking)));
        dialog_->setLabelText("Click Cancel to cancel the operation");
        dialog_->setCancelButtonText("Cancel");
        // With auto-reset and auto-close on, QProgressDialog would reset and hide itself on
        // reaching its maximum, while the pass may still be running.
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumDuration(0);
        dialog_->setRange(0, 0);
        QObject::connect(dialog_.get(), &QProgressDialog::canceled, [this] { going_ = false; });
        dialog_->show();
    }
    ~RebuildWaitDialog() override {
        // This runs before dialog_ is destroyed, so the main window can take the activation when
        // the dialog closes.
        if (main_) main_->setEnabled(true);
    }
    void SetRange(unsigned upper) override {
        // (0..0 is Qt's busy bar: the count shows at least one step)
        dialog_->setRange(0, static_cast<int>(std::min(upper, 0xFFFFu)));
    }
    // Held to the clamped range: after SetRange(70000) the maximum is 65535, and position 66000
    // shows as 65535.
    void SetPosition(unsigned position) override {
        dialog_->setValue(static_cast<int>(std::min<unsigned>(position, static_cast<unsigned>(dialog_->maximum()))));
    }
    void SetTitle(const std::string& title) override { dialog_->setWindowTitle(QString::fromStdString(title)); }
    bool KeepGoing() override {
        // The pass runs on the dialog's own thread, so a click on Cancel is only delivered here.
        QCoreApplication::processEvents();
        return going_;
    }

private:
    QWidget* main_ = nullptr;
    std::unique_ptr<QProgressDialog> dialog_;
    bool going_ = true;
};

}  // namespace

void RebuildIndexFromStore(studyindex::IndexContext& index) {
    sitebase::EnsureDefaultDataSource();
    if (sitebase::CDatabase* database = sitebase::OpenDatabase()) {
        const bool schema = studyindex::EnsureStudyIndexSchema(*database);
        sitebase::CloseDatabase(database);
        if (!schema) return;
    }
    DK_STATUS status = DK_Library_Initialization(objects::DkProfileFunction, objects::DkDictionaryFunction, nullptr);
    if (status != DK_NORMAL_COMPLETION && status != DK_LIBRARY_ALREADY_INITIALIZED) {
        sitebase::Log("korvia --> no index rebuild: the DICOM toolkit does not start", sitebase::DB);
        return;
    }
    int application = -1;
    if (DK_Register_Application(&application, "KORVIA_REBUILD") != DK_NORMAL_COMPLETION) {
        sitebase::Log("korvia --> no index rebuild: the DICOM toolkit refuses the application", sitebase::DB);
        return;
    }
    try {
        studyindex::DatabaseUpdater updater(index, sitebase::GetConnectionString(true, true));
        // a file the index does not take is passed over (the updater logs it)
        CRebuildDatabase rebuild(sitebase::GetRegLocalMachineStr("Storage Dir", 1), [&](const std::string& path) {
            return updater.UpdateDatabase(path, application, false);
        });
        {
            // The block ends the first dialog before the second opens. Each has its own flag, so a
            // cancelled count does not cancel the pass after it.
            RebuildWaitDialog wait;
            rebuild.CountFiles(wait);
        }
        RebuildWaitDialog wait;
        rebuild.Rebuild(wait);
    } catch (const std::exception& e) {
        sitebase::Log(std::string("korvia --> the index rebuild failed: ") + e.what(), sitebase::DB);
    }
    // Reached after a caught exception too; the updater that uses the id is gone by then.
    DK_Release_Application(&application);
}

}  // namespace korvia::viewer::app
