// The frame's hanging-protocol commands without their windows: stepping through presentation
// groups, and the protocol button's drop-down list with its command ids. User-interface thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::app {

using ids::kPreviousLayout, ids::kNextLayout, ids::kResetLayout, ids::kHangingProtocolBuilder, ids::kProtocolManager,
    ids::kProtocolFirst, ids::kProtocolLast;
inline constexpr const char* kNoProtocol = "No Protocol";

// Texts of the list.
inline constexpr unsigned kTextHpListFull = 244, kTextHpNotListed = 245;
inline constexpr unsigned kTextOnePrior = 282, kTextPriors = 283;

// The protocol names of the drop-down list, "No Protocol" first, each with its command id
// (65000 plus its place), and the name in use.
class CHangingProtocolDropDownManager {
public:
    CHangingProtocolDropDownManager() { Reset(); }
    void Reset();
    // The id of the added name; past id 65150 throws KorviaException (text 244).
    int Add(const std::string& name);
    // Throws KorviaException (text 245) for an id or name not in the list.
    const std::string& NameOf(int id) const;
    int IdOf(const std::string& name) const;
    void SetCurrent(std::string name) { current_ = std::move(name); }
    const std::string& Current() const { return current_; }
    const std::vector<std::string>& Names() const { return names_; }

private:
    std::vector<std::string> names_;
    std::string current_;
};

struct MenuEntry {
    int id = 0;  // 0: a separator
    std::string text;
    bool enabled = true;
    bool checked = false;
    bool operator==(const MenuEntry&) const = default;
};

struct HpDropDownSource {
    // The texts of the protocol button's sub-items (manager, reset, "No Protocol"); none: the
    // button lacks that sub-item.
    std::optional<std::string> managerText, resetText, noProtocolText;
    // The active document's engine bridge; none: no list beyond the manager's entry.
    bool hasEngine = false;
    std::vector<std::pair<std::string, int>> protocols;  // name, number of priors
    std::string protocolInUse;
    std::function<std::string(unsigned)> text;
};

// Fills the list as the button shows it. A list past the last id ends quietly; a name in use
// that the list lacks throws KorviaException (text 245) after the list was made.
std::vector<MenuEntry> BuildHPDropDownList(const HpDropDownSource& source, CHangingProtocolDropDownManager& manager,
                                           std::vector<MenuEntry>* made = nullptr);

// The active window's presentation groups as the layout commands walk them.
struct PgWalk {
    std::function<bool(bool next)> step;  // false at either end (the index stays)
    std::function<bool()> currentEmpty;
    std::function<int()> index;
    std::function<int()> count;
};
struct PgStep {
    bool reached = false;    // a group to show
    bool allViewed = false;  // next only: the last group is the current one now
};
// With skipEmpty (the profile's SKIP_EMPTY_LAYOUTS while no builder is open) the walk goes on
// over empty groups; the index moves with every step, also when no group is left to show.
PgStep StepPresentationGroup(const PgWalk& walk, bool next, bool skipEmpty);

}  // namespace korvia::viewer::app
