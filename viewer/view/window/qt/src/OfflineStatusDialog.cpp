/*
 * Shows the retrieval of offline studies in small tool windows that callers address by a handle
 * alone. QtRetrievalWindows makes a dialog per study record, keeps it in a map under its handle,
 * and turns show, done and destroy requests into calls on it; a handle that is unknown or whose
 * dialog is gone is passed over. Closing a dialog merely hides it, so it can come up again under
 * the same handle. Its button draws a turning spinner until ShowDone replaces it with a tick.
 */
#include "korvia/viewer/view/window/qt/OfflineStatusDialog.h"

#include <cmath>

#include <QCloseEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QVBoxLayout>

namespace korvia::viewer::view::window::qt {

// ---- CAnimatedButton ------------------------------------------------------------------------------

CAnimatedButton::CAnimatedButton(const QString& text, QWidget* parent) : QPushButton(text, parent), timer_(new QTimer(this)) {
    setMinimumHeight(40);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        // Twelve frames of 80 ms make a turn of 960 ms. After 11 the count wraps to 0, so it stays
        // a valid spoke index for paintEvent. The repaint covers just the graphic and a pixel
        // around it.
        frame_ = (frame_ + 1) % 12;
        update(graphic_.adjusted(-1, -1, 1, 1));
    });
}

bool CAnimatedButton::StartAnimation() {
    // Clearing the flag lets the spinner come back after ShowDone, since paintEvent tests it
    // before the timer.
    done_ = false;
    graphic_ = QRect(0, 0, 20, 16);
    CenterGraphic();
    timer_->start(80);
    update();
    return true;
}

void CAnimatedButton::ShowDone() {
    timer_->stop();
    done_ = true;
    graphic_ = QRect(0, 0, 32, 32);
    CenterGraphic();
    update();
}

// Moves the graphic so that its centre lies at a quarter of the button's width and half its
// height. The + 1 turns QRect's inclusive edges into exclusive ones. For a 200 by 40 button and
// the 20 by 16 spinner the shift is 50 - 10 = 40 across and 20 - 8 = 12 down.
void CAnimatedButton::CenterGraphic() {
    const QRect client = rect();
    const int left = client.left(), top = client.top(), right = client.right() + 1, bottom = client.bottom() + 1;
    const int gl = graphic_.left(), gt = graphic_.top(), gr = graphic_.right() + 1, gb = graphic_.bottom() + 1;
    graphic_.translate((left + right / 2) / 2 - (gl + gr) / 2, (top + bottom) / 2 - (gt + gb) / 2);
}

void CAnimatedButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    // The animation starts in the dialog's constructor, before the button has its final size, so
    // the graphic is rebuilt at the origin and centred anew on a resize.
    graphic_ = done_ ? QRect(0, 0, 32, 32) : QRect(0, 0, 20, 16);
    CenterGraphic();
}

void CAnimatedButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style draws the bevel without text, because the text is drawn at the end beside the
    // graphic.
    option.text.clear();
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &p, this);
    p.setRenderHint(QPainter::Antialiasing);
    if (done_) {
        // the done mark: a green disc with a white tick
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 150, 0));
        p.drawEllipse(graphic_.adjusted(1, 1, -1, -1));
        QPen tick(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(tick);
        const QPointF o = graphic_.topLeft();
        p.drawPolyline(QPolygonF({o + QPointF(8, 17), o + QPointF(14, 23), o + QPointF(24, 10)}));
    } else if (timer_->isActive()) {
        // twelve spokes, one bright one turning
        const QPointF c = QRectF(graphic_).center();
        // The spokes stand 30 degrees apart and run from 3 to 7 pixels off the centre, within the
        // graphic's height of 16. The one at frame_ is black, the others light grey.
        for (int i = 0; i < 12; ++i) {
            const double a = i * 3.14159265358979 / 6;
            const int shade = i == frame_ ? 0 : 170;
            p.setPen(QPen(QColor(shade, shade, shade), 2));
            p.drawLine(c + QPointF(3 * std::cos(a), 3 * std::sin(a)), c + QPointF(7 * std::cos(a), 7 * std::sin(a)));
        }
    }
    // The text is centred between the graphic's middle and the right edge: from 50 to 200 on a
    // button 200 wide.
    const int middle = (graphic_.left() + graphic_.right() + 1) / 2;
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(QRect(middle, 0, width() - middle, height()), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// ---- OfflineStatusDialog ------------------------------------------------------------------------

OfflineStatusDialog::OfflineStatusDialog(const StudyRootTags& record, QWidget* parent)
    : QDialog(parent, Qt::Tool), handle_(CreateWindowHandle()), studyUID_(record.StudyInstanceUID),
      button_(new CAnimatedButton("Hide")) {
    setWindowTitle("Offline Status");
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* form = new QFormLayout;
    auto field = [&](int id, const std::string& text) {
        auto* edit = new QLineEdit(QString::fromStdString(text));
        edit->setReadOnly(true);
        edit->setObjectName(QString::number(id));
        edit->setMinimumWidth(220);
        return edit;
    };
    form->addRow("Patient name:", field(kPatientName, record.PatientsName));
    form->addRow("Modality:", field(kModality, record.Modality));
    form->addRow("Study date:", field(kStudyDate, record.StudyDate));
    form->addRow("Study description:", field(kDescription, record.StudyDescription));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    button_->setObjectName(QString::number(kHide));
    layout->addWidget(button_);
    QObject::connect(button_, &QPushButton::clicked, this, [this] { hide(); });
    adjustSize();
    button_->StartAnimation();
}

OfflineStatusDialog::~OfflineStatusDialog() { DestroyWindowHandle(handle_); }

// Puts the dialog into the lower right corner of its parent, in screen coordinates. A parent at
// (100, 100) of 800 by 600 and a dialog of 250 by 200 give (650, 500). The frame's size counts
// once the dialog is visible, the size hint before that.
void OfflineStatusDialog::Place() {
    QWidget* owner = parentWidget();
    if (!owner) return;
    const QRect client(owner->mapToGlobal(QPoint(0, 0)), owner->size());
    const QSize size = frameGeometry().size().isValid() && isVisible() ? frameGeometry().size() : sizeHint();
    move(client.right() + 1 - size.width(), client.bottom() + 1 - size.height());
}

void OfflineStatusDialog::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the dialog alive for a later show.
    event->ignore();
    hide();
}

// ---- QtRetrievalWindows -------------------------------------------------------------------------

QtRetrievalWindows::QtRetrievalWindows(std::function<QWidget*()> frame, std::function<QWidget*()> waitingParent,
                                       std::function<bool()> locked)
    : frame_(std::move(frame)), waitingParent_(std::move(waitingParent)), locked_(std::move(locked)) {}

QtRetrievalWindows::~QtRetrievalWindows() {
    // A dialog that its parent deleted first reads as null here, and deleting null does nothing.
    for (auto& [handle, dialog] : dialogs_) delete dialog.data();
}

bool QtRetrievalWindows::AskYesNo(const std::string& text) {
    return QMessageBox::question(frame_ ? frame_() : nullptr, "Korvia", QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

WindowHandle QtRetrievalWindows::CreateStatusWindow(const StudyRootTags& record) {
    auto* dialog = new OfflineStatusDialog(record, frame_ ? frame_() : nullptr);
    dialogs_[dialog->Handle()] = dialog;
    return dialog->Handle();
}

OfflineStatusDialog* QtRetrievalWindows::Find(WindowHandle window) const {
    auto it = dialogs_.find(window);
    return it == dialogs_.end() ? nullptr : it->second.data();
}

void QtRetrievalWindows::ShowStatusWindow(WindowHandle window, bool show) {
    OfflineStatusDialog* dialog = Find(window);
    if (!dialog) return;
    if (show && !dialog->isVisible()) {
        // Shown before it is placed, since Place measures the window frame only of a visible
        // dialog. One that is already visible is not moved, so it stays where the user dragged it.
        dialog->show();
        dialog->Place();
    } else if (!show) {
        dialog->hide();
    }
}

bool QtRetrievalWindows::IsStatusWindowVisible(WindowHandle window) {
    OfflineStatusDialog* dialog = Find(window);
    return dialog && dialog->isVisible();
}

void QtRetrievalWindows::StatusDone(WindowHandle window) {
    OfflineStatusDialog* dialog = Find(window);
    if (!dialog) return;
    dialog->Button().ShowDone();
    // A dialog the user had hidden comes back to tell that the study is there, unless the locked
    // hook says otherwise.
    if (!(locked_ && locked_())) ShowStatusWindow(window, true);
}

void QtRetrievalWindows::DestroyStatusWindow(WindowHandle window) {
    auto it = dialogs_.find(window);
    if (it == dialogs_.end()) return;
    QPointer<OfflineStatusDialog> dialog = it->second;
    // Out of the map first, so that Find no longer gives it out; the deletion waits for the event
    // loop, which allows a call from within the dialog's own handlers.
    dialogs_.erase(it);
    if (!dialog) return;
    dialog->hide();
    dialog->deleteLater();
}

bool QtRetrievalWindows::RunWaitingDialog(const std::string& text, std::atomic<WindowHandle>& window) {
    const WindowHandle handle = CreateWindowHandle();
    kit::qt::GenericWaitingDialog box(QString::fromStdString(text), &slot_, waitingParent_ ? waitingParent_() : nullptr);
    // The handle can be read by others just while the dialog runs; it goes back to 0 before it is
    // destroyed, so that a later read finds no ended handle.
    window = handle;
    const bool ok = box.exec() == QDialog::Accepted;
    window = 0;
    DestroyWindowHandle(handle);
    return ok;
}

}  // namespace korvia::viewer::view::window::qt
