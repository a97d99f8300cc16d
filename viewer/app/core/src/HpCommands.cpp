/*
 * Builds the hanging protocol drop-down and steps through presentation groups. The manager ties
 * menu ids to protocol names: an id is kProtocolFirst plus the name's position in names_.
 * BuildHPDropDownList refills the manager as it adds entries, so an id is meaningful only until
 * the next build.
 */
#include "korvia/viewer/app/HpCommands.h"

#include <algorithm>

#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::app {

void CHangingProtocolDropDownManager::Reset() {
    // Position 0 is reserved for the no-protocol entry, so the first name added gets
    // kProtocolFirst + 1.
    names_.assign(1, kNoProtocol);
    current_ = kNoProtocol;
}

int CHangingProtocolDropDownManager::Add(const std::string& name) {
    // The reserved entry uses up one id: a range of ten ids takes nine added names, and the tenth
    // Add throws.
    if (static_cast<int>(names_.size()) > kProtocolLast - kProtocolFirst)
        throw KorviaException(kTextHpListFull, "CHangingProtocolDropDownManager::Add --> list full");
    names_.push_back(name);
    return kProtocolFirst + static_cast<int>(names_.size()) - 1;
}

const std::string& CHangingProtocolDropDownManager::NameOf(int id) const {
    const int at = id - kProtocolFirst;
    if (at < 0 || at >= static_cast<int>(names_.size()))
        throw KorviaException(kTextHpNotListed, "CHangingProtocolDropDownManager::NameOf --> id not listed");
    return names_[static_cast<std::size_t>(at)];
}

int CHangingProtocolDropDownManager::IdOf(const std::string& name) const {
    auto it = std::find(names_.begin(), names_.end(), name);
    if (it == names_.end())
        throw KorviaException(kTextHpNotListed, "CHangingProtocolDropDownManager::IdOf --> name not listed");
    return kProtocolFirst + static_cast<int>(it - names_.begin());
}

std::vector<MenuEntry> BuildHPDropDownList(const HpDropDownSource& source, CHangingProtocolDropDownManager& manager,
                                           std::vector<MenuEntry>* made) {
    std::vector<MenuEntry> local;
    std::vector<MenuEntry>& menu = made ? *made : local;
    menu.clear();
    auto text = [&](unsigned id) { return source.text ? source.text(id) : std::string(); };
    if (source.managerText) {
        menu.push_back({kProtocolManager, *source.managerText});
        menu.push_back({});
    }
    if (!source.hasEngine) return menu;
    if (source.resetText) {
        menu.push_back({kResetLayout, *source.resetText});
        menu.push_back({});
    }
    // Without an engine the function has already returned, leaving the manager as it was.
    manager.Reset();
    manager.SetCurrent(source.protocolInUse);
    menu.push_back({kProtocolFirst, source.noProtocolText.value_or(kNoProtocol)});
    if (source.protocols.empty()) {
        menu.back().enabled = false;
    } else {
        try {
            for (const auto& [name, priors] : source.protocols) {
                // Add comes before push_back, so a name that no longer fits leaves no menu entry
                // behind.
                const int id = manager.Add(name);
                menu.push_back({id, "(*" + std::to_string(priors) + " " + text(priors == 1 ? kTextOnePrior : kTextPriors) +
                                        ") " + name});
            }
        } catch (const KorviaException&) {
            // a full list simply ends
        }
    }
    // This lookup is outside the try block: if the current protocol is not among the listed names,
    // the exception reaches the caller.
    const int current = manager.IdOf(manager.Current());
    for (MenuEntry& entry : menu)
        if (entry.id == current) entry.checked = true;
    return menu;
}

PgStep StepPresentationGroup(const PgWalk& walk, bool next, bool skipEmpty) {
    PgStep end;
    end.reached = walk.step(next);
    while (end.reached && skipEmpty && walk.currentEmpty()) end.reached = walk.step(next);
    // Stepping backwards leaves allViewed as it was. Going forward with four groups, it becomes
    // true at index 3.
    if (next) end.allViewed = walk.index() == walk.count() - 1;
    return end;
}

}  // namespace korvia::viewer::app
