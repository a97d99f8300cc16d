// The frame's commands that work on the series windows: the view family (each selected view of
// the active, non-blank series window, in index order), the display commands of the frame, the
// study and layout steps, and the state each menu entry and toolbar button shows. A command the
// program has no handler for is never enabled; the frame asks HasHandler before it trusts the
// command table. Headless: the hooks are the frame's, and tests fill them with plain models.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CommandRegistry.h"
#include "korvia/viewer/app/Menus.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::ui {
class CToolBarManager;
}

namespace korvia::viewer::app {

// What the commands reach of the frame. Unset hooks: the command that needs one is disabled.
struct FrameCommandHooks {
    // The active series window (null when none or the active child is no series window) and
    // every open one.
    std::function<view::window::SeriesWindow*()> activeWindow;
    std::function<std::vector<view::window::SeriesWindow*>()> windows;
    // The series window's own handling of a command its frame has no entry for: the pane of
    // view index `view` dispatches it through the view's message map; false when it had none.
    std::function<bool(view::window::SeriesWindow&, int view, std::uint16_t command)> viewCommand;
    // The study information dialog of a view's current image, modal.
    std::function<void(view::SeriesView&)> showStudyInfo;
    // The study manager's list: whether a study exists at that side of the open one, and opening it.
    std::function<bool(int step)> canOpenAdjacentStudy;
    std::function<bool(int step)> openAdjacentStudy;
    // The document's presentation groups of the active window, for the protocol reset.
    std::function<const view::PresentationGroupManager*()> documentGroups;
    // Whether a protocol builder is open: empty layouts are not skipped then.
    std::function<bool()> builderOpen;
    // The active window's panes placed anew after a layout of its protocol changed its format.
    std::function<void()> layOutActive;
    // The main and mini bar managers, and the frame laying its bars out again.
    std::function<ui::CToolBarManager*()> mainToolBar;
    std::function<ui::CToolBarManager*()> miniToolBar;
    std::function<void()> recalcLayout;
    // The magnifier of the active window's views: whether one is there, and its factor from
    // commands 8400..8403.
    std::function<bool()> hasMagnifier;
    std::function<void(int command)> magnify;
    // The commands the frame handles itself, ahead of this table.
    std::function<bool(std::uint16_t)> frameHandles;
    // The frame's own state of those commands; none: enabled.
    std::function<std::optional<CommandState>(std::uint16_t)> frameState;
    // Nobody is logged in: every command of the tool range is disabled.
    std::function<bool()> loggedIn;
};

class FrameCommands {
public:
    explicit FrameCommands(FrameCommandHooks hooks) : h_(std::move(hooks)) {}

    // The command's handler of this table, then the series window's own (step 9 of the frame's
    // routing). True when a handler took it.
    bool Execute(std::uint16_t command);
    // Whether a handler exists for the command: the frame's, this table's, the view's message
    // map, or a mouse tool the views know.
    bool HasHandler(std::uint16_t command) const;
    // The same without the frame's own families: this table's, the views' and their tools'.
    bool HasOwnHandler(std::uint16_t command) const;
    // What the menu entry and the button show. `itemState` is the toolbar item's state (bits 1
    // enabled, 2 checked; -1 without an item).
    CommandState State(std::uint16_t command, int itemState = -1);

    // The grayscale curves of the current tile's image of the first selected view (of the
    // active, non-blank window), and choosing one there: the image keeps its window, the view
    // takes it over. False without such a view or curve.
    std::vector<std::string> CurveNames() const;
    bool ApplyCurve(const std::string& name);

    // The window function of every series window (commands 8100..8102); false for another mode.
    bool SetWindowFunction(int mode);
    int WindowFunction() const { return windowFunction_; }

    FrameCommandHooks& Hooks() { return h_; }

private:
    view::window::SeriesWindow* Active() const;
    view::window::SeriesWindow* ActiveNonBlank() const;
    // The first selected view of the active non-blank window; null when none.
    view::SeriesView* FirstSelected() const;
    int SelectedCount() const;
    // The operation on each selected view of the active non-blank window, in index order, the
    // view count read again before every step.
    template <typename F>
    void ForEachSelected(F&& f);
    bool StepLayout(bool next);
    bool RouteToViews(std::uint16_t command);

    FrameCommandHooks h_;
    int windowFunction_ = 0;
    bool windowFunctionBusy_ = false;
};

// The registry's family of this table.
inline constexpr const char* kSeriesWindowTable = "series windows";

// Tool commands the views draw or act with on a mouse button.
bool IsViewTool(std::uint16_t command);

// The menus as the user sees them: pop-ups of one name (a trailing space aside) are one pop-up,
// and a command that shares its name with a pop-up becomes that pop-up's first entry.
Menu MenuForDisplay(const Menu& menu);

}  // namespace korvia::viewer::app
