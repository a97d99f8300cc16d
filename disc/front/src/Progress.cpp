/*
 * Shows progress windows and yes/no questions for code that may run on another thread. Dispatch
 * filters a command and hands it through RunOnGuiThread to Apply, which creates a window or routes
 * the command to those with the same window id. A window deletes itself when closed, so the
 * handler holds QPointers and drops the dead ones as later commands come in.
 */
#include "Progress.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace korvia::disc {

void RunOnGuiThread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call from the GUI thread to itself would deadlock, so there the work runs
    // directly. From another thread the call returns after work has ended, which lets callers
    // capture locals by reference; the GUI thread must be running its event loop.
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}

CCDProgressDlg::CCDProgressDlg() {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setAttribute(Qt::WA_DeleteOnClose);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setMinimumHeight(2 * fontMetrics().height());
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    // A range of 0 to 0 makes Qt show a busy bar until Configure sets the limits.
    bar_->setRange(0, 0);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message_);
    layout->addWidget(bar_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok_);
    row->addStretch();
    layout->addLayout(row);
    resize(360, sizeHint().height());
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(this, &QDialog::finished, this, &QWidget::close);
}

void CCDProgressDlg::Configure(const PROGRESSBARINFO& create) {
    if (!create.strWindowId.empty()) windowId_ = create.strWindowId;
    if (!create.strMessage.empty()) text_ = create.strMessage;
    if (!create.strTitle.empty()) caption_ = create.strTitle;
    // In a create record nPosition is the step that ApplyUpdate adds to each later position, not a
    // starting point; the bar starts at nLower.
    step_ = create.nPosition;
    message_->setText(QString::fromStdString(text_));
    setWindowTitle(QString::fromStdString(caption_));
    bar_->setRange(create.nLower, create.nUpper);
    bar_->setValue(create.nLower);
}

void CCDProgressDlg::ApplyUpdate(const PROGRESSBARINFO& u) {
    if (!u.strMessage.empty()) text_ = u.strMessage;
    if (!u.strTitle.empty()) {
        caption_ = u.strTitle;
        setWindowTitle(QString::fromStdString(caption_));
    }
    message_->setText(QString::fromStdString(text_));
    // Equal limits mean the range is left alone. With 0 to 100 and step 10, position 40 shows 50
    // and 95 is capped at 100; a position outside the range leaves the bar's value as it was.
    if (u.nLower != u.nUpper) bar_->setRange(u.nLower, u.nUpper);
    if (u.nPosition >= bar_->minimum() && u.nPosition <= bar_->maximum())
        bar_->setValue(std::min(bar_->maximum(), u.nPosition + step_));
    update();
}

void CCDProgressDlg::RequestClose() {
    if (isVisible()) {
        ok_->setEnabled(true);
    } else {
        // A hidden window has no OK the user could press, so it is deleted here.
        deleteLater();
    }
}

void CCDProgressDlg::reject() {
    // Escape and the close command end the window only once the export is done.
    if (ok_->isEnabled()) QDialog::reject();
}

void CCDProgressDlg::closeEvent(QCloseEvent* event) {
    if (ok_->isEnabled() || !isVisible()) event->accept();
    else event->ignore();
}

CProgressBarHandler& CProgressBarHandler::Instance() {
    static CProgressBarHandler handler;
    return handler;
}

void CProgressBarHandler::Dispatch(PROGRESSBARINFO* info) {
    if (!info) return;
    const std::string& c = info->strCommand;
    if (c == kProgressAsk) {
        // 0 stands for No, so a question nobody can answer is declined.
        info->nPosition = 0;
        if (!messages_ || !QCoreApplication::instance()) return;
        bool yes = false;
        RunOnGuiThread([&] { yes = messages_->Ask(info->strMessage, false); });
        info->nPosition = yes ? 1 : 0;
        return;
    }
    if (c != kProgressCreate && c != kProgressShow && c != kProgressUpdate && c != kProgressHide && c != kProgressDestroy)
        return;
    // Widgets can't exist without a Qt application, so window commands are dropped then.
    if (!QCoreApplication::instance()) return;
    PROGRESSBARINFO copy = *info;
    RunOnGuiThread([this, copy] { Apply(copy); });
}

std::vector<CCDProgressDlg*> CProgressBarHandler::Windows() const {
    std::vector<CCDProgressDlg*> out;
    for (const auto& w : windows_)
        if (w) out.push_back(w.data());
    return out;
}

void CProgressBarHandler::Apply(const PROGRESSBARINFO& info) {
    const std::string& c = info.strCommand;
    if (c == kProgressCreate) {
        auto* dlg = new CCDProgressDlg;
        dlg->Configure(info);
        dlg->show();
        windows_.emplace_back(dlg);
        return;
    }
    for (auto it = windows_.begin(); it != windows_.end();) {
        CCDProgressDlg* dlg = it->data();
        // The loop goes on after a match, so windows sharing an id all get the command.
        if (!dlg || dlg->WindowId() != info.strWindowId) {
            it = dlg ? it + 1 : windows_.erase(it);
            continue;
        }
        if (c == kProgressShow) dlg->show();
        else if (c == kProgressHide) dlg->hide();
        else if (c == kProgressUpdate) dlg->ApplyUpdate(info);
        if (c == kProgressDestroy) {
            dlg->RequestClose();
            // The window may stay on screen until OK, but later commands with its id no longer
            // reach it.
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace korvia::disc
