// The frame's commands of the wired subsystems: calibration (6365), the window/level
// sensitivity dialog (6124), the magnifier (6303, 8400 to 8403), and the reference-line,
// view-linking and 3-D cursor modes the views read.
#include <QGuiApplication>
#include <QScreen>

#include "FrameServices.h"
#include "WireView.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/contracts/Neighbours.h"
#include "korvia/viewer/prefs/qt/SmallDialogs.h"
#include "korvia/viewer/tools/Magnifier.h"
#include "korvia/viewer/view/ViewHost.h"
#include "korvia/viewer/view/qt/CalibrationDialog.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

using ids::kAllReferenceLines, ids::kCalibrate, ids::kCurrentReferenceLine, ids::kCursor3DTool,
    ids::kFirstLastReferenceLines, ids::kLinkViewsByPosition, ids::kLinkViewsResettingOffsets, ids::kMagnifierTool,
    ids::kSensitivity;

namespace {

view::window::qt::SeriesWindowFrame* ActiveWindow(FrameServices& frame) {
    return dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
}

std::vector<view::qt::SeriesViewWidget*> Panes(view::window::qt::SeriesWindowFrame& window) {
    std::vector<view::qt::SeriesViewWidget*> panes;
    for (int i = 0; i < view::window::kPanes; ++i)
        if (view::qt::SeriesViewWidget* pane = window.Pane(i); pane && pane->isVisible()) panes.push_back(pane);
    return panes;
}

std::vector<view::qt::SeriesViewWidget*> SelectedPanes(view::window::qt::SeriesWindowFrame& window) {
    std::vector<view::qt::SeriesViewWidget*> selected;
    for (view::qt::SeriesViewWidget* pane : Panes(window))
        if (pane->View().IsSelected()) selected.push_back(pane);
    return selected;
}

// The frame's reference-line modes (6335 all lines, 6324 the first and last, 6326 the current
// image's) and view-linking modes (6312 by position, 6308 with the offsets reset), kept where
// the views read them.
void ToggleReferenceLines(FrameServices& frame, std::uint16_t command) {
    view::ViewEnvironment& env = view::ViewEnv();
    bool& flag = command == kAllReferenceLines         ? env.showAllReferenceLines
                 : command == kFirstLastReferenceLines ? env.showFirstLastReferenceLines
                                                       : env.showCurrentReferenceLine;
    flag = !flag;
    if (flag && command == kAllReferenceLines) env.showFirstLastReferenceLines = env.showCurrentReferenceLine = false;
    if (flag && command != kAllReferenceLines) env.showAllReferenceLines = false;
    env.referenceLinesShown = env.showAllReferenceLines || env.showFirstLastReferenceLines || env.showCurrentReferenceLine;
    view::window::qt::SeriesWindowFrame* window = ActiveWindow(frame);
    if (!window) return;
    if (env.referenceLinesShown) {
        for (view::qt::SeriesViewWidget* pane : SelectedPanes(*window)) pane->View().CreateReferenceLines(true);
    } else {
        for (view::qt::SeriesViewWidget* pane : Panes(*window)) pane->View().RedrawSiblingViews(false);
    }
}

void ToggleViewLinking(FrameServices& frame, std::uint16_t command) {
    view::ViewEnvironment& env = view::ViewEnv();
    const bool byPosition = command == kLinkViewsByPosition;
    const bool on = byPosition ? !(env.positionSync && !env.positionSyncResetsOffset)
                               : !(env.positionSync && env.positionSyncResetsOffset);
    env.positionSync = on;
    env.positionSyncResetsOffset = on && !byPosition;
    if (!on) return;
    frame.SetToolState(kCursor3DTool, 0);  // linking ends the 3-D cursor
    env.cursor3D = false;
    view::window::qt::SeriesWindowFrame* window = ActiveWindow(frame);
    if (!window) return;
    for (view::qt::SeriesViewWidget* pane : SelectedPanes(*window)) {
        if (byPosition) pane->View().SyncToCurrentImage();
        else pane->View().SyncLinkedViews();
    }
}

}  // namespace

void LoadViewOptions(const contracts::UserProfile& profile, const std::string& modality) {
    view::ViewEnvironment& env = view::ViewEnv();
    const bool lines = profile.GetModalityIntPref(modality, ids::kPrefReferenceLines, 0) != 0;
    env.showFirstLastReferenceLines = env.showCurrentReferenceLine = lines;
    if (lines) env.showAllReferenceLines = false;
    env.referenceLinesShown = env.showAllReferenceLines || lines;
    env.positionSync = profile.GetModalityIntPref(modality, ids::kPrefViewLinking, 0) != 0;
    env.positionSyncResetsOffset = false;
}

void CalibrateSelectedViews(FrameServices& frame) {
    view::window::qt::SeriesWindowFrame* window = ActiveWindow(frame);
    if (!window) return;
    const std::vector<view::qt::SeriesViewWidget*> panes = Panes(*window);
    for (view::qt::SeriesViewWidget* pane : SelectedPanes(*window)) view::qt::CalibrateView(*pane, panes);
}

void ShowSensitivityDialog(FrameServices& frame) {
    // Modeless, one more each time; it deletes itself when closed. The value takes effect at
    // once: the views read it at every window/level step.
    auto* dialog = new prefs::qt::SensitivityDialog(&frame.DialogParent());
    dialog->show();
    const QWidget& parent = frame.DialogParent();
    const QRect screen = parent.screen() ? parent.screen()->availableGeometry() : parent.geometry();
    dialog->move(screen.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

static bool RouteWiredCommand(FrameServices& frame, std::uint16_t command) {
    if (command >= ids::kMagnifyFirst && command <= ids::kMagnifyLast) {
        OnMagnification(frame, command);
        return true;
    }
    switch (command) {
    case kCalibrate: CalibrateSelectedViews(frame); return true;
    case kSensitivity: ShowSensitivityDialog(frame); return true;
    case kAllReferenceLines:
    case kFirstLastReferenceLines:
    case kCurrentReferenceLine: ToggleReferenceLines(frame, command); return true;
    case kLinkViewsByPosition:
    case kLinkViewsResettingOffsets: ToggleViewLinking(frame, command); return true;
    default: return false;
    }
}

static bool HandlesWiredCommand(std::uint16_t command) {
    switch (command) {
    case kCalibrate:
    case kSensitivity:
    case kAllReferenceLines:
    case kFirstLastReferenceLines:
    case kCurrentReferenceLine:
    case kLinkViewsByPosition:
    case kLinkViewsResettingOffsets: return true;
    default: return command >= ids::kMagnifyFirst && command <= ids::kMagnifyLast;
    }
}

static std::optional<CommandState> WiredCommandState(FrameServices& frame, std::uint16_t command) {
    const view::ViewEnvironment& env = view::ViewEnv();
    view::window::qt::SeriesWindowFrame* window = ActiveWindow(frame);
    const bool shows = window && !window->Model().IsBlank();
    switch (command) {
    case kAllReferenceLines: return CommandState{true, env.showAllReferenceLines};
    case kFirstLastReferenceLines: return CommandState{true, env.showFirstLastReferenceLines};
    case kCurrentReferenceLine: return CommandState{true, env.showCurrentReferenceLine};
    case kLinkViewsByPosition: return CommandState{true, env.positionSync && !env.positionSyncResetsOffset};
    case kLinkViewsResettingOffsets: return CommandState{true, env.positionSync && env.positionSyncResetsOffset};
    case kCalibrate: return CommandState{shows, false};
    default: break;
    }
    if (command >= ids::kMagnifyFirst && command <= ids::kMagnifyLast) return CommandState{shows, false};
    return std::nullopt;
}

void RegisterViewsCommands(CommandRegistry& registry, FrameServices& frame) {
    // the 3-D cursor tool moves the other views while its item is on: each command reads it again
    registry.AddPassing("views", {{0, 0xFFFF}},
                        [&frame](std::uint16_t) { view::ViewEnv().cursor3D = frame.GetToolState(kCursor3DTool) != 0; });
    // the magnifier tool itself is the toolbar's
    registry.AddPassing("views", {kMagnifierTool}, [&frame](std::uint16_t) { ShowMagnifierTool(frame); });
    registry.Add("views", HandlesWiredCommand, [&frame](std::uint16_t command) { return RouteWiredCommand(frame, command); },
                 [&frame](std::uint16_t command) { return WiredCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
