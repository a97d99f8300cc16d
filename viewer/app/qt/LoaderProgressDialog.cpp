/*
 * Shows how far an image load has got and passes the user's wish to stop on to the loader. The
 * loader reports back through Progress, ShowCancelling and Pump: modeless, these act on the window
 * directly; under DoModal the first two queue their work to the window's thread and Pump does
 * nothing. Cancelling does not end the window by itself, it only asks the loader; under DoModal
 * the worker posts the end of the window once Load has returned.
 */
#include "LoaderProgressDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>

#include <sys/resource.h>
#include <unistd.h>
#include <thread>

#include "korvia/sitebase/Log.h"
#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::app {

namespace {
QString LoaderText(unsigned id, const char* fallback) {
    const std::string text = ViewerText(id);
    return QString::fromStdString(text.empty() ? fallback : text);
}
}  // namespace

CLoaderProgressDialog::CLoaderProgressDialog(analysis::ImageLoader* loader, QWidget* parent, const QString& title)
    : BasicProgressDialog(parent) {
    setWindowTitle(title.isEmpty() ? LoaderText(analysis::kTextLoadingTitle, "Loading Images") : title);
    // while the loader pumps events only this window takes input: no other command runs half-way
    setWindowModality(Qt::ApplicationModal);
    QObject::connect(CancelButton(), &QPushButton::clicked, this, [this] { Cancel(); });
    SetLoader(loader);
}

// A null loader only detaches: the bar and text keep their last state, and DoModal then returns
// Rejected at once.
void CLoaderProgressDialog::SetLoader(analysis::ImageLoader* loader) {
    loader_ = loader;
    if (!loader_) return;
    loader_->SetProgressDialog(this);
    Bar()->setRange(0, loader_->TotalImages());
    ShowProgress(0, loader_->TotalImages());
}

void CLoaderProgressDialog::ShowProgress(int loaded, int total) {
    QString text = LoaderText(analysis::kTextLoadingProgress, "Loading image %d of %d ...");
    // The number shown is the image in progress: 0 loaded of 12 reads 1 of 12, and 12 loaded is
    // held at 12. Once the first placeholder has become digits, the same search finds the second.
    if (int at = text.indexOf("%d"); at >= 0) text.replace(at, 2, QString::number(std::min(loaded + 1, total)));
    if (int at = text.indexOf("%d"); at >= 0) text.replace(at, 2, QString::number(total));
    SetMessage(text);
    Bar()->setValue(loaded);
}

void CLoaderProgressDialog::Pump() {
    if (!modal_) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);  // the modal window has its own loop
}

void CLoaderProgressDialog::Progress(int loaded, int total) {
    if (!modal_) return ShowProgress(loaded, total);
    // The queued call may run after the window has gone, hence the guarded pointer.
    QPointer<CLoaderProgressDialog> self(this);
    QMetaObject::invokeMethod(this, [self, loaded, total] {
        if (self) self->ShowProgress(loaded, total);
    }, Qt::QueuedConnection);
}

void CLoaderProgressDialog::ShowCancelling() {
    const QString text = LoaderText(analysis::kTextCancelling, "Cancelling ... please wait.");
    if (!modal_) return SetMessage(text);
    QPointer<CLoaderProgressDialog> self(this);
    QMetaObject::invokeMethod(this, [self, text] {
        if (self) self->SetMessage(text);
    }, Qt::QueuedConnection);
}

int CLoaderProgressDialog::DoModal() {
    if (!loader_) return QDialog::Rejected;
    modal_ = true;
    finished_ = false;
    failure_ = nullptr;
    // Captured by reference in the queued start below, which runs inside exec(), while this stack
    // frame still exists.
    std::thread worker;
    QPointer<CLoaderProgressDialog> self(this);
    // the thread starts once the window is up; it ends the window when the load has ended
    QMetaObject::invokeMethod(this, [this, self, &worker] {
        if (!self) return;
        try {
            worker = std::thread([this, self] {
                // the lowest share of the processor that still runs on a busy machine
                setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
                bool loaded = false;
                try {
                    loaded = loader_->Load();
                } catch (...) {
                    // the window must end all the same: it is shown to the caller once it has gone
                    failure_ = std::current_exception();
                }
                // done() works on the window, so the worker leaves it to the window's own thread.
                QMetaObject::invokeMethod(self, [self, loaded] {
                    if (!self) return;
                    self->finished_ = true;
                    self->done(loaded ? QDialog::Accepted : QDialog::Rejected);
                }, Qt::QueuedConnection);
            });
        } catch (const std::system_error& e) {
            sitebase::Log(std::string("CLoaderProgressDialog::OnInitDialog --> no loader thread: ") + e.what(), sitebase::MISC);
            finished_ = true;
            // Neither Accepted (1) nor Rejected (0), so the caller can tell that no load was
            // started.
            done(3);
        }
    }, Qt::QueuedConnection);
    const int result = exec();
    // The end is posted before the worker has returned. Joining makes failure_ final, and only
    // then may modal_, which the worker's reports read, be reset.
    if (worker.joinable()) worker.join();
    modal_ = false;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return result;
}

void CLoaderProgressDialog::Cancel() {
    if (loader_) loader_->Cancel();
}

void CLoaderProgressDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) Cancel();
    else BasicProgressDialog::keyPressEvent(event);
}

void CLoaderProgressDialog::closeEvent(QCloseEvent* event) {
    // the window stays until the loader has stopped
    Cancel();
    // A modeless window ignores each close event; a modal one accepts it only once finished_ is
    // set.
    if (!finished_ || !modal_) event->ignore();
}

}  // namespace korvia::viewer::app
