/*
 * Holds the progress, prompt and waiting dialogs of the viewer. Those with fixed layouts place
 * their controls in the constructor and later shift the lower ones when a message needs more or
 * less height. CProgressWnd computes its own layout and needs Create before positions and texts
 * take effect; its owner calls PumpMessages to keep it responsive during work on the same thread.
 * For work on another thread, WaitingSlot and MapThreadProgressDialog post their calls to the
 * dialog's event queue, so that widgets are touched in the user interface's thread.
 */
#include "korvia/viewer/kit/qt/ProgressDialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMetaObject>
#include <QScreen>
#include <QThread>

namespace korvia::viewer::kit::qt {

namespace {
// A hidden or missing window does not count: the widget is then centred on its screen. Without a
// screen either, the area stays invalid and the widget is not moved.
void CentreOver(QWidget& w, QWidget* over) {
    QRect area;
    if (over && over->isVisible()) area = over->frameGeometry();
    else if (QScreen* s = w.screen()) area = s->availableGeometry();
    if (area.isValid()) w.move(area.center() - QPoint(w.width() / 2, w.height() / 2));
}
}  // namespace

// ---- BasicProgressDialog

BasicProgressDialog::BasicProgressDialog(QWidget* parent) : CSmartTextDialog(kTemplate, parent, 260, 58) {
    setWindowTitle("Storing Images");
    bar_ = new QProgressBar;
    bar_->setTextVisible(false);
    Place(kBar, bar_, 10, 33, 240, 16);
    static_ = new QLabel("Writing the images to the database...");
    Place(kMessage, static_, 10, 11, 181, 12);
    cancel_ = new QPushButton("Cancel");
    Place(kCancel, cancel_, 199, 9, 50, 14);
}

void BasicProgressDialog::SetMessage(const QString& text) {
    message_ = text;
    // Read before the fit, so the change in height is added to the place the bar had under the old
    // text.
    const QPoint barAt = bar_->pos();
    int change = 0;
    if (FitText(kMessage, text, true, false, change)) bar_->move(barAt.x(), barAt.y() + change);
}

CProgressDlg::CProgressDlg(QWidget* parent, bool create) : BasicProgressDialog(parent) {
    setModal(false);
    // Cancel only hides the dialog here; whoever runs the work has to watch for that.
    QObject::connect(CancelButton(), &QPushButton::clicked, this, [this] { hide(); });
    if (create) ensurePolished();
}

// ---- CProgressTwoBarsDlg

CProgressTwoBarsDlg::CProgressTwoBarsDlg(QWidget* parent) : CSmartTextDialog(kTemplate, parent, 256, 119) {
    setWindowTitle("Fused Series");
    Place(kUpperStatic, new QLabel, 8, 9, 240, 12);
    upper_ = new QProgressBar;
    upper_->setTextVisible(false);
    Place(kUpperBar, upper_, 8, 27, 240, 16);
    Place(kLowerStatic, new QLabel, 8, 55, 240, 12);
    lower_ = new QProgressBar;
    lower_->setTextVisible(false);
    Place(kLowerBar, lower_, 8, 73, 240, 16);
    auto* cancel = new QPushButton("Cancel");
    Place(kCancel, cancel, 198, 98, 50, 14);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// A higher text pushes everything below it down, including the lower text and its bar; SetMessage
// moves only what lies under the lower text. Both lists must be extended when a control is added
// below.
void CProgressTwoBarsDlg::SetUpperMessage(const QString& text) {
    int change = 0;
    if (!FitText(kUpperStatic, text, true, false, change)) return;
    for (int id : {int(kUpperBar), int(kLowerStatic), int(kLowerBar), int(kCancel)}) MoveDown(id, change);
}

void CProgressTwoBarsDlg::SetMessage(const QString& text) {
    int change = 0;
    if (!FitText(kLowerStatic, text, true, false, change)) return;
    for (int id : {int(kLowerBar), int(kCancel)}) MoveDown(id, change);
}

void CProgressTwoBarsDlg::SetUpperRange(int lower, int upper) {
    // a 16-bit range, as the bars of this dialog take it
    upper_->setRange(static_cast<std::int16_t>(lower), static_cast<std::int16_t>(upper));
}

void CProgressTwoBarsDlg::SetLowerRange(int lower, int upper) {
    lower_->setRange(static_cast<std::int16_t>(lower), static_cast<std::int16_t>(upper));
}

void CProgressTwoBarsDlg::StepUpper() {
    ++upperCounter_;
    // The sum is cut at the maximum because QProgressBar ignores values outside its range: at 98
    // of 100, a step of 5 would otherwise leave the bar at 98.
    upper_->setValue(std::min(upper_->maximum(), upper_->value() + upperStep_));
}

void CProgressTwoBarsDlg::StepLower() {
    upper_->setValue(upperCounter_);
    lower_->setValue(std::min(lower_->maximum(), lower_->value() + lowerStep_));
}

void CProgressTwoBarsDlg::showEvent(QShowEvent* event) {
    CSmartTextDialog::showEvent(event);
    // Only the first show centres the dialog, so a position the user has chosen survives hiding
    // and showing again.
    if (!centred_ && GetMainFrame()) CentreOver(*this, GetMainFrame());
    centred_ = true;
}

// ---- CProgressWnd

CProgressWnd::CProgressWnd() : counter_("Progress") {}

CProgressWnd::~CProgressWnd() = default;

// Builds the controls on the first call; a further call returns true and ignores its arguments.
// The window is not shown here but by Show, which SetPos and StepIt call.
bool CProgressWnd::Create(QWidget* parent, const QString& title, bool smooth) {
    if (created_) return true;
    QWidget* owner = parent ? parent : GetMainFrame();
    setParent(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setCursor(Qt::BusyCursor);
    counter_.SetTitle(title.toStdString());
    setWindowTitle(title);
    resize(390, 130);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(false);
    // A placeholder size, as for the bar and the button: ArrangeControls sets the real ones below.
    text_->setGeometry(0, 0, 10, 10);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    Q_UNUSED(smooth);  // the style draws every bar smooth
    bar_->setRange(counter_.Lower(), counter_.Upper());
    bar_->setGeometry(0, 0, 10, 10);
    cancel_ = new QPushButton(" Cancel ", this);
    cancel_->setGeometry(0, 0, 10, 10);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
    // Set before ArrangeControls, which does nothing but store the line count while the flag is
    // false. Centring follows because arranging changes the size.
    created_ = true;
    ArrangeControls(lines_, 390);
    CentreOver(*this, owner);
    return true;
}

// Lays out the text on top, with the bar and the button in one row below. For a width of 390, two
// lines of 15 and a label height of 15, the text is 370 wide and 30 high, the button is 15 + 6 =
// 21 high, and the window becomes 30 + 21 + 30 = 81 high.
void CProgressWnd::ArrangeControls(int lines, int width) {
    lines_ = lines;
    if (!created_) return;
    const int margin = 10;
    const QFontMetrics fm(text_->font());
    const int textHeight = fm.height() * std::max(1, lines);
    QRect textRect(margin, margin, width - 2 * margin, textHeight);
    const int edgeX = 2, edgeY = 2;
    const QSize label = QFontMetrics(cancel_->font()).size(Qt::TextSingleLine, cancel_->text() + "  ");
    const int cancelWidth = label.width() + 4 * edgeX, cancelHeight = label.height() + 3 * edgeY;
    // QRect::right() and bottom() name the last pixel inside, so one is added to reach the outer
    // edge.
    const QRect cancelRect(textRect.right() + 1 - cancelWidth, textRect.bottom() + 1 + margin, cancelWidth, cancelHeight);
    // The bar ends one margin left of the button and is two pixels lower at the top and higher at
    // the bottom than it.
    const QRect barRect(QPoint(textRect.left(), cancelRect.top() + edgeY),
                        QPoint(cancelRect.left() - margin - 1, cancelRect.bottom() - edgeY));
    resize(textRect.width() + 2 * margin, textRect.height() + cancelHeight + 3 * margin);
    bar_->setGeometry(barRect);
    cancel_->setGeometry(cancelRect);
    text_->setGeometry(textRect);
}

void CProgressWnd::SetRange(int lower, int upper, int step) {
    if (!created_) return;
    counter_.SetRange(lower, upper, step);
    bar_->setRange(lower, upper);
}

// Returns the position before the call, or the counter's last one when the window is not created.
// The title changes only when the counter hands back a new caption.
int CProgressWnd::SetPos(int pos) {
    if (!created_) return counter_.LastPos();
    Show();
    if (std::optional<std::string> caption = counter_.SetPos(pos)) setWindowTitle(QString::fromStdString(*caption));
    // A QProgressBar that has not been given a value yet reports one below its minimum; the lower
    // limit is returned in its place.
    const int previous = bar_->value() < bar_->minimum() ? counter_.Lower() : bar_->value();
    bar_->setValue(std::clamp(pos, bar_->minimum(), bar_->maximum()));
    return previous;
}

int CProgressWnd::StepIt() {
    Show();
    return SetPos(counter_.NextStep());
}

void CProgressWnd::SetText(const QString& text) {
    // Longer text is cut to 511 characters.
    if (created_) text_->setText(text.left(511));
}

void CProgressWnd::SetTitle(const QString& title) {
    counter_.SetTitle(title.toStdString());
    setWindowTitle(title);
}

void CProgressWnd::Show() {
    if (created_ && !isVisible()) {
        show();
        update();
    }
}

void CProgressWnd::Hide() {
    if (created_ && isVisible()) hide();
}

// Clearing cancelled_ matters for reuse: after a cancel, PumpMessages does nothing until this has
// run.
void CProgressWnd::ResetDisplay() {
    if (!created_) return;
    text_->clear();
    bar_->setValue(0);
    cancelled_ = false;
    counter_.Reset();
    update();
}

// Activates the main window after hiding, so that the focus returns there.
void CProgressWnd::Cancel() {
    cancelled_ = true;
    Hide();
    if (QWidget* main = GetMainFrame()) main->activateWindow();
}

// Handles the waiting events once and returns. The filter sits on the application for just this
// call, so Escape cancels whichever window has the focus, and only if the caller allowed it.
void CProgressWnd::PumpMessages(bool cancelOnEscape) {
    if (cancelled_) return;
    escapeCancels_ = cancelOnEscape;
    qApp->installEventFilter(this);
    QApplication::processEvents();
    qApp->removeEventFilter(this);
    escapeCancels_ = false;
}

bool CProgressWnd::eventFilter(QObject* watched, QEvent* event) {
    if (escapeCancels_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        Cancel();
        // Stops the key here, so that the focused widget does not react to the same Escape.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CProgressWnd::keyPressEvent(QKeyEvent* event) {
    if (escapeCancels_ && event->key() == Qt::Key_Escape) Cancel();
    else QWidget::keyPressEvent(event);
}

// ---- CPromptDialog

CPromptDialog::CPromptDialog(const QString& question, QWidget* parent)
    : CSmartTextDialog(kTemplate, parent, 299, 52), question_(question) {
    setWindowTitle("Korvia");
    auto* text = new QLabel;
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Place(kQuestion, text, 7, 11, 285, 12);
    const struct {
        int id, x;
        const char* label;
    } buttons[] = {{kYes, 36, "&Yes"}, {kNo, 95, "&No"}, {kNoToAll, 154, "No to &All"}, {kCancel, 213, "Cancel"}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(b.label);
        Place(b.id, button, b.x, 30, 50, 14);
        const int answer = b.id;
        // exec returns the id of the pressed button, so the caller compares the result with kYes,
        // kNo, kNoToAll or kCancel.
        QObject::connect(button, &QPushButton::clicked, this, [this, answer] { done(answer); });
        if (b.id == kYes) button->setDefault(true);
    }
    // The fit runs after the buttons are placed, because they are the ones it moves.
    int change = 0;
    if (FitText(kQuestion, question_, true, false, change))
        for (int id : {int(kYes), int(kNo), int(kNoToAll), int(kCancel)}) MoveDown(id, change);
}

// Escape ends up here; the result is kCancel, the same as the button gives, instead of QDialog's
// own rejected code.
void CPromptDialog::reject() { done(kCancel); }

void CPromptDialog::closeEvent(QCloseEvent* event) {
    // The close is refused and done ends the dialog in its place, which gives the title bar's
    // close the result kCancel too.
    event->ignore();
    done(kCancel);
}

// ---- CWaitingDialog

CWaitingDialog::CWaitingDialog(QWidget* parent) : CSmartTextDialog(kTemplate, parent, 188, 57) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    bar_ = new QProgressBar;
    bar_->setTextVisible(false);
    bar_->setRange(0, 100);
    Place(kBar, bar_, 20, 30, 148, 9);
    Place(kMessage, new QLabel("Printing..."), 20, 16, 148, 10);
}

void CWaitingDialog::FitMessage() {
    const QPoint barAt = bar_->pos();
    int change = 0;
    if (FitText(kMessage, shown_, true, false, change)) bar_->move(barAt.x(), barAt.y() + change);
}

void CWaitingDialog::SetMessage(const QString& text) {
    base_ = text;
    shown_ = text;
    FitMessage();
}

void CWaitingDialog::SetPercent(double percent) {
    // Starts from base_, not from shown_, so each percentage is put into the original message and
    // does not pile up on the previous one.
    const WaitingProgress p = WaitingTextOf(base_.toStdString(), percent);
    bar_->setValue(std::clamp(p.bar, bar_->minimum(), bar_->maximum()));
    shown_ = QString::fromStdString(p.text);
    FitMessage();
}

void CWaitingDialog::HideProgress(bool hide) {
    progressVisible_ = !hide;
    bar_->setVisible(!hide);
}

// ---- GenericWaitingDialog

void WaitingSlot::Set(GenericWaitingDialog* dialog) {
    std::lock_guard<std::mutex> hold(lock_);
    dialog_ = dialog;
}

bool WaitingSlot::IsSet() const {
    std::lock_guard<std::mutex> hold(lock_);
    return dialog_ != nullptr;
}

// Returns false while no dialog is registered, which includes the time before it is shown, so the
// caller knows that the result was not delivered. The lock is held until the call is posted: the
// dialog's destructor needs the same lock to clear the slot, and so cannot finish in between. Qt
// drops a posted call whose receiver has been destroyed.
bool WaitingSlot::Finish(bool ok) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!dialog_) return false;
    GenericWaitingDialog* dialog = dialog_;
    // posted, never sent: the caller's thread does not wait for the user interface
    QMetaObject::invokeMethod(
        dialog, [dialog, ok] { dialog->done(ok ? QDialog::Accepted : QDialog::Rejected); }, Qt::QueuedConnection);
    return true;
}

GenericWaitingDialog::GenericWaitingDialog(const QString& text, WaitingSlot* slot, QWidget* parent)
    : CSmartTextDialog(kTemplate, parent, 260, 105), slot_(slot) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    auto* label = new QLabel(text.isEmpty() ? QString("Please wait...") : text);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Place(kMessageControl, label, 7, 39, 246, 16);
    auto* cancel = new QPushButton("Cancel");
    Place(2, cancel, 98, 74, 62, 24);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// The slot may be null, but one that is given has to outlive the dialog, since it is used here for
// the last time.
GenericWaitingDialog::~GenericWaitingDialog() {
    if (slot_) slot_->Set(nullptr);
}

void GenericWaitingDialog::showEvent(QShowEvent* event) {
    CSmartTextDialog::showEvent(event);
    // The dialog registers only once it is shown, so a finish cannot reach it before that.
    if (slot_) slot_->Set(this);
}

int GenericWaitingDialog::exec() {
    const int result = CSmartTextDialog::exec();
    // Unregisters as soon as the dialog has ended, even if the object lives on, so a later Finish
    // returns false.
    if (slot_) slot_->Set(nullptr);
    return result;
}

void GenericWaitingDialog::reject() {
    // a moment for the other thread, which may be finishing just now
    QThread::msleep(200);
    CSmartTextDialog::reject();
}

void GenericWaitingDialog::closeEvent(QCloseEvent* event) {
    QThread::msleep(200);
    CSmartTextDialog::closeEvent(event);
}

// ---- MapThreadProgressDialog

MapThreadProgressDialog::MapThreadProgressDialog(const QString& title, QWidget* parent)
    : BasicProgressDialog(parent ? parent : GetMainFrame()) {
    setModal(false);
    setWindowTitle(title);
    MessageStatic()->clear();
    Bar()->setRange(0, 100);
    Bar()->setValue(0);
    // Cancel asks the job to stop but leaves the dialog open; a queued PostShowHide(false) can
    // take it away.
    QObject::connect(CancelButton(), &QPushButton::clicked, this, [this] {
        if (job_) job_->Stop();
    });
}

// Queued, so it can be called from the job's thread and returns before the window changes.
void MapThreadProgressDialog::PostShowHide(bool show) {
    QMetaObject::invokeMethod(
        this, [this, show] { setVisible(show); }, Qt::QueuedConnection);
}

void MapThreadProgressDialog::PostProgress(std::unique_ptr<ProgressItem> item) {
    // Shared ownership makes the lambda copyable and frees the item with its last copy. The item
    // must not be null, as it is read when the posted call runs.
    std::shared_ptr<ProgressItem> shared(std::move(item));
    QMetaObject::invokeMethod(
        this,
        [this, shared] {
            MessageStatic()->setText(QString::fromStdString(shared->text));
            // A percentage outside the range is drawn at its end: 130 fills the bar.
            Bar()->setValue(std::clamp(shared->percentage, 0, 100));
        },
        Qt::QueuedConnection);
}

void MapThreadProgressDialog::CentreOnParent() { CentreOver(*this, parentWidget()); }

// Handles waiting events for up to 20 milliseconds, so a loop that calls it repeatedly still gets
// on with its own work.
void MapThreadProgressDialog::PumpOnce() { QApplication::processEvents(QEventLoop::AllEvents, 20); }

}  // namespace korvia::viewer::kit::qt
