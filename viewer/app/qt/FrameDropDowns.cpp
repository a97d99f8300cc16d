/*
 * Builds the menu that drops from a toolbar button out of the button's sub-items, and brings the
 * kept window/level submenu of the menu bar up to date. BuildToolDropDown first settles the stack
 * tool's choice, then fills a fresh DropMenu according to the button's command. Both paths share
 * AppendWindowLevelPresets, whose inMenuBar flag tells the kept menu, where entries of the last
 * opening must go first, from the fresh one. Opening a menu has side effects: it can rebind the
 * current image's preset keys and send a command.
 */
#include "FrameDropDowns.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/overlay/WLPresets.h"
#include "korvia/viewer/ui/ToolBarItem.h"
#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::app {

// The reference points into the entries vector, so it holds only until this menu is next changed;
// set the entry's fields at once.
DropEntry& DropMenu::Append(const std::string& text, std::uint16_t command) {
    DropEntry& e = entries.emplace_back();
    e.text = text;
    e.command = command;
    return e;
}

void DropMenu::AppendSeparator() { entries.emplace_back().separator = true; }

// Separators and submenu heads are passed over, so a head that carries a command, as the curve
// picker's can, is not found by it. Among duplicates the first entry wins.
DropEntry* DropMenu::Find(std::uint16_t command) {
    for (DropEntry& e : entries)
        if (!e.separator && !e.submenu && e.command == command) return &e;
    return nullptr;
}

// Takes out one entry at most, the first match; a command listed twice is still there after one
// call.
bool DropMenu::Remove(std::uint16_t command) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const DropEntry& e) { return !e.separator && !e.submenu && e.command == command; });
    if (it == entries.end()) return false;
    entries.erase(it);
    return true;
}

// Drops leading, doubled and trailing separators: separator, A, separator, separator, B, separator
// becomes A, separator, B.
void DropMenu::TidySeparators() {
    std::vector<DropEntry> kept;
    for (DropEntry& e : entries) {
        if (e.separator && (kept.empty() || kept.back().separator)) continue;
        kept.push_back(std::move(e));
    }
    while (!kept.empty() && kept.back().separator) kept.pop_back();
    entries = std::move(kept);
}

namespace {

std::string Upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // non-ASCII bytes have where char is signed.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string KeyText(int key, const std::string& name) { return "F" + std::to_string(key) + ": " + name; }

std::uint16_t PresetCommand(int key) { return static_cast<std::uint16_t>(kPresetBase + key); }

}  // namespace

void AppendWindowLevelPresets(DropMenu& menu, const ui::XmlDocument& profile, view::SeriesView& view, bool inMenuBar) {
    const CSeriesSettings* settings = view.GetSeriesSettings();
    // Removing and appending again moves the automatic entry to the end of the kept submenu, ahead
    // of the presets that are re-added in the same way below.
    if (inMenuBar) menu.Remove(kAutoPreset);
    else menu.AppendSeparator();
    DropEntry& automatic = menu.Append("Auto\tF2", kAutoPreset);
    const bool autoOn = settings && settings->defaultWindowLevel != 0;
    if (autoOn) {
        // the first entry of the command, as a check by command marks it
        if (DropEntry* first = menu.Find(kAutoPreset)) first->checked = true;
        else automatic.checked = true;
    }
    const int lastApplied = settings ? settings->presetCommand : 0;
    const std::string modality = settings ? settings->modality : view.GetModality();

    // Keys taken by the modality's presets; the image's own tables may use only what is left.
    std::set<int> usedKeys;
    std::set<std::string> named;  // uppercase labels the list shows already
    // The items of the modality, compared as values: nothing of the image's data goes into a query.
    for (const WLPresetItem& item : profile ? WLPresetsOf(profile, modality) : std::vector<WLPresetItem>{}) {
        // Only a preset without values of its own (window and level both 0) hides an image table
        // of the same label: such a preset named "Normal(W/L)" keeps out the table labelled
        // "NORMAL(W/L)". A preset with values leaves the table listed.
        if (item.window == 0 && item.level == 0) named.insert(Upper(item.preset));
        usedKeys.insert(item.fnKey);
        const std::uint16_t command = PresetCommand(item.fnKey);
        if (inMenuBar) menu.Remove(command);
        DropEntry& e = menu.Append(KeyText(item.fnKey, item.preset), command);
        // Automatic mode outranks the last preset: while it is on, no numbered entry is checked,
        // whatever presetCommand holds.
        e.checked = lastApplied == command && !autoOn;
    }

    CImage* image = view.GetCurrentImage();
    if (!image) return;
    // The key bindings are rebuilt on each pass, since the free keys depend on the modality's
    // presets; stale ones would point at tables the menu no longer shows under that key.
    image->ClearWLPresets();
    bool separatorPending = true;
    for (int i = 0; i < image->GetVOILUTCount(); ++i) {
        const std::string label = image->GetVOILUTExplanation(i) + (image->IsVOIDataLUT(i) ? "(Data)" : "(W/L)");
        if (named.count(Upper(label))) continue;
        // Lowest free key from F3 to F12: with 3, 4 and 6 taken, the next two tables get 5 and 7.
        // Once all ten are taken, the remaining tables are not listed.
        int key = 3;
        while (key <= 12 && usedKeys.count(key)) ++key;
        if (key > 12) continue;
        if (separatorPending) {
            menu.AppendSeparator();
            separatorPending = false;
        }
        named.insert(Upper(label));
        usedKeys.insert(key);
        // Ties the key to the table's index in the image, which differs from the key: table 0 may
        // sit on F5.
        image->SetWLPreset(key, i);
        const std::uint16_t command = PresetCommand(key);
        if (inMenuBar) menu.Remove(command);
        DropEntry& e = menu.Append(KeyText(key, label), command);
        e.checked = lastApplied == command && !autoOn;
    }
    // The kept submenu loses entries of earlier openings: their separators must not pile up.
    if (inMenuBar) menu.TidySeparators();
}

namespace {

bool Localized(const DropDownContext& c) { return static_cast<bool>(c.localizedText); }

// The localised text, a tab and the accelerator (the key text carries its own tab).
std::string LocalizedEntry(const DropDownContext& c, const ui::CToolBarItem& sub) {
    // The leading tab is cut off because the caller's text adds one; the empty case is tested
    // first, as substr(1) on an empty string throws.
    const std::string key = sub.GetMenuText(4 | 8);
    return c.localizedText(static_cast<std::uint16_t>(sub.commandId)) + "\t" + (key.empty() ? key : key.substr(1));
}

// The sub-item list of a button (English texts, or the localised ones).
void AppendSubItems(DropMenu& menu, ui::CToolBarItem& item, DropDownContext& context, bool curvesAndSeparators) {
    for (ui::CToolBarItem* sub : item.subItems) {
        if (!sub || sub->hidden) continue;
        const auto command = static_cast<std::uint16_t>(sub->commandId);
        // Localised lists stay flat: this branch leaves before the curve submenu and the extra
        // separator. The filter button is exempt and keeps its own texts.
        if (Localized(context) && item.commandId != ids::kFilterApply) {
            menu.Append(LocalizedEntry(context, *sub), command).grayed = true;
            continue;
        }
        if (curvesAndSeparators && command == kCurvePicker) {
            // The current tile's curves of the last selected view, when it has any.
            std::vector<std::string> names;
            if (!context.selected.empty()) {
                view::SeriesView& last = *context.selected.back();
                if (CImage* image = last.GetTileImage(last.GetCurrentTileRow(), last.GetCurrentTileColumn()))
                    image->GetLUTNames(names);
            }
            // Capped to the command range, so that kCurveFirst + i never runs past kCurveLast.
            // With no curves the picker falls through to a plain entry.
            const int count = std::min<int>(static_cast<int>(names.size()), kCurveLast - kCurveFirst + 1);
            if (count > 0) {
                DropEntry& entry = menu.Append(sub->GetMenuText(1 | 4), command);
                entry.submenu = std::make_shared<DropMenu>();
                for (int i = 0; i < count; ++i)
                    entry.submenu
                        ->Append(names[static_cast<std::size_t>(i)], static_cast<std::uint16_t>(kCurveFirst + i))
                        .grayed = true;
                continue;
            }
        }
        menu.Append(sub->GetMenuText(1 | 4), command).grayed = true;
        if (curvesAndSeparators && command == kFilterWholeSeries) menu.AppendSeparator();
    }
}

// A tool whose sub-items are choices: the selected view's choice chosen, the default sent when
// none is.
void ChooseSubItem(ui::CToolBarItem& item, DropDownContext& context, int choice, std::uint16_t fallback) {
    // With no view or several selected there is no single choice to show, so the checks are
    // cleared and no command is sent.
    if (context.selected.size() != 1) {
        for (ui::CToolBarItem* sub : item.subItems)
            if (sub) sub->SetChecked(false);
        return;
    }
    bool matched = false;
    for (ui::CToolBarItem* sub : item.subItems) {
        if (!sub) continue;
        const bool chosen = sub->commandId == choice;
        matched = matched || chosen;
        if (chosen) sub->SetChecked(true);
        else if (sub->IsChecked()) sub->SetChecked(false);
    }
    // The fallback goes out only if the button offers it as a sub-item.
    if (!matched && item.FindSubItem(fallback) && context.sendCommand) context.sendCommand(fallback);
}

}  // namespace

DropMenu BuildToolDropDown(ui::CToolBarItem& item, DropDownContext& context) {
    DropMenu menu;
    const auto command = static_cast<std::uint16_t>(item.commandId);
    if (command == kStackTool) {
        const CSeriesSettings* s = context.selected.size() == 1 ? context.selected.front()->GetSeriesSettings() : nullptr;
        // Without settings the choice is -1, meant to match no sub-item, so the default order is
        // sent.
        ChooseSubItem(item, context, s ? s->imageOrderCommand : -1, kOrderFirst);
    }
    switch (command) {
    case kZoomTool:
        for (ui::CToolBarItem* sub : item.subItems) {
            if (!sub || sub->hidden) continue;
            const auto c = static_cast<std::uint16_t>(sub->commandId);
            if (c == kPixelForPixel) menu.AppendSeparator();
            const std::string text = Localized(context) ? LocalizedEntry(context, *sub) : sub->GetMenuText(1 | 4);
            menu.Append(text, c).enabled = true;
        }
        break;
    case kOpacityEditor:
        // No view shows a volume with a 3-D renderer here: the sub-items, grayed.
        for (ui::CToolBarItem* sub : item.subItems)
            if (sub && !sub->hidden) menu.Append(sub->GetMenuText(1 | 4), static_cast<std::uint16_t>(sub->commandId)).grayed = true;
        break;
    default:
        AppendSubItems(menu, item, context, true);
        if (command == kAnalysisTool && context.analysisPrograms) context.analysisPrograms(menu);
        // Presets belong to one view's settings and image, so a multiple selection gets the
        // sub-items alone.
        if (command == kWindowLevelTool && context.selected.size() == 1)
            AppendWindowLevelPresets(menu, context.profile, *context.selected.back(), false);
        break;
    }
    return menu;
}

void RefreshWindowLevelSubmenu(DropMenu& submenu, DropDownContext& context) {
    // Unless exactly one view is selected, the submenu keeps the entries and checks of its last
    // refresh.
    if (context.selected.size() != 1) return;
    AppendWindowLevelPresets(submenu, context.profile, *context.selected.back(), true);
}

}  // namespace korvia::viewer::app
