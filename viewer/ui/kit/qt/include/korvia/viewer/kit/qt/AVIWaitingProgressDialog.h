// The modal box that plays a short animation while another module's worker runs, with a progress
// line and a details line that the worker's messages set. The user cannot cancel it: Escape is
// swallowed and it has no close box; its owner closes it when the work has ended, and closing
// shows "Closing ..." / "Closed." for a moment first.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>
#include <functional>

#include "korvia/viewer/kit/qt/SmartTextDialog.h"

class QTimer;

namespace korvia::viewer::kit::qt {

// The animation control: a painted clip of a resource id, played in a loop while shown.
class WaitingAnimation : public QWidget {
public:
    WaitingAnimation(int clip, QWidget* parent = nullptr);
    int Frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int clip_;
    int frame_ = 0;
    QTimer* timer_;
};

class AVIWaitingProgressDialog : public CSmartTextDialog {
public:
    enum : int { kTemplate = 812, kAnimation = 1727, kProgress = 1731, kDetails = 1730, kProgressLabel = 1738,
                 kDetailsLabel = 1737 };
    enum : unsigned { kSetText = 0x413, kProgressNumber = 0x414, kDetailsNumber = 0x415 };
    // `start` runs once the window exists (the owner's worker begins there).
    AVIWaitingProgressDialog(const QString& title, int animation, std::function<void()> start, QWidget* parent);

    // The worker's messages (handled on this thread): 0x413 with line 1 (progress) or 2
    // (details), 0x414 and 0x415 with a format of one %d and its number. 0 for a null text.
    int OnMessage(unsigned message, const char* text, long value);
    void SetProgressText(const QString& text);
    QString ProgressText() const { return progress_->toPlainText(); }
    QString DetailsText() const { return details_->toPlainText(); }
    WaitingAnimation* Animation() const { return animation_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}  // Escape and the close button leave the box up until its work ends

private:
    void SetDetailsText(const QString& text);
    WaitingAnimation* animation_;
    QPlainTextEdit *progress_, *details_;
    std::function<void()> start_;
    bool closing_ = false, closed_ = false;
};

}  // namespace korvia::viewer::kit::qt
