#include "korvia/viewer/app/Accelerators.h"

#include <array>

#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/ui/VirtualKeys.h"

namespace korvia::viewer::app {

namespace {

using namespace ids;  // the keys' commands, by name

constexpr std::uint8_t V = kAccelVirtKey, C = kAccelCtrlFlag, A = kAccelAltFlag, S = kAccelShiftFlag;

constexpr std::array<AccelEntry, 33> kDefault = {{
    {V | C, 'C', kEditCopy},         {V | C, 'X', kEditCut},           {V | S, 0x2E, kEditCut},
    {V | C, 'V', kEditPaste},        {V | S, 0x2D, kEditPaste},        {V | C, 'Z', kEditUndo},
    {V | A, 0x08, kEditUndo},        {V | C, 'N', kFileNew},           {V | C, 'O', kFileOpen},
    {V | C, 'P', kFilePrint},        {V | C, 'S', kFileSave},          {V, 0x2E, kDeleteKey},
    {V, 0x24, kFirstImage},          {V | C, 0x24, kFirstImageToo},    {V, 0x23, kLastImage},
    {V | C, 0x23, kLastImageToo},    {V, 0x70, kHelpKey},              {V | S, 0x70, kHelpKey},
    // F2 to F12: the window/level presets, F2 the automatic one
    {V, 0x71, kAutoPreset},          {V, 0x72, kPresetBase + 3},       {V, 0x73, kPresetBase + 4},
    {V, 0x74, kPresetBase + 5},      {V, 0x75, kPresetBase + 6},       {V, 0x76, kPresetBase + 7},
    {V, 0x77, kPresetBase + 8},      {V, 0x78, kPresetBase + 9},       {V, 0x79, kPresetBase + 10},
    {V, 0x7A, kPresetBase + 11},     {V, 0x7B, kPresetLast},           {V | S, 0x75, kPreviousPane},
    {V | C, 0x5B, kStudyManagerKey}, {V | C, 'A', kSelectAllViews},    {V | A, 'V', kHologram},
}};

// The stored name's code: the lowest code of the first table that has the name between
// apostrophes; 0 for none.
int CodeOfName(const std::string& keyName) {
    if (keyName.size() < 2 || keyName.front() != '\'' || keyName.back() != '\'') return 0;
    return ui::VirtualKeyFromName(keyName);
}

// Replaces each %s of the text with the next argument.
std::string Format(std::string text, std::initializer_list<std::string> args) {
    std::size_t at = 0;
    for (const std::string& a : args) {
        at = text.find("%s", at);
        if (at == std::string::npos) break;
        text.replace(at, 2, a);
        at += a.size();
    }
    return text;
}

}  // namespace

std::span<const AccelEntry> DefaultAccelerators() { return kDefault; }

std::uint8_t AccelFlagsOf(unsigned modifiers) {
    std::uint8_t flags = kAccelVirtKey;
    if (modifiers & 1) flags |= kAccelCtrlFlag;
    if (modifiers & 2) flags |= kAccelAltFlag;
    if (modifiers & 4) flags |= kAccelShiftFlag;
    return flags;
}

bool CAcceleratorTable::IsKeyAssigned(int code, unsigned modifiers, int command, int* conflict, bool* inItemTable) const {
    if (conflict) *conflict = 0;
    if (inItemTable) *inItemTable = false;
    if (code == 0) return false;
    // The access keys of the main menu.
    if ((modifiers & 2) && !(modifiers & 1)) {
        for (char c : {'B', 'E', 'F', 'H', 'P', 'T', 'U', 'W'})
            if (code == c) {
                if (conflict) *conflict = -1;
                return true;
            }
    }
    const std::uint8_t flags = AccelFlagsOf(modifiers);
    auto search = [&](std::span<const AccelEntry> table) {
        bool found = false;
        for (const AccelEntry& e : table)
            if (e.flags == flags && e.key == code && e.command != 0 && e.command != command) {
                found = true;
                if (conflict) *conflict = e.command;
            }
        return found;
    };
    if (search(DefaultAccelerators())) return true;
    if (!made_) return false;
    bool found = search(items_);
    if (found && inItemTable) *inItemTable = true;
    return found;
}

bool CAcceleratorTable::Bind(int command, const std::string& keyName, unsigned modifiers) {
    if (keyName.empty() || command == 0) return true;
    const std::uint8_t flags = AccelFlagsOf(modifiers);
    const int code = CodeOfName(keyName);
    int conflict = 0;
    if (!building) {
        const bool ctrlAlt = (modifiers & 3) == 3 && !(modifiers & 4);
        if (ctrlAlt && (code == 0x2E || code == 0x6E)) return false;
        if (code != 0) {
            if ((modifiers & 7) == 0 && out_.keyFreeOfMouseMoves && !out_.keyFreeOfMouseMoves(code)) return false;
            bool inItems = false;
            if (IsKeyAssigned(code, modifiers, command, &conflict, &inItems)) {
                std::string keyText;
                if (modifiers & 1) keyText += "Ctrl + ";
                if (modifiers & 2) keyText += "Alt + ";
                if (modifiers & 4) keyText += "Shift + ";
                keyText += keyName;
                auto text = [&](unsigned id) { return out_.text ? out_.text(id) : std::string(); };
                std::optional<std::string> owner = inItems && out_.itemName ? out_.itemName(conflict) : std::nullopt;
                if (conflict == -1) {
                    if (out_.message) out_.message(Format(text(kTextKeyOfMenu), {keyText}));
                    return false;
                }
                if (!owner) {
                    if (out_.message) out_.message(Format(text(kTextKeyOfProgram), {keyText}));
                    return false;
                }
                if (!out_.askYesNo || !out_.askYesNo(Format(text(kTextKeyOfItem), {keyText, *owner}))) return false;
                if (out_.clearItemKey) out_.clearItemKey(conflict);
            }
        }
    }
    const AccelEntry entry{flags, static_cast<std::uint16_t>(code), static_cast<std::uint16_t>(command)};
    std::vector<AccelEntry> table;
    bool placed = false;
    for (const AccelEntry& e : items_) {
        if (conflict > 0 && e.command == conflict) continue;
        if (e.command == command) {
            if (!placed && code != 0) table.push_back(entry);
            placed = true;
            continue;
        }
        table.push_back(e);
    }
    if (!placed && code != 0) table.push_back(entry);
    items_ = std::move(table);
    made_ = true;
    return true;
}

}  // namespace korvia::viewer::app
