/*
 * Runs the split command from the toolbar registry to the views. The route function takes the
 * active window from the frame's hooks and hands it to SplitSelectedSeries, which judges each
 * selected view by itself and reports refusals through the callback it is given. Its result only
 * decides whether the thumbnail panel is brought up to date. The command is enabled for any window
 * that is not blank, so an unsuitable series is answered with a message and not with a disabled
 * button.
 */
#include "WireSplitSeries.h"

#include <QDockWidget>

#include <cstdio>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::app {

namespace {

// The format comes from the text table and may use one or both names; printf ignores an argument
// the format does not use. A 10 character format with one %s and a 5 character name gets 31 bytes
// and is cut to the 13 written. A formatting error gives an empty text.
std::string SplitText(unsigned id, const std::string& first, const std::string& second = {}) {
    const std::string format = ViewerText(id);
    std::string text(format.size() + first.size() + second.size() + 16, '\0');
    const int n = std::snprintf(text.data(), text.size(), format.c_str(), first.c_str(), second.c_str());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

}  // namespace

bool SplitSelectedSeries(view::window::SeriesWindow* window, const std::function<void(const std::string&)>& tell) {
    if (!window || window->IsBlank()) return false;
    bool split = false;
    for (int i = 0; i < window->GetViewCount(); ++i) {
        view::SeriesView* v = window->GetView(i);
        CSeriesNode* series = v && v->IsSelected() ? v->GetSeries() : nullptr;
        if (!series) continue;
        const std::string name = series->GetDisplayName(), modality = series->GetModality();
        // A series that names no modality is let through; only a named one outside these four is
        // refused.
        if (!modality.empty() && modality != "CT" && modality != "MR" && modality != "NM" && modality != "PT") {
            tell(SplitText(kTextCannotSplitModality, name, modality));
            continue;
        }
        const int kind = series->GetSeriesType();
        if (kind != CSeriesNode::SERIES_DICOM && kind != CSeriesNode::SERIES_ECHO) {
            tell(SplitText(kTextNoPartsToSplit, name));
            continue;
        }
        // Read before the split, so that a series separated just now is not reported as split
        // before.
        const bool before = series->PhasesSeparated();
        if (!before) {
            if (CSeriesNode* first = series->SeparateMultiphase(true)) {
                split = true;
                v->SelectSeries(first->GetPatientIndex(), first->GetStudyIndex(), first->GetSeriesIndex(), 0);
            }
        }
        // The phase counter is asked after the attempt and goes first: zero means there was
        // nothing to split, whatever the earlier state. A fresh split with phases gives no
        // message.
        if (series->GetPhaseCounter() == 0) tell(SplitText(kTextNoPartsToSplit, name));
        else if (before) tell(SplitText(kTextSplitBefore, name));
    }
    return split;
}

static bool IsSplitSeriesCommand(std::uint16_t command) { return command == kSplitMultiSeries; }

static bool RouteSplitSeriesCommand(FrameServices& frame, std::uint16_t command) {
    if (command != kSplitMultiSeries) return false;
    // Without the hook the window is null, which SplitSelectedSeries answers with false; the
    // command still counts as handled.
    view::window::SeriesWindow* window = frame.Commands().Hooks().activeWindow ? frame.Commands().Hooks().activeWindow() : nullptr;
    bool split = false;
    try {
        split = SplitSelectedSeries(window, [&frame](const std::string& text) { frame.ShowMessage(text, "Korvia"); });
    } catch (const KorviaException& e) {
        frame.ShowMessage(e.GetMessage(), "Korvia");
    }
    // the panel shows the new series
    auto* panel = frame.DialogParent().findChild<QDockWidget*>("ThumbnailPanel", Qt::FindDirectChildrenOnly);
    if (split && window && panel && panel->isVisible()) window->ScheduleThumbnailUpdate("", 400);
    return true;
}

static std::optional<CommandState> SplitSeriesCommandState(FrameServices& frame, std::uint16_t command) {
    if (command != kSplitMultiSeries) return std::nullopt;
    return CommandState{!frame.IsActiveSeriesWindowBlank(), false};
}

void RegisterSplitSeriesCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("split series", IsSplitSeriesCommand, [&frame](std::uint16_t command) { return RouteSplitSeriesCommand(frame, command); },
                 [&frame](std::uint16_t command) { return SplitSeriesCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
