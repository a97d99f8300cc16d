/*
 * Offers the application's key and mouse events to a loaded study interface library before Qt's
 * widgets handle them. Each event is translated into a window message with the matching number,
 * flags and position, and a positive answer from the library stops the event there. Qt may pass
 * one physical input through the filter several times, so the last offer and its answer are kept
 * in last_ and reused for repeats. The filter is installed on the application for as long as the
 * object lives.
 */
#include "korvia/viewer/view/window/qt/StudyInterfaceFilter.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include "korvia/viewer/ui/qt/QtKeys.h"

namespace korvia::viewer::view::window::qt {

namespace {

constexpr std::uint32_t kKeyDown = 0x100, kKeyUp = 0x101, kChar = 0x102, kSysKeyDown = 0x104, kSysKeyUp = 0x105;
// Button releases and double clicks have no constants of their own: they are the down number plus
// 1 and plus 2, so left gives 0x201, 0x202 and 0x203.
constexpr std::uint32_t kMouseMove = 0x200, kLeftDown = 0x201, kRightDown = 0x204, kMiddleDown = 0x207,
                        kWheel = 0x20A, kExtraDown = 0x20B, kHorizontalWheel = 0x20E;

std::uintptr_t HandleOf(QWidget* w) {
    // Only a window that has a native handle already: asking for one would make it.
    if (WId id = w->internalWinId()) return static_cast<std::uintptr_t>(id);
    return static_cast<std::uintptr_t>(w->window()->internalWinId());
}

// Packs x into the low and y into the high 16 bits. The masks keep a negative x from spilling into
// y: (-1, 2) gives 0x0002FFFF.
std::intptr_t PointParam(QPoint p) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(p.x()) & 0xFFFF) |
                                      ((static_cast<std::uint32_t>(p.y()) & 0xFFFF) << 16));
}

// The held buttons and modifiers as the low bits of wParam; the left button with Ctrl gives 0x9.
// The upper 16 bits stay free for the wheel delta or the extra button's number.
std::uintptr_t KeyFlags(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
    return (b & Qt::LeftButton ? 0x1 : 0) | (b & Qt::RightButton ? 0x2 : 0) | (m & Qt::ShiftModifier ? 0x4 : 0) |
           (m & Qt::ControlModifier ? 0x8 : 0) | (b & Qt::MiddleButton ? 0x10 : 0) | (b & Qt::BackButton ? 0x20 : 0) |
           (b & Qt::ForwardButton ? 0x40 : 0);
}

// A password typed here stays with the program.
bool IsSecretField(QObject* o) {
    auto* edit = qobject_cast<QLineEdit*>(o);
    return edit && edit->echoMode() != QLineEdit::Normal;
}

}  // namespace

// Keeps only a reference, so the library object must outlive the filter.
StudyInterfaceFilter::StudyInterfaceFilter(LoadedStudyInterface& library, QObject* parent)
    : QObject(parent), library_(library) {
    qApp->installEventFilter(this);
}

StudyInterfaceFilter::~StudyInterfaceFilter() { qApp->removeEventFilter(this); }

// Zero and negative answers both leave the event to the program.
bool StudyInterfaceFilter::Offer(KVSTUDYMSG message) { return library_.FilterDllMsg(message) > 0; }

bool StudyInterfaceFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool key = type == QEvent::ShortcutOverride || type == QEvent::KeyPress || type == QEvent::KeyRelease;
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                       type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove || type == QEvent::Wheel;
    // Qt also delivers input to QWindow objects; only widgets are handled, which makes the cast
    // below valid.
    if ((!key && !mouse) || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    KVSTUDYMSG m{HandleOf(widget), 0, 0, 0, 0, 0, 0};
    Seen seen;
    if (key) {
        if (IsSecretField(watched)) return false;
        auto* k = static_cast<QKeyEvent*>(event);
        const bool up = type == QEvent::KeyRelease;
        // F10 counts as a system key even without Alt, but the Alt bit in lParam below is set only
        // for Alt itself.
        const bool alt = (k->modifiers() & Qt::AltModifier) != 0 || k->key() == Qt::Key_F10;
        m.message = up ? (alt ? kSysKeyUp : kKeyUp) : (alt ? kSysKeyDown : kKeyDown);
        m.wParam = static_cast<std::uintptr_t>(ui::VirtualKeyOfQtKey(k->key(), (k->modifiers() & Qt::KeypadModifier) != 0));
        // lParam holds the repeat count in bits 0 to 15, the scan code in 16 to 23, Alt in 29,
        // "was down before" in 30 and "released" in 31. Scan code 0x1E pressed once gives
        // 0x001E0001, and its release 0xC01E0001.
        std::uint32_t l = static_cast<std::uint32_t>(k->count() > 0 ? k->count() : 1) & 0xFFFF;
        l |= (k->nativeScanCode() & 0xFF) << 16;
        if (k->modifiers() & Qt::AltModifier) l |= 1u << 29;
        if (up || k->isAutoRepeat()) l |= 1u << 30;
        if (up) l |= 1u << 31;
        m.lParam = static_cast<std::intptr_t>(static_cast<std::int32_t>(l));
        m.time = static_cast<std::uint32_t>(k->timestamp());
        // The shortcut check comes before the key press: the key is offered at whichever comes
        // first, and the other follows the library's answer.
        seen = {up ? 2 : 1, k->timestamp(), k->key() ^ (k->isAutoRepeat() ? 0x40000000 : 0), 0, 0};
        // A repeat that was taken is accepted again, because each Qt event carries its own
        // accepted flag. On a ShortcutOverride, accepting keeps the key from triggering a
        // shortcut.
        if (seen == last_) {
            if (last_.taken) event->accept();
            return last_.taken;
        }
        // a key carries no place: the cursor's is asked of the display (a round trip)
        const QPoint screen = QCursor::pos();
        m.x = screen.x(), m.y = screen.y();
        bool taken = Offer(m);
        // Characters are offered only if the key press itself was refused. Each UTF-16 unit goes
        // out as its own message, and one that is taken makes the whole key count as taken.
        if (!taken && !up && !k->text().isEmpty())
            for (QChar c : k->text()) {
                KVSTUDYMSG character = m;
                character.message = kChar;
                character.wParam = c.unicode();
                if (Offer(character)) taken = true;
            }
        seen.taken = taken;
        last_ = seen;
        if (taken) event->accept();
        return taken;
    }
    auto* input = static_cast<QSinglePointEvent*>(event);
    m.time = static_cast<std::uint32_t>(input->timestamp());
    // where the cursor was when the event came, as the message's place is
    const QPoint screen = input->globalPosition().toPoint();
    m.x = screen.x(), m.y = screen.y();
    if (type == QEvent::Wheel) {
        auto* w = static_cast<QWheelEvent*>(event);
        // A wheel event counts as horizontal only when it has no vertical part, so a diagonal one
        // goes out as vertical.
        const bool horizontal = w->angleDelta().y() == 0 && w->angleDelta().x() != 0;
        const int delta = horizontal ? w->angleDelta().x() : w->angleDelta().y();
        m.message = horizontal ? kHorizontalWheel : kWheel;
        // The signed delta sits in the upper half of wParam: 120 gives 0x00780000 and -120 gives
        // 0xFF880000.
        m.wParam = KeyFlags(w->buttons(), w->modifiers()) | ((static_cast<std::uint32_t>(delta) & 0xFFFF) << 16);
        m.lParam = PointParam(w->globalPosition().toPoint());
        seen = {3, w->timestamp(), delta, m.x, m.y};
    } else {
        auto* e = static_cast<QMouseEvent*>(event);
        const Qt::MouseButton b = e->button();
        std::uint32_t base = 0;
        int extra = 0;
        switch (b) {
        case Qt::LeftButton: base = kLeftDown; break;
        case Qt::RightButton: base = kRightDown; break;
        case Qt::MiddleButton: base = kMiddleDown; break;
        case Qt::BackButton: base = kExtraDown, extra = 1; break;
        case Qt::ForwardButton: base = kExtraDown, extra = 2; break;
        default: break;
        }
        if (type == QEvent::MouseMove) {
            m.message = kMouseMove;
        } else {
            // A button without a message number is left to Qt. Moves do not get here, as they need
            // no button.
            if (!base) return false;
            m.message = base + (type == QEvent::MouseButtonRelease ? 1 : type == QEvent::MouseButtonDblClick ? 2 : 0);
        }
        m.wParam = KeyFlags(e->buttons(), e->modifiers()) | (static_cast<std::uint32_t>(extra) << 16);
        m.lParam = PointParam(e->position().toPoint());
        const QPoint global = e->globalPosition().toPoint();
        // The offset of 10 keeps the mouse kinds apart from 1, 2 and 3, which mark key down, key
        // up and wheel.
        seen = {10 + static_cast<int>(type), e->timestamp(), static_cast<int>(b), global.x(), global.y()};
    }
    // An ignored mouse event travels on to the parent widget and passes the filter again; it then
    // gets the first answer instead of a second offer.
    if (seen == last_) return last_.taken;
    seen.taken = Offer(m);
    last_ = seen;
    return seen.taken;
}

}  // namespace korvia::viewer::view::window::qt
