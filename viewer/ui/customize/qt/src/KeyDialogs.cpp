/*
 * Turns Qt key events into virtual-key codes and lets two small dialogs take one of them as their
 * result. Each dialog overrides event(), so a key press reaches its HandleKey before QDialog can
 * use it for focus or for closing. HandleKey stores the key and calls accept() when it takes it;
 * otherwise the dialog stays open and the event may go on to the base class. The caller reads the
 * result from the dialog object after exec() returns.
 */
#include "korvia/viewer/customize/qt/KeyDialogs.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "korvia/viewer/customize/CustomizePage.h"
#include "korvia/viewer/ui/VirtualKeys.h"
#include "korvia/viewer/ui/qt/QtKeys.h"

namespace korvia::viewer::customize::qt {

// The event is cast without a test, so callers must have checked that it is a key event. Modifier
// keys get their general codes here, for example 18 for both Alt and AltGr; other keys go to the
// shared table, with the keypad flag because Qt uses one key value for both places of a digit.
int VirtualKeyOf(const QEvent& event) {
    const auto& key = static_cast<const QKeyEvent&>(event);
    switch (key.key()) {
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return 18;
    case Qt::Key_Meta:
    case Qt::Key_Super_L: return 91;
    case Qt::Key_Super_R: return 92;
    default: break;
    }
    return ui::VirtualKeyOfQtKey(key.key(), (key.modifiers() & Qt::KeypadModifier) != 0);
}

// ---- the accelerator

CToolBarSetAccelDlg::CToolBarSetAccelDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Shortcut Key");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Press the key, with Ctrl, Alt or Shift if you wish, that shall give this function."));
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("cancel");
    // Without focus the button cannot take Space or Enter, so these presses arrive at the dialog.
    cancel->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The three flags gather over the calls: Shift pressed and released, then 5, gives the text '5' in
// quotes with shift true. A key that is not accepted leaves the dialog open and keeps the flags
// gathered so far.
bool CToolBarSetAccelDlg::HandleKey(int code, bool ctrlDown, bool altDown, bool shiftDown) {
    // a modifier held at any key press counts, also when released before the key
    // (the press of a modifier key itself says that key is down)
    ctrl = ctrl || ctrlDown || code == 17 || code == 162 || code == 163;
    alt = alt || altDown || code == 18 || code == 164 || code == 165;
    shift = shift || shiftDown || code == 16 || code == 160 || code == 161;
    if (!IsAcceptedKey(code)) return false;
    const char* name = ui::GetVirtualKeyName(code);
    keyText = std::string("'") + (name ? name : "") + "'";
    done = true;
    accept();
    return true;
}

// Sets done with an empty text, so AskAccelerator returns an Accelerator without a key. Cancel
// leaves done false and gives nullopt instead.
void CToolBarSetAccelDlg::OnNoKey() {
    keyText.clear();
    ctrl = alt = shift = false;
    done = true;
    accept();
}

bool CToolBarSetAccelDlg::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride) {
        e->accept();  // every key comes here first, none goes to a shortcut
        return true;
    }
    if (e->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(e);
        const Qt::KeyboardModifiers m = key->modifiers();
        if (HandleKey(VirtualKeyOf(*e), m & Qt::ControlModifier, m & Qt::AltModifier, m & Qt::ShiftModifier)) return true;
        // Tab would move the focus in QWidget's handling, so it ends here.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return true;
    }
    return QDialog::event(e);
}

// ---- the mouse-move key

CSetMouseButtonMapDlg::CSetMouseButtonMapDlg(const QString& prompt, std::function<void(const std::string&)> message,
                                             std::function<std::string(unsigned)> text, QWidget* parent)
    : CSmartTextDialog(kTemplate, parent, 200, 60), message_(std::move(message)), text_(std::move(text)) {
    setWindowTitle("Mouse-Move Key");
    auto* label = new QLabel;
    Place(kPrompt, label, 7, 7, 186, 20);
    auto* cancel = new QPushButton("Cancel");
    cancel->setFocusPolicy(Qt::NoFocus);
    Place(kCancel, cancel, 143, 38, 50, 14);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    int grown = 0;
    // If the prompt needs more height than its 20 units, Cancel moves down by the growth and is
    // not covered.
    if (FitText(kPrompt, prompt, true, false, grown) && grown > 0) MoveDown(kCancel, grown);
}

bool CSetMouseButtonMapDlg::HandleKey(int code) {
    switch (code) {
    case 32:
    case 9:
    case 27:
    case 18:
    case 17:
    case 16:
        key_ = -1;
        if (message_) message_(text_(162) + "\n" + text_(163));
        return false;
    default: break;
    }
    // These are F2 to F12. F7 has code 118 and is refused, while F1 with 112 passes.
    if (code >= 113 && code <= 123) {
        key_ = -1;
        if (message_) message_(text_(kTextReservedKeys));
        return false;
    }
    // A key without a code is ignored without a message, and the dialog goes on waiting.
    if (code <= 0) return false;
    key_ = code;
    accept();
    return true;
}

// A refused key other than Tab still goes to the base class, which is how Escape gives its message
// and then closes the dialog with GetKey() at -1.
bool CSetMouseButtonMapDlg::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride) {
        e->accept();
        return true;
    }
    if (e->type() == QEvent::KeyPress) {
        const int code = VirtualKeyOf(*e);
        if (HandleKey(code)) return true;
        // after its message, Escape still cancels; Tab moves nothing
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) return true;
    }
    return CSmartTextDialog::event(e);
}

}  // namespace korvia::viewer::customize::qt
