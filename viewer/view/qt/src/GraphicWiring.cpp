/*
 * Stands between the graphic tools and Qt: it answers which tool a button type has active, and
 * turns requests for capture, cursors, timers, menus and text entry into calls on the view's
 * widget. Raw mouse positions enter through Translate, which adds the shift that WarpTo sets and
 * releasing the capture clears. Timer ticks and typed text go back through input_, and are dropped
 * while it is null.
 */
#include "korvia/viewer/view/qt/GraphicWiring.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/contracts/Shell.h"
#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/ui/ToolBarManager.h"

namespace korvia::viewer::view::qt {

// ---- tools

contracts::ToolBarManager* ToolBarMouseTools::Manager() const {
    // A manager set explicitly wins. Otherwise the frame is asked anew at each call, and the
    // result may be null, which the callers here check.
    if (manager_) return manager_;
    return contracts::Shell().frame ? contracts::Shell().frame->GetToolBarManager() : nullptr;
}

int ToolBarMouseTools::GetActiveTool(int type) const {
    contracts::ToolBarManager* m = Manager();
    return m ? m->GetActiveTool(type) : -1;
}

bool ToolBarMouseTools::IsLockEnabled(int tool) const {
    auto* m = dynamic_cast<ui::CToolBarManager*>(Manager());
    // A negative tool is refused, so the -1 that GetActiveTool gives without a manager can be
    // passed straight in.
    if (!m || tool < 0) return false;
    const ui::CToolBarItem* item = m->GetItem(tool);
    return item && item->canLockMouseMove && item->mouseMoveLockEnabled;
}

bool ToolBarMouseTools::IsDrawingToolOn(int tool) const {
    contracts::ToolBarManager* m = Manager();
    if (!m || tool < 0) return false;
    for (int type : {kToolLeft, kToolMiddle, kToolRight, kToolExtra1, kToolExtra2})
        if (m->GetActiveTool(type) == tool) return true;
    return false;
}

// ---- pointer

Qt::CursorShape CursorShape(int cursor) {
    switch (cursor) {
    case kCursorBody: return Qt::SizeAllCursor;
    case kCursorHandle: return Qt::CrossCursor;
    case kCursorLabel: return Qt::PointingHandCursor;
    case kCursorScrollLock:
    case kCursorScroll: return Qt::SizeVerCursor;
    case kCursorLevelLock:
    case kCursorLevel: return Qt::SizeAllCursor;
    case kCursorPan: return Qt::ClosedHandCursor;
    case kCursorZoom: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
    }
}

namespace {

// The annotation's entry box: Return, Escape and leaving the box all keep the text.
class TextEntryEdit : public QLineEdit {
public:
    TextEntryEdit(QWidget* parent, std::function<void()> commit) : QLineEdit(parent), commit_(std::move(commit)) {}
    // An empty lambda and not a null function: the handlers call commit_ unchecked, and calling an
    // empty std::function throws.
    void Disarm() { commit_ = [] {}; }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return commit_();
        QLineEdit::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        // The base class finishes its own focus handling first, as the commit hides the box and
        // schedules its deletion.
        QLineEdit::focusOutEvent(e);
        commit_();
    }

private:
    std::function<void()> commit_;
};

constexpr int kEntryCharWidth = 20, kEntryLineHeight = 16;

}  // namespace

QtPointerService::QtPointerService(QWidget* widget) : widget_(widget) { clock_.start(); }

QtPointerService::~QtPointerService() {
    // The box and timers are children of the view's widget, which deletes them.
    if (entry_) static_cast<TextEntryEdit*>(entry_)->Disarm();
}

QPoint QtPointerService::Translate(QPoint raw) {
    // The position is kept unshifted, because WarpTo measures from it. Translating the same event
    // twice gives the same point unless a warp comes between.
    lastRaw_ = raw;
    return raw + offset_;
}

void QtPointerService::Capture(bool on) {
    if (on) {
        widget_->grabMouse();
    } else {
        widget_->releaseMouse();
        // The shift lasts no longer than the capture: from here on positions match the real
        // pointer again.
        offset_ = {0, 0};
    }
}

void QtPointerService::WarpTo(POINT client) {
    // The pointer is not moved: the next motion is measured from where the pointer was last
    // seen, as if it were back at `client`. A real warp races the motion already queued, and
    // absolute devices (tablets, remote desktops, synthetic input) put the pointer where they
    // say whatever was warped: either way a drag step would count the whole way from the anchor.
    offset_ = QPoint(client.x, client.y) - lastRaw_;
}

void QtPointerService::SetCursor(int cursor) {
    cursor_ = cursor;
    // each wheel notch asks for the scroll cursor again: the display is told only of a change
    const Qt::CursorShape shape = CursorShape(cursor);
    // Without a cursor of its own the widget reports an inherited one, whose shape may match by
    // chance, hence the attribute test. While hidden, the request is only remembered in cursor_
    // for ShowCursor.
    if (shown_ && (!widget_->testAttribute(Qt::WA_SetCursor) || widget_->cursor().shape() != shape))
        widget_->setCursor(shape);
}

void QtPointerService::ShowCursor(bool shown) {
    shown_ = shown;
    widget_->setCursor(shown ? CursorShape(cursor_) : Qt::BlankCursor);
}

POINT QtPointerService::CursorPosition() const {
    // Shifted as in Translate, so that a polled position agrees with those of the mouse events
    // during a drag.
    const QPoint p = widget_->mapFromGlobal(QCursor::pos()) + offset_;
    return {p.x(), p.y()};
}

void QtPointerService::StartTimer(int id, int milliseconds) {
    // One timer per id, made at first use and stored through this reference. Starting it while it
    // runs restarts it with the new interval.
    QTimer*& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(widget_);
        // As the view's timers run until they are stopped, only those that go off once are
        // single-shot here.
        timer->setSingleShot(id != kTimerBlink && id != kTimerHover && id != kTimerMagnifier);
        QObject::connect(timer, &QTimer::timeout, widget_, [this, id] {
            // input_ is read at each tick, so SetInput(nullptr) silences timers that still run.
            if (input_) input_->OnTimer(id);
        });
    }
    timer->start(milliseconds);
}

void QtPointerService::StopTimer(int id) {
    if (auto it = timers_.find(id); it != timers_.end()) it->second->stop();
}

void QtPointerService::ShowViewMenu(POINT client) {
    if (!fillViewMenu) return;
    CloseViewMenu();
    viewMenu_ = new QMenu(widget_);
    viewMenu_->setAttribute(Qt::WA_DeleteOnClose);
    fillViewMenu(*viewMenu_);
    // An empty menu is never popped up, so no close would delete it.
    if (viewMenu_->isEmpty()) {
        delete viewMenu_;
        viewMenu_ = nullptr;
        return;
    }
    QObject::connect(viewMenu_, &QObject::destroyed, widget_, [this] { viewMenu_ = nullptr; });
    viewMenu_->popup(widget_->mapToGlobal(QPoint(client.x, client.y)));
}

void QtPointerService::CloseViewMenu() {
    if (viewMenu_) viewMenu_->close();
}

// A closed menu is deleted only later, so a non-null pointer does not yet mean an open one.
bool QtPointerService::IsViewMenuOpen() const { return viewMenu_ && viewMenu_->isVisible(); }

void QtPointerService::FloatMiniBar(POINT client) {
    if (floatMiniBar) floatMiniBar(widget_->mapToGlobal(QPoint(client.x, client.y)));
}

void QtPointerService::HideMiniBar() {
    if (hideMiniBar) hideMiniBar();
}

// Returns the chosen command, or 0 when the menu is dismissed. Entries with command 0 are
// separators or disabled, so 0 cannot be a choice made in this menu.
int QtPointerService::TrackGraphicMenu(const std::vector<tools::MenuEntry>& entries, int x, int y) {
    if (chooseGraphicCommand) return chooseGraphicCommand(entries, QPoint(x, y));
    QMenu menu(widget_);
    for (const tools::MenuEntry& e : entries) {
        if (e.command == 0 && e.text.empty()) {
            menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(QString::fromStdString(e.text));
        a->setData(e.command);
        a->setEnabled(e.enabled && e.command != 0);
        // Must precede setChecked, which has no effect on an action that is not checkable.
        a->setCheckable(e.checked);
        a->setChecked(e.checked);
    }
    QAction* chosen = menu.exec(widget_->mapToGlobal(QPoint(x, y)));
    return chosen ? chosen->data().toInt() : 0;
}

void QtPointerService::EditText(tools::CImageAnnotation* annotation, POINT client) {
    // An open box is committed first, while entry_ and editing_ still name the old pair. The
    // annotation is kept as a plain pointer and must outlive the edit.
    if (entry_) CommitTextEntry();
    editing_ = annotation;
    auto* edit = new TextEntryEdit(widget_, [this] { CommitTextEntry(); });
    entry_ = edit;
    edit->setFrame(false);
    QFont font(QString::fromStdString(App().OverlayFontFace));
    font.setPointSize(10);
    edit->setFont(font);
    edit->setText(QString::fromStdString(annotation->text));
    const QPoint at(client.x - 1, client.y - 1);
    auto grow = [edit, at] {
        // Text 50 pixels wide gives a box 72 wide and 18 high, which leaves room for the next
        // character before the box grows.
        const int w = edit->fontMetrics().horizontalAdvance(edit->text()) + kEntryCharWidth + 2;
        edit->setGeometry(at.x(), at.y(), w, kEntryLineHeight + 2);
    };
    grow();
    QObject::connect(edit, &QLineEdit::textChanged, edit, grow);
    edit->show();
    edit->setFocus(Qt::OtherFocusReason);
}

void QtPointerService::CommitTextEntry() {
    QLineEdit* edit = entry_;
    if (!edit) return;
    // Cleared before anything else: hiding the box can take its focus away, and a nested call must
    // find nothing left to commit.
    entry_ = nullptr;
    static_cast<TextEntryEdit*>(edit)->Disarm();
    tools::CImageAnnotation* annotation = editing_;
    editing_ = nullptr;
    // Text and size are taken while the box is still shown, for use after it is hidden.
    const std::string text = edit->text().toStdString();
    const SIZE box{edit->width(), edit->height()};
    edit->hide();
    // Deletion is deferred because this often runs inside the box's own key or focus handler.
    edit->deleteLater();
    // With no input the text is lost, so an owner that wants it kept commits before calling
    // SetInput(nullptr).
    if (input_) {
        input_->CommitText(annotation, text, box);
        input_->HoverAtCursor(true);
    }
    widget_->setFocus(Qt::OtherFocusReason);
}

}  // namespace korvia::viewer::view::qt
