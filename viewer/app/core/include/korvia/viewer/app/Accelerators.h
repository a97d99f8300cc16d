// The frame's keys of toolbar items: a table built one key at a time from the keys users give
// to items, checked against the program's fixed keys, the main menu's access keys and the
// other items' keys before a key is bound. The Qt layer turns the table into shortcuts.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvia::viewer::app {

// Entry flags: always virtual key and no invert (3), plus these.
inline constexpr std::uint8_t kAccelVirtKey = 3, kAccelShiftFlag = 4, kAccelCtrlFlag = 8, kAccelAltFlag = 16;

struct AccelEntry {
    std::uint8_t flags;
    std::uint16_t key;
    std::uint16_t command;
    bool operator==(const AccelEntry&) const = default;
};

// The program's fixed keys (copy, paste, the presets of F2 to F12, …).
std::span<const AccelEntry> DefaultAccelerators();
// Entry flags of an item's modifier bits (1 Ctrl, 2 Alt, 4 Shift).
std::uint8_t AccelFlagsOf(unsigned modifiers);

// Texts of the refusals.
inline constexpr unsigned kTextKeyOfMenu = 329;
inline constexpr unsigned kTextKeyOfProgram = 331;
inline constexpr unsigned kTextKeyOfItem = 138;

class CAcceleratorTable {
public:
    struct Outlet {
        std::function<std::string(unsigned)> text;
        std::function<void(const std::string&)> message;
        std::function<bool(const std::string&)> askYesNo;
        // The manager's check against the tools' mouse-move keys; false when the user keeps it there.
        std::function<bool(int code)> keyFreeOfMouseMoves;
        // The name of the main-bar item of a command; nothing when the command has none.
        std::function<std::optional<std::string>(int command)> itemName;
        // The item gives its key up (key and modifiers cleared).
        std::function<void(int command)> clearItemKey;
    };
    explicit CAcceleratorTable(Outlet outlet) : out_(std::move(outlet)) {}

    // Binds the key (a stored key name such as 'F5') with the modifier bits to the command, or
    // unbinds the command for a name that is no key. True when the table holds the binding or
    // nothing had to be done; false when the key was refused (the table is unchanged then).
    bool Bind(int command, const std::string& keyName, unsigned modifiers);
    // True when the key is reserved (conflict -1) or bound to another command (conflict).
    bool IsKeyAssigned(int code, unsigned modifiers, int command, int* conflict, bool* inItemTable) const;

    const std::vector<AccelEntry>& Entries() const { return items_; }
    // Drops every binding, before the toolbars are made again from another profile.
    void Clear() { items_.clear(); }
    bool HasTable() const { return made_; }
    // While set, keys are bound without any check (the toolbars are being built).
    bool building = false;

private:
    Outlet out_;
    std::vector<AccelEntry> items_;
    bool made_ = false;
};

}  // namespace korvia::viewer::app
