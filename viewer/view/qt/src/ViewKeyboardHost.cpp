/*
 * Answers what the keyboard code asks of its window (focus, magnifier, tool bars, commands,
 * pointer) and turns Qt key and mouse events into ViewMessage values with Win32-style keys and
 * flags. The host keeps no state of its own beyond its pointers, so each answer reflects the
 * widget, tools and input as they are at the call.
 */
#include "korvia/viewer/view/qt/ViewKeyboardHost.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "korvia/viewer/contracts/Neighbours.h"
#include "korvia/viewer/ui/qt/QtKeys.h"
#include "korvia/viewer/view/qt/GraphicWiring.h"

namespace korvia::viewer::view::qt {

// tools and input may be null, and the methods below check for that; widget is used unchecked.
QtKeyboardHost::QtKeyboardHost(QWidget* widget, ToolBarMouseTools* tools, GraphicInput* input)
    : widget_(widget), tools_(tools), input_(input) {}

bool QtKeyboardHost::HasFocus() const { return widget_->hasFocus(); }

bool QtKeyboardHost::IsMagnifierBoundHere() const { return input_ && input_->magnifier && input_->magnifierShown; }

contracts::ToolBarManager* QtKeyboardHost::ToolBars() const { return tools_ ? tools_->Manager() : nullptr; }

// A set executeCommand takes the command whole and the tool bars never see it. Otherwise the
// manager gets the low 16 bits only, so 65537 would arrive as 1; with no manager the command is
// dropped.
void QtKeyboardHost::ExecuteCommand(int command) {
    if (executeCommand) return executeCommand(command);
    if (contracts::ToolBarManager* m = ToolBars()) m->OnButtonCommand(static_cast<std::uint16_t>(command));
}

void QtKeyboardHost::MovePointerBy(int dx, int dy) {
    // Only where the platform lets a program place the pointer.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) QCursor::setPos(QCursor::pos() + QPoint(dx, dy));
}

ViewMessage MessageOf(QWidget& widget, QEvent& event) {
    ViewMessage m;
    switch (event.type()) {
    // Qt sends ShortcutOverride ahead of the shortcut lookup, so reading it as a key down lets a
    // key be claimed before a shortcut fires.
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto& k = static_cast<QKeyEvent&>(event);
        m.kind = event.type() == QEvent::KeyRelease ? ViewMessage::kKeyUp : ViewMessage::kKeyDown;
        m.key = ui::VirtualKeyOfQtKey(k.key(), (k.modifiers() & Qt::KeypadModifier) != 0);
        // Key events carry no position, so the pointer's present place stands in; it may lie
        // outside the widget, even at negative coordinates.
        const QPoint p = widget.mapFromGlobal(QCursor::pos());
        m.point = {p.x(), p.y()};
        return m;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        auto& e = static_cast<QMouseEvent&>(event);
        const QPoint p = e.position().toPoint();
        m.point = {p.x(), p.y()};
        m.kind = ViewMessage::kMouse;
        const bool press = event.type() != QEvent::MouseButtonRelease;
        // A quick second press arrives as a double click, so that counts as a press here too.
        // Moves stay kMouse even with a side button held.
        if (event.type() != QEvent::MouseMove && (e.button() == Qt::BackButton || e.button() == Qt::ForwardButton)) {
            m.kind = press ? ViewMessage::kXButtonDown : ViewMessage::kXButtonUp;
            m.xButton = e.button() == Qt::BackButton ? 1 : 2;
        }
        const Qt::MouseButtons b = e.buttons();
        // buttons() is the state after the event: a left press includes MK_LBUTTON, its release no
        // longer does.
        m.flags = (b & Qt::LeftButton ? MK_LBUTTON : 0) | (b & Qt::RightButton ? MK_RBUTTON : 0) |
                  (b & Qt::MiddleButton ? MK_MBUTTON : 0) | (b & Qt::BackButton ? MK_XBUTTON1 : 0) |
                  (b & Qt::ForwardButton ? MK_XBUTTON2 : 0) | (e.modifiers() & Qt::ShiftModifier ? MK_SHIFT : 0) |
                  (e.modifiers() & Qt::ControlModifier ? MK_CONTROL : 0);
        return m;
    }
    default: return m;
    }
}

}  // namespace korvia::viewer::view::qt
