/*
 * Translates key codes both ways between virtual-key codes and Qt keys, and builds shortcuts from
 * them. Letters, digits and function keys are worked out by arithmetic; the rest are looked up in
 * one table that serves both directions. The keypad flag travels with the key throughout, since Qt
 * gives a keypad key the same key value as its twin on the main block.
 */
#include "korvia/viewer/ui/qt/QtKeys.h"

namespace korvia::viewer::ui {

namespace {

// One row of the table. Key and keypad flag together have to stay unique, as the search from Qt
// returns the first match: Key_Minus is 0xBD on the main block and 0x6D on the pad.
struct KeyPair {
    int code;
    int key;
    bool keypad;
};

// Letters and digits share their codes with Qt and are handled apart.
constexpr KeyPair kKeys[] = {
    {0x03, Qt::Key_Cancel, false},     {0x08, Qt::Key_Backspace, false},   {0x09, Qt::Key_Tab, false},
    {0x0C, Qt::Key_Clear, false},      {0x0D, Qt::Key_Return, false},      {0x10, Qt::Key_Shift, false},
    {0x11, Qt::Key_Control, false},    {0x12, Qt::Key_Alt, false},         {0x13, Qt::Key_Pause, false},
    {0x14, Qt::Key_CapsLock, false},   {0x15, Qt::Key_Kana_Shift, false},  {0x19, Qt::Key_Kanji, false},
    {0x1B, Qt::Key_Escape, false},     {0x1C, Qt::Key_Henkan, false},      {0x1D, Qt::Key_Muhenkan, false},
    {0x1F, Qt::Key_Mode_switch, false},{0x20, Qt::Key_Space, false},       {0x21, Qt::Key_PageUp, false},
    {0x22, Qt::Key_PageDown, false},   {0x23, Qt::Key_End, false},         {0x24, Qt::Key_Home, false},
    {0x25, Qt::Key_Left, false},       {0x26, Qt::Key_Up, false},          {0x27, Qt::Key_Right, false},
    {0x28, Qt::Key_Down, false},       {0x29, Qt::Key_Select, false},      {0x2A, Qt::Key_Printer, false},
    {0x2B, Qt::Key_Execute, false},    {0x2C, Qt::Key_Print, false},       {0x2D, Qt::Key_Insert, false},
    {0x2E, Qt::Key_Delete, false},     {0x2F, Qt::Key_Help, false},        {0x5B, Qt::Key_Super_L, false},
    {0x5C, Qt::Key_Super_R, false},    {0x5D, Qt::Key_Menu, false},        {0x60, Qt::Key_0, true},
    {0x61, Qt::Key_1, true},           {0x62, Qt::Key_2, true},            {0x63, Qt::Key_3, true},
    {0x64, Qt::Key_4, true},           {0x65, Qt::Key_5, true},            {0x66, Qt::Key_6, true},
    {0x67, Qt::Key_7, true},           {0x68, Qt::Key_8, true},            {0x69, Qt::Key_9, true},
    {0x6A, Qt::Key_Asterisk, true},    {0x6B, Qt::Key_Plus, true},         {0x6D, Qt::Key_Minus, true},
    {0x6E, Qt::Key_Period, true},      {0x6F, Qt::Key_Slash, true},        {0x90, Qt::Key_NumLock, false},
    {0x91, Qt::Key_ScrollLock, false}, {0xA6, Qt::Key_Back, false},        {0xA7, Qt::Key_Forward, false},
    {0xA8, Qt::Key_Refresh, false},    {0xA9, Qt::Key_Stop, false},        {0xAA, Qt::Key_Search, false},
    {0xAB, Qt::Key_Favorites, false},  {0xAC, Qt::Key_HomePage, false},    {0xAD, Qt::Key_VolumeMute, false},
    {0xAE, Qt::Key_VolumeDown, false}, {0xAF, Qt::Key_VolumeUp, false},    {0xB0, Qt::Key_MediaNext, false},
    {0xB1, Qt::Key_MediaPrevious, false}, {0xB2, Qt::Key_MediaStop, false}, {0xB3, Qt::Key_MediaTogglePlayPause, false},
    {0xB4, Qt::Key_LaunchMail, false}, {0xB5, Qt::Key_LaunchMedia, false}, {0xB6, Qt::Key_Launch0, false},
    {0xB7, Qt::Key_Launch1, false},    {0xBA, Qt::Key_Semicolon, false},   {0xBB, Qt::Key_Equal, false},
    {0xBC, Qt::Key_Comma, false},      {0xBD, Qt::Key_Minus, false},       {0xBE, Qt::Key_Period, false},
    {0xBF, Qt::Key_Slash, false},      {0xC0, Qt::Key_QuoteLeft, false},   {0xDB, Qt::Key_BracketLeft, false},
    {0xDC, Qt::Key_Backslash, false},  {0xDD, Qt::Key_BracketRight, false}, {0xDE, Qt::Key_Apostrophe, false},
};

}  // namespace

QtKey QtKeyOfVirtualKey(int code) {
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) return {code, false};
    // The 24 function keys run without a gap in both numberings, so the offset carries over: 0x73
    // is 3 past 0x70 and gives F4.
    if (code >= 0x70 && code <= 0x87) return {Qt::Key_F1 + (code - 0x70), false};
    for (const KeyPair& k : kKeys)
        if (k.code == code) return {k.key, k.keypad};
    return {};
}

// Tries the exact key first and then, for a keypad key, the same key off the pad. The second try
// passes false, so it goes no deeper than one call. Keypad Enter becomes Return and gives 0x0D,
// which maps back to Return without the keypad flag: that trip does not return the key it began
// with.
int VirtualKeyOfQtKey(int key, bool keypad) {
    // Keypad digits must not leave here: keypad 5 is 0x65 from the table, while '5' on the main
    // block is 0x35.
    if (!keypad && ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))) return key;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
    for (const KeyPair& k : kKeys)
        if (k.key == key && k.keypad == keypad) return k.code;
    // A keypad key without a keypad code of its own (Enter, the arrows with Num Lock off).
    if (keypad) return VirtualKeyOfQtKey(key == Qt::Key_Enter ? Qt::Key_Return : key, false);
    return 0;
}

// Bits outside the three accelerator flags are ignored. Code 'S' with modifiers 5, which is 1 for
// Ctrl plus 4 for Shift, gives Ctrl+Shift+S.
QKeySequence KeySequenceOf(int code, unsigned modifiers) {
    QtKey k = QtKeyOfVirtualKey(code);
    if (!k.key) return {};
    Qt::KeyboardModifiers m;
    if (modifiers & kAccelCtrl) m |= Qt::ControlModifier;
    if (modifiers & kAccelAlt) m |= Qt::AltModifier;
    if (modifiers & kAccelShift) m |= Qt::ShiftModifier;
    // Without this, 0x61 and '1' would give the same shortcut, as both map to Key_1.
    if (k.keypad) m |= Qt::KeypadModifier;
    return QKeySequence(QKeyCombination(m, static_cast<Qt::Key>(k.key)));
}

}  // namespace korvia::viewer::ui
