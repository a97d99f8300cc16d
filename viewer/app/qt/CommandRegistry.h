// The frame's command registry: each command id (or range of ids) has one owner, the family
// that carries it out and says what its menu entry and button show. Each wiring unit fills in
// its own family; the frame dispatches and updates through the registry and knows no family.
// Headless.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace korvia::viewer::app {

struct CommandState {
    bool enabled = false;
    bool checked = false;
    bool operator==(const CommandState&) const = default;
};

struct CommandIds {
    std::uint16_t first;
    std::uint16_t last;
    CommandIds(std::uint16_t id) : first(id), last(id) {}  // NOLINT: one id reads as its range
    CommandIds(std::uint16_t f, std::uint16_t l) : first(f), last(l) {}
    bool Holds(std::uint16_t id) const { return id >= first && id <= last; }
};

class CommandRegistry {
public:
    // True when the handler took the command.
    using Handler = std::function<bool(std::uint16_t)>;
    // What the command's entry and button show; none: enabled, unchecked.
    using StateUpdate = std::function<std::optional<CommandState>(std::uint16_t)>;
    using Owns = std::function<bool(std::uint16_t)>;

    struct Owner {
        std::string family;
        std::vector<CommandIds> ids;
        Owns owns;  // instead of ids, for a family whose ids are not ranges
        Handler handler;
        StateUpdate state;
        bool Holds(std::uint16_t id) const;
    };
    struct Passing {
        std::string family;
        std::vector<CommandIds> ids;
        std::function<void(std::uint16_t)> act;
    };

    // The family's commands, looked up in the order the families were added (first match wins).
    void Add(std::string family, std::vector<CommandIds> ids, Handler handler, StateUpdate state = {});
    void Add(std::string family, Owns owns, Handler handler, StateUpdate state = {});
    // A family that acts on commands on their way to their owner (the volume views turning
    // beside the other views' turn): it runs first and takes nothing.
    void AddPassing(std::string family, std::vector<CommandIds> ids, std::function<void(std::uint16_t)> act);
    // The family that stands behind the others (the series windows' table and the views' own
    // message map): it owns what `owns` holds and no other family claims, and it runs every
    // command no owner took. False: nothing took it.
    void SetFallback(std::string family, Owns owns, Handler handler);

    const Owner* OwnerOf(std::uint16_t id) const;
    // Every owner that claims the id, in order: more than one is a wiring fault.
    std::vector<const Owner*> OwnersOf(std::uint16_t id) const;
    bool IsOwned(std::uint16_t id) const { return OwnerOf(id) != nullptr; }
    // The passing families' acts, then the owner's handler, then the fallback's.
    bool Run(std::uint16_t id) const;
    // Disabled without an owner; the owner's update, or enabled when it has none.
    CommandState State(std::uint16_t id) const;
    // The families in the order they were added, each once.
    std::vector<std::string> Families() const;

    // The frame's table as the key: its command rows in its order (first match wins). Each id
    // of a row is bound to the family that claims it, or to none (the fallback's then), and a
    // lookup goes through the rows first; ids that no row holds are looked up in the order the
    // families were added. A family added later is bound too. An id of a row that two families
    // claim is bound to the first and named in KeyFaults. A family's claim is fixed once added.
    void KeyOn(std::vector<CommandIds> rows);
    const std::vector<std::string>& KeyFaults() const { return keyFaults_; }

private:
    // Consecutive ids of a row bound to one owner (-1: no family).
    struct Segment {
        CommandIds ids;
        int owner;
    };
    struct Row {
        CommandIds ids;
        std::vector<Segment> segments;
    };
    void BindRows();
    const Owner* FirstClaim(std::uint16_t id) const;
    const Owner* FallbackOf(std::uint16_t id) const;

    std::vector<Owner> owners_;
    std::vector<Row> rows_;
    std::vector<std::string> keyFaults_;
    std::vector<Passing> passing_;
    Owner fallback_;
};

}  // namespace korvia::viewer::app
