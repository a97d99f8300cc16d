// The keys of the toolbar's accelerators and mouse-move keys are stored as virtual-key codes;
// Qt speaks Qt::Key with a keypad modifier. This maps one onto the other.
#pragma once

#include <QKeySequence>
#include <Qt>

namespace korvia::viewer::ui {

// Modifier bits of an item's accelerator.
inline constexpr unsigned kAccelCtrl = 1, kAccelAlt = 2, kAccelShift = 4;

struct QtKey {
    int key = 0;          // Qt::Key; 0 for a code without a Qt key
    bool keypad = false;  // the key lies on the numeric pad
};
QtKey QtKeyOfVirtualKey(int code);
// The virtual-key code of a Qt key; 0 when it has none.
int VirtualKeyOfQtKey(int key, bool keypad);
// The shortcut of a code with the accelerator's modifier bits; empty for a code without a Qt key.
QKeySequence KeySequenceOf(int code, unsigned modifiers);

}  // namespace korvia::viewer::ui
