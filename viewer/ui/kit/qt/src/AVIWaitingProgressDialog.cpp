/*
 * Runs a modal wait around a worker that the dialog itself starts. The first show event calls the
 * start callback, messages then arrive through OnMessage and change the progress and details
 * texts, and a timer advances the painted animation while it is visible. Closing takes two stages:
 * the first close event is refused and puts up the closing texts, and a short timer then ends the
 * dialog through done(). The flags closing_ and closed_ keep these stages apart.
 */
#include "korvia/viewer/kit/qt/AVIWaitingProgressDialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::kit::qt {

namespace {

constexpr unsigned kTextClosing = 511, kTextClosed = 512;
constexpr int kFrames = 12;

// Uses the built-in English text when the lookup gives an empty string.
QString WaitingText(unsigned id, const char* fallback) {
    const std::string text = ViewerText(id);
    return QString::fromStdString(text.empty() ? fallback : text);
}

// The format is copied as plain data, so no conversion in it is interpreted; only the first "%d"
// is then replaced. "Image %d of 10" with 3 gives "Image 3 of 10", and a format without "%d" is
// shown as it is. Formats longer than 511 bytes are cut.
QString Formatted(const char* format, long value) {
    char text[512];
    std::snprintf(text, sizeof text, "%s", format);
    QString shown = QString::fromUtf8(text);
    const int at = shown.indexOf("%d");
    if (at >= 0) shown.replace(at, 2, QString::number(value));
    return shown;
}

QPlainTextEdit* ReadOnlyLine() {
    auto* line = new QPlainTextEdit;
    line->setReadOnly(true);
    line->setFrameShape(QFrame::NoFrame);
    line->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    line->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    line->setFocusPolicy(Qt::NoFocus);
    return line;
}

}  // namespace

WaitingAnimation::WaitingAnimation(int clip, QWidget* parent) : QWidget(parent), clip_(clip), timer_(new QTimer(this)) {
    timer_->setInterval(100);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        frame_ = (frame_ + 1) % kFrames;
        update();
    });
}

void WaitingAnimation::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_->start();
}

// The frame number is kept, so the next show resumes where the clip stopped.
void WaitingAnimation::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

void WaitingAnimation::paintEvent(QPaintEvent*) {
    // The search clip: a glass sweeping over a row of pages, one step per frame.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().window());
    const int pages = 5;
    const double step = width() / double(pages + 1);
    const int h = std::max(8, height() / 2);
    for (int i = 0; i < pages; ++i) {
        QRectF page(step * (i + 0.6), (height() - h) / 2.0, step * 0.7, h);
        p.setPen(palette().color(QPalette::WindowText));
        p.setBrush(palette().base());
        p.drawRect(page);
    }
    // An even clip sweeps left to right, an odd one right to left. Dividing by kFrames - 1 makes
    // the last frame reach the far end: at width 120 step is 20, so x runs from 10 to 110.
    const double along = (clip_ % 2 == 0 ? frame_ : kFrames - 1 - frame_) / double(kFrames - 1);
    const double x = step * 0.5 + along * (width() - step);
    const double r = std::min(height() / 3.0, step * 0.5);
    QPen lens(palette().color(QPalette::Highlight), 3);
    p.setPen(lens);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(x, height() / 2.0), r, r);
    p.drawLine(QPointF(x + r * 0.7, height() / 2.0 + r * 0.7), QPointF(x + r * 1.4, height() / 2.0 + r * 1.4));
}

AVIWaitingProgressDialog::AVIWaitingProgressDialog(const QString& title, int animation, std::function<void()> start,
                                                   QWidget* parent)
    : CSmartTextDialog(kTemplate, parent, 220, 96), start_(std::move(start)) {
    // no close box: only the owner ends the wait
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(title);
    setModal(true);
    animation_ = new WaitingAnimation(animation);
    Place(kAnimation, animation_, 7, 7, 206, 30);
    Place(kProgressLabel, new QLabel("Progress:"), 7, 44, 45, 10);
    progress_ = ReadOnlyLine();
    Place(kProgress, progress_, 55, 44, 158, 12);
    Place(kDetailsLabel, new QLabel("Details:"), 7, 62, 45, 10);
    details_ = ReadOnlyLine();
    Place(kDetails, details_, 55, 62, 158, 12);
}

void AVIWaitingProgressDialog::showEvent(QShowEvent* event) {
    CSmartTextDialog::showEvent(event);
    // The callback is taken out of start_ and start_ is cleared before the call, so a later or
    // nested show cannot start the work twice. An empty callback is skipped.
    if (auto begin = std::move(start_)) {
        start_ = nullptr;
        begin();
    }
}

// For kSetText, value selects the line; for the two number messages it is the number to insert.
// Unknown messages still return 1 if text is not null.
int AVIWaitingProgressDialog::OnMessage(unsigned message, const char* text, long value) {
    if (!text) return 0;
    switch (message) {
    case kSetText:
        if (value == 1) SetProgressText(QString::fromUtf8(text));
        else if (value == 2) SetDetailsText(QString::fromUtf8(text));
        break;
    case kProgressNumber: progress_->setPlainText(Formatted(text, value)); break;
    case kDetailsNumber: SetDetailsText(Formatted(text, value)); break;
    default: break;
    }
    return 1;
}

// The details row stands below this text, so it moves by the same height change that FitText
// reports.
void AVIWaitingProgressDialog::SetProgressText(const QString& text) {
    int change = 0;
    if (!FitText(kProgress, text, true, true, change) || change == 0) return;
    MoveDown(kDetailsLabel, change);
    MoveDown(kDetails, change);
}

// Nothing is placed below the details, so the height change is not needed.
void AVIWaitingProgressDialog::SetDetailsText(const QString& text) {
    int change = 0;
    FitText(kDetails, text, true, true, change);
}

void AVIWaitingProgressDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();  // the wait cannot be cancelled
        return;
    }
    CSmartTextDialog::keyPressEvent(event);
}

void AVIWaitingProgressDialog::closeEvent(QCloseEvent* event) {
    if (closed_) {
        CSmartTextDialog::closeEvent(event);
        return;
    }
    event->ignore();
    if (closing_) return;
    closing_ = true;
    progress_->setPlainText(WaitingText(kTextClosing, "Closing ..."));
    details_->setPlainText(WaitingText(kTextClosed, "Closed."));
    repaint();
    // the closing texts stay a moment before the box goes
    QTimer::singleShot(200, this, [this] {
        // Set before done(), so that a close event from here on goes to the base class instead of
        // being refused. done() is used because reject() is overridden to do nothing.
        closed_ = true;
        done(QDialog::Accepted);
    });
}

}  // namespace korvia::viewer::kit::qt
