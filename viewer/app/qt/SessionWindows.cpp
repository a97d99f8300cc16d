/*
 * Measures the time since the last user input, and clears the program's windows from the screen so
 * that they can either come back as they were or be closed for a logout. HideAllWindows records
 * the windows it hides with their enabled state; RestoreAllWindows replays those records and
 * empties them, while CloseNextWindow works them off step by step and is to be called until it
 * returns false. The job board, dump and series windows are reached through hooks, which may be
 * unset.
 */
#include "SessionWindows.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>

#include <algorithm>

namespace korvia::viewer::app {

CInputClock::CInputClock(QObject* parent) : QObject(parent) {
    last_.start();
    // Installed on the application object, the filter sees the input of all widgets, not just of
    // one window.
    if (qApp) qApp->installEventFilter(this);
}

// Whole seconds, rounded down: 1999 ms gives 1.
std::uint64_t CInputClock::IdleSeconds() const { return static_cast<std::uint64_t>(last_.elapsed() / 1000); }

bool CInputClock::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin: last_.restart(); break;
        default: break;
    }
    return QObject::eventFilter(watched, event);
}

// The result starts with `window` itself, even when that is null, and lists an owner before the
// windows it owns. Callers rely on both: they walk it backwards to reach the innermost window
// first, and stop one short to leave out `window`.
std::vector<QWidget*> CWindowSweep::OwnedWindows(QWidget* window) {
    std::vector<QWidget*> owned{window};
    if (!window) return owned;
    const QWidgetList tops = QApplication::topLevelWidgets();
    // Repeat until nothing new turns up: an owned window may own further ones.
    for (bool grew = true; grew;) {
        grew = false;
        // If B belongs to A but comes before it in the list, the first pass adds A, the second
        // adds B and the third ends the loop.
        for (QWidget* top : tops) {
            if (top == window || std::find(owned.begin(), owned.end(), top) != owned.end()) continue;
            QWidget* owner = top->parentWidget() ? top->parentWidget()->window() : nullptr;
            if (owner && std::find(owned.begin(), owned.end(), owner) != owned.end()) {
                owned.push_back(top);
                grew = true;
            }
        }
    }
    return owned;
}

bool CWindowSweep::IsDialog(QWidget* w) { return qobject_cast<QDialog*>(w) != nullptr; }

bool CWindowSweep::HideOwnedDialogs(QWidget* owner, std::vector<Record>& records) {
    // A second hide before a restore keeps the first records, which hold the state to return to.
    if (!records.empty()) return false;
    const auto owned = OwnedWindows(owner);
    for (auto it = owned.rbegin(); it != owned.rend() - 1; ++it) {
        QWidget* w = *it;
        if (!w->isVisible() || !IsDialog(w)) continue;
        records.push_back({w, w->isEnabled()});
        w->hide();
    }
    return !records.empty();
}

void CWindowSweep::HideAllWindows() {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();  // an open menu
    if (!queueWasOpen_ && hooks_.jobBoardVisible && hooks_.jobBoardVisible()) {
        if (hooks_.toggleJobBoard) hooks_.toggleJobBoard();
        queueWasOpen_ = true;
    }
    if (dumpWindows_.empty() && hooks_.hideDumpWindows) dumpWindows_ = hooks_.hideDumpWindows();
    HideOwnedDialogs(frame_, frameDialogs_);
    if (seriesWindows_.empty() && hooks_.seriesWindows) {
        for (QWidget* w : hooks_.seriesWindows()) {
            if (!w || !w->isVisible()) continue;
            seriesWindows_.push_back({w, w->isEnabled()});
            w->hide();
        }
    }
    if (!mainWindow_ && frame_ && frame_->isVisible()) {
        mainWindow_ = Record{frame_, frame_->isEnabled()};
        frame_->hide();
    }
}

bool CWindowSweep::RestoreAllWindows() {
    bool any = false;
    auto show = [&](const Record& r) {
        if (!r.window) return;  // gone in the meantime
        r.window->show();
        r.window->setEnabled(r.enabled);
        any = true;
    };
    if (mainWindow_) show(*mainWindow_);
    mainWindow_.reset();
    for (const Record& r : seriesWindows_) show(r);
    seriesWindows_.clear();
    // The records run from the innermost dialog outwards, so the reverse order shows an owner
    // before the dialogs it owns.
    for (auto it = frameDialogs_.rbegin(); it != frameDialogs_.rend(); ++it) show(*it);
    frameDialogs_.clear();
    for (auto it = dumpWindows_.rbegin(); it != dumpWindows_.rend(); ++it)
        if (hooks_.showDumpWindow && hooks_.showDumpWindow(*it)) any = true;
    dumpWindows_.clear();
    if (queueWasOpen_) {
        queueWasOpen_ = false;
        // The hook only toggles, so a board that is already open again would be closed by it.
        if (hooks_.toggleJobBoard && !(hooks_.jobBoardVisible && hooks_.jobBoardVisible())) hooks_.toggleJobBoard();
    }
    if (frame_) frame_->activateWindow();
    return any;
}

bool CWindowSweep::WasClosed(QWidget* w) const {
    return std::any_of(closed_.begin(), closed_.end(), [w](const QPointer<QWidget>& c) { return c == w; });
}

void CWindowSweep::CloseDialog(QWidget* w) {
    // Closing may delete the window; the guard is null then and the further steps are skipped.
    QPointer<QWidget> guard(w);
    w->close();
    if (auto* dialog = qobject_cast<QDialog*>(guard.data())) {
        dialog->reject();
        if (guard) dialog->done(3);  // one that ignores both still ends
    }
    // A closed dialog may live on as a hidden widget. Without this entry CloseNextOwnedDialog
    // would pick it again on the next call.
    closed_.push_back(guard);
}

// Closes at most one dialog: first those that were not recorded, innermost first, hidden ones
// included, then the recorded ones in their order. A record whose window is already gone is used
// up and still yields true, so true means there may be more to do.
bool CWindowSweep::CloseNextOwnedDialog(QWidget* owner, std::vector<Record>& records) {
    const auto owned = OwnedWindows(owner);
    for (auto it = owned.rbegin(); it != owned.rend() - 1; ++it) {
        QWidget* w = *it;
        const bool recorded =
            std::any_of(records.begin(), records.end(), [w](const Record& r) { return r.window == w; });
        if (WasClosed(w) || recorded || !IsDialog(w)) continue;
        CloseDialog(w);
        return true;
    }
    if (records.empty()) return false;
    Record first = records.front();
    records.erase(records.begin());
    if (first.window && !WasClosed(first.window)) CloseDialog(first.window);
    return true;
}

// The order is dump program, frame dialogs, series windows, and a call returns after the first of
// these that had something to end.
bool CWindowSweep::CloseNextWindow() {
    if (hooks_.jobBoardVisible && hooks_.jobBoardVisible() && hooks_.toggleJobBoard) hooks_.toggleJobBoard();
    queueWasOpen_ = false;  // nothing restarts it after a logout
    const bool dumpEnded = hooks_.endDumpProcess && hooks_.endDumpProcess();
    std::erase_if(dumpWindows_, [this](unsigned long w) { return !hooks_.dumpWindowExists || !hooks_.dumpWindowExists(w); });
    if (dumpEnded) return true;
    dumpWindows_.clear();  // a dump window of no dump program stays hidden
    if (CloseNextOwnedDialog(frame_, frameDialogs_)) return true;
    const auto open = hooks_.seriesWindows ? hooks_.seriesWindows() : std::vector<QWidget*>{};
    if (!open.empty()) {
        QWidget* first = open.front();
        // The record goes before the window closes, along with those of windows already gone, so
        // that a restore has nothing left to show for it.
        seriesWindows_.erase(std::remove_if(seriesWindows_.begin(), seriesWindows_.end(),
                                            [first](const Record& r) { return !r.window || r.window == first; }),
                             seriesWindows_.end());
        if (hooks_.forceClose) hooks_.forceClose(first);
        else first->close();
        return true;
    }
    seriesWindows_.clear();
    // Nothing left: the frame stays hidden for the logout, but usable for the next login.
    if (frame_) frame_->setEnabled(true);
    // With the last record gone, RestoreAllWindows would show no window, and the next
    // HideAllWindows records afresh.
    mainWindow_.reset();
    return false;
}

}  // namespace korvia::viewer::app
