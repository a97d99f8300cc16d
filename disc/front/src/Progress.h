// The progress windows of a disc export. Commands arrive through the plain progress callback from
// the export manager's thread; the windows live on the Qt GUI thread, so each command is carried
// there and the sender waits until it has been applied.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>
#include <vector>

#include "FrontRecords.h"
#include "korvia/disc/DiscContract.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace korvia::disc {

class CCDProgressDlg : public QDialog {
public:
    CCDProgressDlg();
    void Configure(const PROGRESSBARINFO& create);
    void ApplyUpdate(const PROGRESSBARINFO& update);
    // Close requested: a shown window waits for the user's OK, a hidden one goes at once.
    void RequestClose();
    const std::string& WindowId() const { return windowId_; }
    QProgressBar* Bar() const { return bar_; }
    QLabel* MessageLabel() const { return message_; }
    QPushButton* OkButton() const { return ok_; }

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* message_;
    QProgressBar* bar_;
    QPushButton* ok_;
    std::string windowId_;
    std::string text_;
    std::string caption_;
    int step_ = 0;
};

class CProgressBarHandler {
public:
    static CProgressBarHandler& Instance();
    // Runs one command on the GUI thread; a null record or an unknown command does nothing. A
    // question is answered in the record's nPosition (1 for Yes).
    void Dispatch(PROGRESSBARINFO* info);
    // Who answers questions; the facade's message boxes.
    void SetMessages(IFrontMessages* messages) { messages_ = messages; }
    // The open windows the handler still routes to (GUI thread only).
    std::vector<CCDProgressDlg*> Windows() const;

private:
    void Apply(const PROGRESSBARINFO& info);
    std::vector<QPointer<CCDProgressDlg>> windows_;
    IFrontMessages* messages_ = nullptr;
};

// Runs `work` on the GUI thread and waits for it; at once when already there or when no Qt
// application exists.
void RunOnGuiThread(const std::function<void()>& work);

}  // namespace korvia::disc
