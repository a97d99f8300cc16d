/*
 * Lists the hanging protocols as a menu and carries out the choice made from it. Building the menu
 * hands the frame's shared `dropDown` object to the list builder, and routing and command state
 * later read the names back from that same object by command id. An id therefore has a meaning
 * only relative to the list held there. Without a FrameProtocols the menu can still be built, but
 * its protocol commands do nothing.
 */
#include "WireProtocols.h"

#include "FrameCommands.h"
#include "FrameProtocols.h"
#include "FrameServices.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/HpCommands.h"
#include "korvia/viewer/prefs/qt/OptionsDialog.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

constexpr const char* kDropDownContext = "CMainFrame::OnApplyHangingProtocolFromDropDownMenu";

view::window::qt::SeriesWindowFrame* ProtocolWindow(FrameServices& frame) {
    return dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
}

bool InProtocolRange(std::uint16_t command) { return command >= kProtocolFirst && command <= kProtocolLast; }

}  // namespace

DropMenu ProtocolDropDown(FrameServices& frame) {
    HpDropDownSource source;
    ui::CToolBarManager* bars = frame.MainToolBarManager();
    if (ui::CToolBarItem* item = bars ? bars->GetItem(kHangingProtocolBuilder) : nullptr) {
        // An absent or hidden sub-item gives nullopt, which keeps it distinct from an item whose
        // text is empty.
        auto sub = [&](int id) -> std::optional<std::string> {
            ui::CToolBarItem* s = item->FindSubItem(id);
            if (!s || s->hidden) return std::nullopt;
            return s->GetMenuText(1 | 4);
        };
        source.managerText = sub(kProtocolManager);
        source.resetText = sub(kResetLayout);
    }
    source.noProtocolText = kNoProtocol;
    FrameProtocols* protocols = frame.Protocols();
    view::window::qt::SeriesWindowFrame* window = ProtocolWindow(frame);
    source.hasEngine = window && protocols && protocols->Active();
    // `hasEngine` already proves that both `window` and `protocols` are non-null, so the
    // dereferences here depend on the line above.
    if (source.hasEngine) source.protocols = protocols->ProtocolsOf(*window);
    source.protocolInUse = window && window->Document() ? window->Document()->GetProtocolName() : kNoProtocol;
    source.text = [](unsigned id) { return ViewerText(id); };

    // Stands in when there is no FrameProtocols; its content is lost on return, which does no harm
    // because routing then has nothing to apply either.
    CHangingProtocolDropDownManager local;
    // Declared outside the try so that entries added before an exception still reach the menu.
    std::vector<MenuEntry> entries;
    try {
        BuildHPDropDownList(source, protocols ? protocols->dropDown : local, &entries);
    } catch (const KorviaException&) {
        // the protocol in use is not listed: nothing is checked
    }
    DropMenu menu;
    for (const MenuEntry& e : entries) {
        if (e.id == 0) {
            menu.AppendSeparator();
            continue;
        }
        DropEntry& entry = menu.Append(e.text, static_cast<std::uint16_t>(e.id));
        entry.checked = e.checked;
        // Only protocol ids take over the enabled flag; the other entries, such as manager and
        // reset, keep the defaults of DropEntry.
        if (InProtocolRange(static_cast<std::uint16_t>(e.id))) {
            entry.enabled = e.enabled;
            entry.grayed = !e.enabled;
        }
    }
    return menu;
}

void AddProtocolMenuPaths(ui::CToolBarManager* bars, const std::function<void(int, const std::string&)>& add) {
    if (!bars) return;
    for (int command : {kPreviousLayout, kNextLayout, kHangingProtocolBuilder}) {
        ui::CToolBarItem* item = bars->GetItem(command);
        // A hidden parent takes its sub-items with it: none of their paths are added, even if they
        // are visible themselves.
        if (!item || item->hidden) continue;
        add(command, item->GetMenuText(6));
        for (ui::CToolBarItem* sub : item->subItems)
            if (sub && !sub->hidden) add(sub->commandId, sub->GetMenuText(6));
    }
}

static bool IsProtocolCommand(std::uint16_t command) { return InProtocolRange(command); }

static bool RouteProtocolCommand(FrameServices& frame, std::uint16_t command) {
    if (!InProtocolRange(command)) return false;
    FrameProtocols* protocols = frame.Protocols();
    view::window::qt::SeriesWindowFrame* window = ProtocolWindow(frame);
    // True although nothing was applied: the command belongs to this family, whether or not there
    // is a window to act on.
    if (!protocols || !window) return true;
    try {
        const std::string name = protocols->dropDown.NameOf(command);
        if (name == kNoProtocol) FrameProtocols::RemoveProtocol(*window);
        else protocols->ApplyByName(*window, name);
    } catch (const KorviaException& e) {
        prefs::qt::QtNotice(&frame.DialogParent()).ShowException(e, kDropDownContext);
    }
    return true;
}

static std::optional<CommandState> ProtocolCommandState(FrameServices& frame, std::uint16_t command) {
    if (!InProtocolRange(command)) return std::nullopt;
    FrameProtocols* protocols = frame.Protocols();
    const std::size_t listed = protocols ? protocols->dropDown.Names().size() : 0;
    // The range check above keeps this subtraction from going negative. With three names listed,
    // 65002 gives index 2 and is enabled, while 65003 gives 3 and is not; with one name listed,
    // even index 0 is disabled.
    const std::size_t at = static_cast<std::size_t>(command - kProtocolFirst);
    // "No Protocol" only beside a protocol it could take the place of
    const bool enabled = ProtocolWindow(frame) && at < listed && listed > 1;
    return CommandState{enabled, false};
}

void RegisterProtocolsCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("protocols", IsProtocolCommand, [&frame](std::uint16_t command) { return RouteProtocolCommand(frame, command); },
                 [&frame](std::uint16_t command) { return ProtocolCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
