/*
 * Connects series windows to the frame's services and handles the commands that explode series or
 * start the MPR tool. WireSeriesWindow fills a window's hooks, while the registered handlers work
 * on whichever window is active. SeriesWindowCommandState holds the rules for when a command may
 * run, and RouteSeriesWindowCommand asks it again before acting, so a disabled command has no
 * effect however it arrives.
 */
#include "WireSeriesWindow.h"

#include "FrameSession.h"
#include "FrameServices.h"
#include "WireFusion.h"
#include "korvia/platform/KeyPath.h"
#include "korvia/viewer/app/Menus.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/view/MprVolume.h"

namespace korvia::viewer::app {

namespace {
using ids::kExplodeSelected, ids::kExplodeKeyImages, ids::kMprTool, ids::kMprLine;

view::window::qt::SeriesWindowFrame* ActiveFrameWindow(FrameServices& frame) {
    return dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
}

bool SelectedViewShowsVolume(view::window::SeriesWindow& window) {
    for (int r = 0; r < window.GetRows(); ++r)
        for (int c = 0; c < window.GetColumns(); ++c)
            if (view::SeriesView* v = window.GetView(r * view::window::kPaneColumns + c); v && v->IsSelected() && view::GetVolumeDisplay(*v))
                return true;
    return false;
}
}  // namespace

// With a session host the name is empty until someone has logged in; the platform's user name is
// used just when there is no host.
std::string LoggedInUser(FrameServices& frame) {
    if (CFrameSessionHost* session = frame.SessionHost())
        return session->Manager().IsLoggedIn() ? session->Manager().GetUserName() : std::string();
    return platform::CurrentUserName();
}

void WireSeriesWindow(FrameServices& frame, view::window::qt::FrameHooks& hooks) {
    hooks.showStudyManager = [&frame] { frame.ShowStudyManager(true); };
    hooks.windowCloseDisabled = frame.LimitedReview().windowCloseDisabled;
    // A copy taken at wiring, so a later login does not change it. The lambda above holds frame by
    // reference, and frame must outlive the hooks.
    hooks.userName = LoggedInUser(frame);
    WireFusion(frame, hooks);
}

static bool IsSeriesWindowCommand(std::uint16_t command) {
    return command == kExplodeSelected || command == kExplodeKeyImages || command == kMprTool;
}

static std::optional<CommandState> SeriesWindowCommandState(FrameServices& frame, std::uint16_t command);

static bool RouteSeriesWindowCommand(FrameServices& frame, std::uint16_t command) {
    if (!IsSeriesWindowCommand(command)) return false;
    view::window::qt::SeriesWindowFrame* window = ActiveFrameWindow(frame);
    // The dereference is valid because the family test above rules out nullopt. A disabled command
    // still returns true, as it belongs here.
    if (!window || !SeriesWindowCommandState(frame, command)->enabled) return true;
    if (command == kMprTool) {
        bool activated = false;
        const std::string message = window->Model().ActivateMprTool(prefs::TheProfileSettings().current.suppressObliqueView, activated);
        // The panes are laid out and repainted whether or not the tool was activated, before any
        // message opens; the tool state changes only on activation.
        window->LayOutPanes();
        window->Repaint();
        if (!message.empty()) frame.ShowMessage(message, "Korvia");
        if (activated) frame.SetToolState(kMprLine, 1);
        return true;
    }
    if (command == kExplodeSelected) window->Model().ExplodeSelectedSeries();
    else window->Model().ExplodeKeyImageSeries();
    window->LayOutPanes();
    window->Repaint();
    return true;
}

static std::optional<CommandState> SeriesWindowCommandState(FrameServices& frame, std::uint16_t command) {
    if (!IsSeriesWindowCommand(command)) return std::nullopt;
    view::window::qt::SeriesWindowFrame* window = ActiveFrameWindow(frame);
    if (!window || window->Model().IsBlank()) return CommandState{};
    view::window::SeriesWindow& model = window->Model();
    // One selected view showing a volume is enough to disable the command, whereas for the MPR
    // tool the first selected view in row order decides.
    if (command == kExplodeSelected) return CommandState{!SelectedViewShowsVolume(model), model.IsExplodedSelected()};
    if (command == kMprTool) {
        // the first selected view decides: neither a volume nor a fused picture
        for (int r = 0; r < model.GetRows(); ++r)
            for (int c = 0; c < model.GetColumns(); ++c)
                if (view::SeriesView* v = model.GetViewAt(r, c); v && v->IsSelected())
                    return CommandState{!v->IsVolumeMode() && !v->GetFusionHelper(), false};
        // With no view selected the MPR tool stays enabled.
        return CommandState{true, false};
    }
    return CommandState{true, model.IsExplodedKeyImages()};
}

void RegisterSeriesWindowCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("series window", IsSeriesWindowCommand, [&frame](std::uint16_t command) { return RouteSeriesWindowCommand(frame, command); },
                 [&frame](std::uint16_t command) { return SeriesWindowCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
