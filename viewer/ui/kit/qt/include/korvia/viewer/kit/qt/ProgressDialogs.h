// The viewer's progress and waiting dialogs: a message with one bar and Cancel (the base of the
// progress dialogs elsewhere), two messages with two bars, a progress window with its
// percentage in the caption and its own event pump, the four-answer prompt, the waiting dialog
// of printing, and a modal waiting box that another thread ends.
// User-interface thread only, except WaitingSlot::Finish.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <mutex>

#include "korvia/viewer/kit/MapThread.h"
#include "korvia/viewer/kit/Progress.h"
#include "korvia/viewer/kit/qt/SmartTextDialog.h"

namespace korvia::viewer::kit::qt {

// A message, one bar and Cancel (template 135); created hidden.
class BasicProgressDialog : public CSmartTextDialog {
public:
    enum : int { kTemplate = 135, kBar = 1048, kMessage = 1298, kCancel = 1514 };
    explicit BasicProgressDialog(QWidget* parent);
    // Fits the message and moves the bar by the change in its height.
    void SetMessage(const QString& text);
    QString Message() const { return message_; }
    QProgressBar* Bar() const { return bar_; }
    QLabel* MessageStatic() const { return static_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    QProgressBar* bar_;
    QLabel* static_;
    QPushButton* cancel_;
    QString message_;
};

// Modeless; Cancel only hides it, the owning operation decides what that means.
class CProgressDlg : public BasicProgressDialog {
public:
    explicit CProgressDlg(QWidget* parent, bool create = true);
};

// Two messages and two bars (template 788).
class CProgressTwoBarsDlg : public CSmartTextDialog {
public:
    enum : int { kTemplate = 788, kUpperStatic = 1687, kUpperBar = 1686, kLowerStatic = 1299, kLowerBar = 1049, kCancel = 2 };
    explicit CProgressTwoBarsDlg(QWidget* parent);
    void SetUpperMessage(const QString& text);
    void SetMessage(const QString& text);
    void SetUpperRange(int lower, int upper);
    void SetLowerRange(int lower, int upper);
    void SetUpperStep(int step) { upperStep_ = step; }
    void SetLowerStep(int step) { lowerStep_ = step; }
    void SetUpperPos(int pos) { upper_->setValue(pos); }
    void SetLowerPos(int pos) { lower_->setValue(pos); }
    void StepUpper();
    void StepLower();
    QProgressBar* UpperBar() const { return upper_; }
    QProgressBar* LowerBar() const { return lower_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QProgressBar *upper_, *lower_;
    int upperStep_ = 1, lowerStep_ = 1, upperCounter_ = 0;
    bool centred_ = false;
};

// A progress window built without a template: a text line, a bar and Cancel; the percentage in
// its caption; shown by the first SetPos or StepIt.
class CProgressWnd : public QWidget {
public:
    CProgressWnd();
    ~CProgressWnd() override;
    bool Create(QWidget* parent, const QString& title, bool smooth);
    void ArrangeControls(int lines, int width = 390);
    void SetRange(int lower, int upper, int step = 1);
    int SetPos(int pos);
    int StepIt();
    void SetText(const QString& text);
    void Show();
    void Hide();
    void ResetDisplay();
    // Handles the waiting events unless cancelled; Escape cancels when asked.
    void PumpMessages(bool cancelOnEscape = true);
    bool IsCancelled() const { return cancelled_; }
    void Cancel();
    // The caption's title, before its percentage.
    void SetTitle(const QString& title);
    const ProgressCounter& Counter() const { return counter_; }
    QProgressBar* Bar() const { return bar_; }
    QLabel* Text() const { return text_; }
    QPushButton* CancelButton() const { return cancel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool created_ = false;
    bool cancelled_ = false;
    bool escapeCancels_ = false;
    int lines_ = 2;
    ProgressCounter counter_;
    QLabel* text_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// A question with Yes, No, No to all and Cancel (template 791); exec() gives the answer's id.
class CPromptDialog : public CSmartTextDialog {
public:
    enum : int { kTemplate = 791, kQuestion = 1705, kYes = 6, kNo = 7, kNoToAll = 1704, kCancel = 1726 };
    CPromptDialog(const QString& question, QWidget* parent);
    void reject() override;  // Escape and the window's close: Cancel

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString question_;
};

// A message with its percentage and an optional bar (template 432), for printing.
class CWaitingDialog : public CSmartTextDialog {
public:
    enum : int { kTemplate = 432, kBar = 1569, kMessage = 1572 };
    explicit CWaitingDialog(QWidget* parent);
    void SetMessage(const QString& text);
    void SetPercent(double percent);
    void HideProgress(bool hide);
    QString ShownText() const { return shown_; }
    QProgressBar* Bar() const { return bar_; }
    // Read by the owner; the dialog never sets it.
    bool abort = false;

private:
    void FitMessage();
    QProgressBar* bar_;
    QString base_, shown_;
    bool progressVisible_ = true;
};

class GenericWaitingDialog;

// The caller's hold on a running waiting box: another thread ends it through Finish, which only
// reaches a box between its start and the end of its modal run.
class WaitingSlot {
public:
    // False when no box is running.
    bool Finish(bool ok);
    bool IsSet() const;

private:
    friend class GenericWaitingDialog;
    void Set(GenericWaitingDialog* dialog);
    mutable std::mutex lock_;
    GenericWaitingDialog* dialog_ = nullptr;
};

// A modal box that asks the user to wait (template 833); ended by WaitingSlot::Finish.
class GenericWaitingDialog : public CSmartTextDialog {
public:
    enum : int { kTemplate = 833, kMessageControl = 1757 };  // the control, not a text id
    GenericWaitingDialog(const QString& text, WaitingSlot* slot, QWidget* parent);
    ~GenericWaitingDialog() override;
    int exec() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    WaitingSlot* slot_;
};

// The progress dialog of a MapThread job: the worker's posts reach it queued.
class MapThreadProgressDialog : public BasicProgressDialog, public MapThreadDialog {
public:
    // The title is the caption; the parent is the main window when none is given.
    explicit MapThreadProgressDialog(const QString& title, QWidget* parent = nullptr);
    void SetJob(MapThread* job) { job_ = job; }

    void PostShowHide(bool show) override;
    void PostProgress(std::unique_ptr<ProgressItem> item) override;
    void CentreOnParent() override;
    void HideNow() override { hide(); }
    void PumpOnce() override;

private:
    MapThread* job_ = nullptr;
};

}  // namespace korvia::viewer::kit::qt
