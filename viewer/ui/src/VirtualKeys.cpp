#include "korvia/viewer/ui/VirtualKeys.h"

#include <cstring>

namespace korvia::viewer::ui {

const char VirtualKeyNameTable[kVirtualKeyNameCount][64] = {
    "", "Left Button", "Right Button", "Cancel", "Middle Button", "X1 Button",
    "X2 Button", "Undefined", "Back Space", "Tab", "Reserved", "Reserved",
    "Clear", "Return", "Undefined", "Undefined", "Shift", "Control",
    "Menu", "Pause", "Capital", "Kana", "Undefined", "Junja",
    "Final", "Hanja", "Undefined", "Escape", "Convert", "Nonconvert",
    "Accept", "Mode Change", "Space", "PgUp", "PgDn", "End",
    "Home", "Left Arrow", "Up Arrow", "Right Arrow", "Down Arrow", "Select",
    "Print", "Execute", "Snap shot", "Ins", "Del", "Help",
    "0", "1", "2", "3", "4", "5",
    "6", "7", "8", "9", "Undefined", "Undefined",
    "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "A",
    "B", "C", "D", "E", "F", "G",
    "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S",
    "T", "U", "V", "W", "X", "Y",
    "Z", "Left Windows Key", "Right Windows Key", "Apps", "Reserved", "Reserved",
    "NPad 0", "NPad 1", "NPad 2", "NPad 3", "NPad 4", "NPad 5",
    "NPad 6", "NPad 7", "NPad 8", "NPad 9", "NPad *", "NPad +",
    "|", "NPad -", "NPad .", "NPad /", "F1", "F2",
    "F3", "F4", "F5", "F6", "F7", "F8",
    "F9", "F10", "F11", "F12", "F13", "F14",
    "F15", "F16", "F17", "F18", "F19", "F20",
    "F21", "F22", "F23", "F24", "Unassigned", "Unassigned",
    "Unassigned", "Unassigned", "Unassigned", "Unassigned", "Unassigned", "Unassigned",
    "Num Lock", "Scroll", "OEM specific", "OEM specific", "OEM specific", "OEM specific",
    "OEM specific", "Unassigned", "Unassigned", "Unassigned", "Unassigned", "Unassigned",
    "Unassigned", "Unassigned", "Unassigned", "Unassigned", "Left Shift", "Right Shift",
    "Left Control", "Right Control", "Left Menu", "Right Menu", "Browser Back", "Browser Forward",
    "Browser Refresh", "Browser Stop", "Browser Search", "Browser Favorites", "Browser Start and Home", "Volume Mute",
    "Volume Down", "Volume Up", "Next Track", "Previous Track", "Stop Media", "Play/Pause Media",
    "Start Mail", "Select Media", "Start Application 1", "Start Application 2", ";:", "=+",
    ",<", "-_", ".>", "/?", "`~", "[{",
    "\\|", "]}", "'\"",
};

const char* GetVirtualKeyName(int code) {
    int index = -1;
    if (code >= 0x01 && code <= 0xB7) index = code;
    else if (code >= 0xBA && code <= 0xC0) index = code - 2;
    else if (code >= 0xDB && code <= 0xDE) index = code - 28;
    return index < 0 ? nullptr : VirtualKeyNameTable[index];
}

int VirtualKeyFromName(const std::string& stored) {
    std::string name = stored;
    if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
    if (name.empty()) return 0;
    for (int code = 1; code <= 0xDE; ++code) {
        const char* text = GetVirtualKeyName(code);
        if (text && name == text) return code;
    }
    return 0;
}

}  // namespace korvia::viewer::ui
