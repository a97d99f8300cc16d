// The small modeless window of one study being brought online (its name, modality, date and
// description, a turning mark while it is retrieved and a done mark once it is opened, and a
// button that hides it), and the retrieval manager's windows built from it.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <map>
#include <memory>

#include "korvia/viewer/kit/qt/ProgressDialogs.h"
#include "korvia/viewer/view/window/OfflineRetrieval.h"

class QTimer;

namespace korvia::viewer::view::window::qt {

// An owner-drawn button: the animation or the done icon in the middle of its left half, the text
// centred between the graphic's middle and the right edge.
class CAnimatedButton : public QPushButton {
public:
    explicit CAnimatedButton(const QString& text, QWidget* parent = nullptr);
    bool StartAnimation();
    void ShowDone();
    bool IsDone() const { return done_; }
    QRect GraphicRect() const { return graphic_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CenterGraphic();
    QTimer* timer_;
    int frame_ = 0;
    bool done_ = false;
    QRect graphic_;
};

class OfflineStatusDialog : public QDialog {
public:
    enum : int { kTemplate = 831, kPatientName = 1751, kModality = 1752, kStudyDate = 1753, kDescription = 1754,
                 kHide = 1382 };
    OfflineStatusDialog(const StudyRootTags& record, QWidget* parent);
    ~OfflineStatusDialog() override;
    WindowHandle Handle() const { return handle_; }
    const std::string& StudyUID() const { return studyUID_; }
    CAnimatedButton& Button() { return *button_; }
    // In the lower right corner of the parent's client area.
    void Place();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override { hide(); }

private:
    WindowHandle handle_;
    std::string studyUID_;
    CAnimatedButton* button_;
};

// The manager's windows on screen: status windows parented by the main frame, the Yes/No
// question and the waiting box over the study manager.
class QtRetrievalWindows : public RetrievalWindows {
public:
    // `locked`: the main frame's screen lock is showing (done windows then stay hidden).
    QtRetrievalWindows(std::function<QWidget*()> frame, std::function<QWidget*()> waitingParent,
                       std::function<bool()> locked);
    ~QtRetrievalWindows() override;
    bool AskYesNo(const std::string& text) override;
    WindowHandle CreateStatusWindow(const StudyRootTags& record) override;
    void ShowStatusWindow(WindowHandle window, bool show) override;
    bool IsStatusWindowVisible(WindowHandle window) override;
    void StatusDone(WindowHandle window) override;
    void DestroyStatusWindow(WindowHandle window) override;
    bool RunWaitingDialog(const std::string& text, std::atomic<WindowHandle>& window) override;
    void EndWaiting() override { slot_.Finish(true); }
    OfflineStatusDialog* Find(WindowHandle window) const;

private:
    std::function<QWidget*()> frame_, waitingParent_;
    std::function<bool()> locked_;
    std::map<WindowHandle, QPointer<OfflineStatusDialog>> dialogs_;  // the frame may have deleted them
    kit::qt::WaitingSlot slot_;
};

}  // namespace korvia::viewer::view::window::qt
