/*
 * Finds the owner of a command id and passes commands and state queries to it. Add, AddPassing and
 * SetFallback collect the families; KeyOn then works out an owner for each id of the frame's rows,
 * so that a lookup there need not ask every family again. Run and State both go through OwnerOf,
 * which tries the rows, then the families' own claims, then the fallback. Owners are handed out as
 * pointers into a vector, so a later Add can make them invalid.
 */
#include "CommandRegistry.h"

#include <algorithm>
#include <string>

namespace korvia::viewer::app {

bool CommandRegistry::Owner::Holds(std::uint16_t id) const {
    // A predicate replaces the ranges altogether; ids is not looked at when one is set.
    if (owns) return owns(id);
    return std::any_of(ids.begin(), ids.end(), [id](const CommandIds& r) { return r.Holds(id); });
}

void CommandRegistry::Add(std::string family, std::vector<CommandIds> ids, Handler handler, StateUpdate state) {
    owners_.push_back({std::move(family), std::move(ids), {}, std::move(handler), std::move(state)});
    // Rows exist only after KeyOn, so families added before it are bound once, by KeyOn itself.
    // Each later one needs all rows bound anew.
    if (!rows_.empty()) BindRows();
}

void CommandRegistry::Add(std::string family, Owns owns, Handler handler, StateUpdate state) {
    owners_.push_back({std::move(family), {}, std::move(owns), std::move(handler), std::move(state)});
    if (!rows_.empty()) BindRows();
}

void CommandRegistry::KeyOn(std::vector<CommandIds> rows) {
    rows_.clear();
    for (const CommandIds& ids : rows) rows_.push_back({ids, {}});
    BindRows();
}

// Rebuilds all segments and faults from the current owners. Segments keep an index and not a
// pointer, since owners_ may move its elements when it grows.
void CommandRegistry::BindRows() {
    keyFaults_.clear();
    for (auto row = rows_.begin(); row != rows_.end(); ++row) {
        row->segments.clear();
        // The counter is wider than an id on purpose: a 16-bit one would wrap from 65535 to 0 and
        // never end a row that reaches the last id.
        for (unsigned id = row->ids.first; id <= row->ids.last; ++id) {
            const auto command = static_cast<std::uint16_t>(id);
            // an id of an earlier row is never looked up here
            if (std::any_of(rows_.begin(), row, [command](const Row& r) { return r.ids.Holds(command); })) continue;
            int owner = -1;
            // The search goes on after the first claim to record the others. With three claimants
            // two faults are noted, each naming the first family.
            for (std::size_t i = 0; i < owners_.size(); ++i) {
                if (!owners_[i].Holds(command)) continue;
                if (owner < 0) owner = static_cast<int>(i);
                else keyFaults_.push_back(std::to_string(id) + ": " + owners_[static_cast<std::size_t>(owner)].family + " and " + owners_[i].family);
            }
            // An id extends the last segment only if it has the same owner and follows directly,
            // because skipped ids leave gaps. If owner 0 claims 100 to 102 and 105 of a row 100 to
            // 105, the segments are 100 to 102 for 0, 103 to 104 for -1 and 105 for 0.
            if (!row->segments.empty() && row->segments.back().owner == owner && row->segments.back().ids.last + 1u == id)
                row->segments.back().ids.last = command;
            else
                row->segments.push_back({{command, command}, owner});
        }
    }
}

const CommandRegistry::Owner* CommandRegistry::FirstClaim(std::uint16_t id) const {
    for (const Owner& o : owners_)
        if (o.Holds(id)) return &o;
    return nullptr;
}

const CommandRegistry::Owner* CommandRegistry::FallbackOf(std::uint16_t id) const {
    return fallback_.owns && fallback_.owns(id) ? &fallback_ : nullptr;
}

void CommandRegistry::AddPassing(std::string family, std::vector<CommandIds> ids, std::function<void(std::uint16_t)> act) {
    passing_.push_back({std::move(family), std::move(ids), std::move(act)});
}

void CommandRegistry::SetFallback(std::string family, Owns owns, Handler handler) {
    fallback_ = {std::move(family), {}, std::move(owns), std::move(handler), {}};
}

const CommandRegistry::Owner* CommandRegistry::OwnerOf(std::uint16_t id) const {
    // The first row that holds an id also has a segment for it, so the search ends there. A
    // segment with owner -1 goes straight to the fallback without asking the families again.
    for (const Row& row : rows_) {
        if (!row.ids.Holds(id)) continue;
        for (const Segment& segment : row.segments)
            if (segment.ids.Holds(id))
                return segment.owner >= 0 ? &owners_[static_cast<std::size_t>(segment.owner)] : FallbackOf(id);
    }
    if (const Owner* owner = FirstClaim(id)) return owner;
    return FallbackOf(id);
}

// Asks the claims directly and ignores the rows, so it also finds double claims on ids outside
// them. The fallback counts only when no family claims the id.
std::vector<const CommandRegistry::Owner*> CommandRegistry::OwnersOf(std::uint16_t id) const {
    std::vector<const Owner*> found;
    for (const Owner& o : owners_)
        if (o.Holds(id)) found.push_back(&o);
    if (found.empty() && fallback_.owns && fallback_.owns(id)) found.push_back(&fallback_);
    return found;
}

bool CommandRegistry::Run(std::uint16_t id) const {
    // Each passing family whose ids match acts once, even if the command turns out to have no
    // owner.
    for (const Passing& p : passing_)
        if (std::any_of(p.ids.begin(), p.ids.end(), [id](const CommandIds& r) { return r.Holds(id); })) p.act(id);
    // an owner that declines hands the command on to the fallback, as one nobody owns
    if (const Owner* owner = OwnerOf(id); owner && owner != &fallback_ && owner->handler && owner->handler(id)) return true;
    // Reached too when the fallback is the owner, which the test above leaves out so that its
    // handler runs once and not twice. Its owns is not asked here, so it also gets ids it does not
    // claim.
    return fallback_.handler ? fallback_.handler(id) : false;
}

CommandState CommandRegistry::State(std::uint16_t id) const {
    const Owner* owner = OwnerOf(id);
    if (!owner) return {};
    // An update may return nothing for an id, which then shows as enabled and unchecked, like one
    // whose owner has no update. That includes the ids of the fallback, which is stored without
    // one.
    if (owner->state)
        if (std::optional<CommandState> state = owner->state(id)) return *state;
    return {true, false};
}

std::vector<std::string> CommandRegistry::Families() const {
    std::vector<std::string> names;
    // A family may be added several times with different handlers; its first entry decides its
    // place.
    for (const Owner& o : owners_)
        if (std::find(names.begin(), names.end(), o.family) == names.end()) names.push_back(o.family);
    return names;
}

}  // namespace korvia::viewer::app
