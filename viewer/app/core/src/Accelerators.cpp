#include "korvia/viewer/app/Accelerators.h"

#include <array>

#include "korvia/viewer/ui/VirtualKeys.h"

namespace korvia::viewer::app {

namespace {

constexpr std::uint8_t V = kAccelVirtKey, C = kAccelCtrlFlag, A = kAccelAltFlag, S = kAccelShiftFlag;

constexpr std::array<AccelEntry, 33> kDefault = {{
    {V | C, 'C', 33106},  {V | C, 'X', 57635},  {V | S, 0x2E, 57635}, {V | C, 'V', 57637},
    {V | S, 0x2D, 57637}, {V | C, 'Z', 57643},  {V | A, 0x08, 57643}, {V | C, 'N', 57600},
    {V | C, 'O', 57601},  {V | C, 'P', 57607},  {V | C, 'S', 57603},  {V, 0x2E, 6352},
    {V, 0x24, 6353},      {V | C, 0x24, 6355},  {V, 0x23, 6354},      {V | C, 0x23, 6356},
    {V, 0x70, 6390},      {V | S, 0x70, 6390},  {V, 0x71, 8773},      {V, 0x72, 8774},
    {V, 0x73, 8775},      {V, 0x74, 8776},      {V, 0x75, 8777},      {V, 0x76, 8778},
    {V, 0x77, 8779},      {V, 0x78, 8780},      {V, 0x79, 8781},      {V, 0x7A, 8782},
    {V, 0x7B, 8783},      {V | S, 0x75, 57681}, {V | C, 0x5B, 6357},  {V | C, 'A', 6323},
    {V | A, 'V', 6422},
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
