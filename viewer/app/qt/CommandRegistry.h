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

private:
    std::vector<Owner> owners_;
    std::vector<Passing> passing_;
    Owner fallback_;
};

}  // namespace korvia::viewer::app
