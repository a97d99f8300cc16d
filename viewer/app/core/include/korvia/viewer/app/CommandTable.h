// The main frame's message and command table (ordered, first match wins) and the frame's
// command entry, which runs before the table: the labelling filter, both toolbar managers, the
// tool-state flags and the closing of the magnifier.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "korvia/viewer/contracts/Neighbours.h"

namespace korvia::viewer::app {

enum class EntryKind { Message, Command, Update };

enum class UpdateKind {
    Own,            // a handler of its own sets the state
    AlwaysEnabled,
    Empty,          // the item stays as it is
    ToolItemState,  // the 6000..9000 range: the toolbar item's state
};

struct TableEntry {
    EntryKind kind;
    unsigned message;     // for Message entries
    std::uint16_t first;  // command range, first == last for one command
    std::uint16_t last;
    UpdateKind update;    // for Update entries
    bool emptyHandler;    // a Command entry whose handler does nothing
};

// The table in its order.
std::span<const TableEntry> FrameTable();
// The first entry that matches; null when none.
const TableEntry* FindCommandEntry(std::uint16_t command);
const TableEntry* FindUpdateEntry(std::uint16_t command);
const TableEntry* FindMessageEntry(unsigned message);

// What the command entry needs of the frame around it.
struct CommandContext {
    contracts::Labelling* labelling = nullptr;
    contracts::ToolBarManager* mainToolBar = nullptr;
    contracts::ToolBarManager* miniToolBar = nullptr;
    contracts::UserProfile* profile = nullptr;
    std::function<contracts::SeriesWindow*()> activeSeriesWindow;
    std::function<void(std::uint16_t)> postCommand;   // a command message to the frame
    std::function<void()> toggleThumbnailDocking;      // command 8503
    std::function<void()> closeMagnifier;              // only when the magnifier tool opened it
    std::function<void(std::uint16_t)> commandStep;    // the table's steps of 6427..6510 owned elsewhere
    bool veterinaryEdition = false;
};

class CommandRouter {
public:
    explicit CommandRouter(CommandContext context) : c_(std::move(context)) {}

    // The frame's command entry. `route` is the base routing through the table; its result is
    // returned.
    bool OnCommand(std::uint16_t command, const std::function<bool(std::uint16_t)>& route);

    int GetToolState(std::uint16_t command) const;
    void SetToolState(std::uint16_t command, int value) { flags_[command] = value; }

    // The copy-selection history: 32 entries; a store past them is dropped.
    static constexpr int kSelectionHistory = 32;
    void SetSelectionEntry(int value);
    void SetSelectionCount(int count);
    int GetSelectionCount() const { return selectionCount_; }
    int GetSelectionEntry(int index) const;

    CommandContext& Context() { return c_; }

private:
    std::string LastSelectedModality() const;
    CommandContext c_;
    std::map<std::uint16_t, int> flags_;
    std::array<int, kSelectionHistory> selection_{};
    int selectionCount_ = 0;
};

}  // namespace korvia::viewer::app
