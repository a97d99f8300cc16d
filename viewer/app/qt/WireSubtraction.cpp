/*
 * Shows and hides the frame's subtraction dialog by command. The dialog is made at the first use
 * and afterwards found again by its object name among the direct children of the dialog parent, so
 * its controls persist while it is hidden. A hook on the shared view selection refreshes it while
 * it is visible, and the command is enabled by testing the selected views.
 */
#include "WireSubtraction.h"

#include <QPointer>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "SubtractionDialog.h"
#include "WireImageCommands.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/ViewSelection.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::app {

namespace {

SubtractionDialog* FindSubtraction(FrameServices& frame) {
    return frame.DialogParent().findChild<SubtractionDialog*>("subtraction", Qt::FindDirectChildrenOnly);
}

SubtractionDialog* MakeSubtraction(FrameServices& frame) {
    FrameServices* owner = &frame;
    auto* dialog = new SubtractionDialog(SelectedOf(frame), [owner] { return owner->IsActiveSeriesWindowBlank(); }, &frame.DialogParent());
    // A new active window or selection shows its values; a hook set before keeps running.
    view::SelectionHooks& hooks = view::Selection();
    // The former hook is copied and called first, so other listeners keep working. The hook can
    // outlive the dialog; the QPointer turns null when the dialog is deleted, and the hook then
    // only passes the call on.
    auto before = hooks.activeWindowChanged;
    QPointer<SubtractionDialog> guard(dialog);
    hooks.activeWindowChanged = [before, guard] {
        if (before) before();
        if (guard && guard->isVisible()) {
            guard->Control().Refresh();
            guard->ShowState();
        }
    };
    return dialog;
}

}  // namespace

bool OffersSubtraction(view::SeriesView& v) {
    // The cheap tests come first; the tile is looked up only for XA. An empty tile or an image
    // with one frame gives false, two frames are enough.
    if (v.IsVolumeMode() || v.GetModality() != "XA") return false;
    CImage* image = v.GetTileImage(v.GetCurrentTileRow(), v.GetCurrentTileColumn());
    return image && image->numberOfFrames > 1;
}

static bool IsSubtractionCommand(std::uint16_t command) { return command == kSubtractionControl; }

static bool RouteSubtractionCommand(FrameServices& frame, std::uint16_t command) {
    if (command != kSubtractionControl) return false;
    // On a blank window the command is consumed without effect, so a dialog already open stays
    // open.
    if (frame.IsActiveSeriesWindowBlank()) return true;
    SubtractionDialog* dialog = FindSubtraction(frame);
    if (!dialog) dialog = MakeSubtraction(frame);
    if (dialog->isVisible()) {
        dialog->hide();
    } else {
        dialog->show();
        dialog->raise();
    }
    return true;
}

static std::optional<CommandState> SubtractionCommandState(FrameServices& frame, std::uint16_t command) {
    if (command != kSubtractionControl) return std::nullopt;
    // One suitable view among the selected ones is enough; an empty selection leaves the command
    // disabled.
    for (view::SeriesView* v : SelectedOf(frame)())
        if (OffersSubtraction(*v)) return CommandState{true, false};
    return CommandState{false, false};
}

void RegisterSubtractionCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("subtraction", IsSubtractionCommand, [&frame](std::uint16_t command) { return RouteSubtractionCommand(frame, command); },
                 [&frame](std::uint16_t command) { return SubtractionCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
