// The English names of the virtual-key codes that accelerators and mouse-move keys are shown and
// stored by.
#pragma once

#include <string>

namespace korvia::viewer::ui {

inline constexpr int kVirtualKeyNameCount = 195;
// The 64-byte entries of the name table, index 0 to 194.
extern const char VirtualKeyNameTable[kVirtualKeyNameCount][64];

// The key's name; null for a code without an entry.
const char* GetVirtualKeyName(int code);
// The code of a key name as the toolbar stores it ("'F5'" or "F5"); 0 when no code has that name.
int VirtualKeyFromName(const std::string& name);

}  // namespace korvia::viewer::ui
