/*
 * Extends the base tool bar manager so that menus, accelerators and the mini bar follow the main
 * bar's items. A changed accelerator or type is followed by RenewMenuText, which rebuilds the menu
 * text from the item. ShowForModalities settles visibility first, then rebuilds the menus from the
 * visible commands and passes item state on to the mini bar. AutoSelectTools is a one-time step
 * guarded by the auto-select flag. In builder mode the fixed list builderCommands_ replaces the
 * choice by modality.
 */
#include "korvia/viewer/ui/KorviaToolBarManager.h"

#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/ui/MiniBarManager.h"

namespace korvia::viewer::ui {

CKorviaToolBarManager::CKorviaToolBarManager(ToolBar* toolbar, XmlDocument properties, XmlDocument profile,
                                             ToolBarHost* host)
    : CToolBarManager(toolbar, std::move(properties), std::move(profile), host) {}

CKorviaToolBarManager::~CKorviaToolBarManager() {
    menuCommands_.clear();
    builderCommands_.clear();
}

void CKorviaToolBarManager::RenewMenuText(const CToolBarItem& item) {
    if (!Host().HasApplication()) return;
    std::string text;
    int language = Host().LanguageId();
    if (item.commandId == ids::kLoginAsOther && language != 1033 && language != 0) {
        text = Host().Text(kTextLoginAsOther);
        if (auto cut = text.find('\n'); cut != std::string::npos) text.erase(cut);
        text += item.GetMenuText(14);
    } else {
        text = item.GetMenuText(7);
    }
    Host().SetMenuItemText(item.commandId, text);
}

void CKorviaToolBarManager::AddItem(CToolBarItem* item) {
    if (Host().HasMainWindow()) Host().SetCommandAccelerator(item->commandId, item->accelKey, item->accelFlags);
    CToolBarManager::AddItem(item);
}

bool CKorviaToolBarManager::RemoveItem(int command) {
    Host().RemoveMenuItem(command);
    return CToolBarManager::RemoveItem(command);
}

bool CKorviaToolBarManager::SetItemAccelerator(int command, const std::string& key, bool ctrl, bool alt, bool shift) {
    CToolBarItem* item = GetItem(command);
    if (!item) return false;
    // One bit per modifier: Ctrl+Shift gives 1 + 4 = 5. The item takes the key after the host has
    // accepted it, so a refusal leaves the item and its menu text unchanged.
    unsigned flags = (ctrl ? 1u : 0u) + (alt ? 2u : 0u) + (shift ? 4u : 0u);
    if (!Host().HasMainWindow()) return false;
    if (!Host().SetCommandAccelerator(command, key, flags)) return false;
    item->accelKey = key;
    item->accelFlags = flags;
    RenewMenuText(*item);
    return true;
}

bool CKorviaToolBarManager::SetItemType(int command, int type) {
    bool changed = CToolBarManager::SetItemType(command, type);
    if (CToolBarItem* item = GetItem(command); item && changed) RenewMenuText(*item);
    return changed;
}

void CKorviaToolBarManager::OnCommand(int command) {
    // The base runs first, so the sub-items' checks are read as it left them; if none is checked,
    // the first order is sent.
    CToolBarManager::OnCommand(command);
    if (command != ids::kStackTool) return;
    CToolBarItem* item = GetItem(command);
    if (!item || !item->HasSubItems()) return;
    for (CToolBarItem* sub : item->subItems)
        if (sub->IsChecked()) return;
    if (item->FindSubItem(ids::kOrderFirst) && Host().HasMainWindow()) Host().SendCommand(ids::kOrderFirst);
}

void CKorviaToolBarManager::AutoSelectTools(ModalityMask mask) {
    // An empty mask leaves the flag alone, so a later call with real modalities can still select.
    // A missing main window does set it.
    if (!AnySet(mask)) return;
    if (!Host().HasMainWindow() || IsAutoSelectDone()) {
        SetAutoSelectDone(true);
        return;
    }
    // A copy: posting and activating do not change the list, but keep the walk independent of it.
    std::vector<CToolBarItem*> items(TopLevelItems().begin(), TopLevelItems().end());
    for (CToolBarItem* item : items) {
        if (item->modalityRelated && !item->hidden && item->enabled && item->SharesAutoSelect(mask)) {
            // Posting a toggle's command would flip it, so one that is already checked is left
            // alone.
            if (item->type == kToggle && !item->IsChecked()) Host().PostCommand(item->commandId);
            ActivateTool(item->commandId);
            if (item->commandId == ids::kSpineLabelling) Host().SetSpineLabellingAutoOn();
        }
        if (item->commandId == ids::kStackTool && item->HasSubItems()) {
            if (!item->FindSubItemAutoSelectedFor(mask) && item->FindSubItem(ids::kOrderFirst))
                Host().PostCommand(ids::kOrderFirst);
        }
        if (item->commandId == ids::kWindowLevelTool) {
            int mode = Host().DisplayMode();
            // Mode 0 picks the first window function and 1 the next; for other modes the 0 stands
            // for no choice and no sub-item is checked.
            int chosen = mode == 0 ? ids::kWindowFunctionFirst : mode == 1 ? ids::kWindowFunctionFirst + 1 : 0;
            if (CToolBarItem* sub = chosen ? item->FindSubItem(chosen) : nullptr) sub->SetChecked(true);
        }
    }
    SetAutoSelectDone(true);
}

void CKorviaToolBarManager::ShowForModalities(ModalityMask mask) {
    if (!Host().HasApplication()) return;
    if (builderMode_) {
        ShowOnly(builderCommands_);
        RebuildToolMenus();
        return;
    }
    allHidden_ = true;
    CToolBarManager::ShowForModalities(mask);
    bool any = AnySet(mask);
    if (any) allHidden_ = false;
    bool show = any && !Host().IsLimitedReviewSet();
    if (Bar())
        for (int command : {ids::kSelectAllImages, ids::kSelectAllViews, ids::kScrapbook})
            Bar()->HideButton(command, !show);
    RebuildToolMenus();
    if (!miniBar_) return;
    // Type, modalities and hidden state are copied before the mini bar's own pass, so that it
    // works from current values. A mini item absent from the main bar keeps its own.
    for (CToolBarItem* mini : miniBar_->TopLevelItems()) {
        CToolBarItem* main = GetItem(mini->commandId);
        if (!main) continue;
        miniBar_->SetItemType(mini->commandId, main->type);
        mini->modalityRelated = main->modalityRelated;
        mini->modalities = main->modalities;
        mini->hidden = main->hidden;
    }
    miniBar_->ShowForModalities(mask);
}

void CKorviaToolBarManager::RebuildToolMenus() {
    if (!Host().HasApplication()) return;
    // menuCommands_ holds what the last run added, so it has to be walked before it is cleared.
    for (int command : menuCommands_) Host().RemoveMenuCommand(command);
    Host().RemoveToolMenus();
    menuCommands_.clear();
    std::string menuBar = Host().Text(kTextMenuBar);
    for (const auto& [command, text] : VisibleCommands()) {
        // For "A\B" this gives "A"; without a backslash, find returns npos and it is the whole
        // text. Entries at or under the menu bar's own name are left out.
        std::string first = text.substr(0, text.find('\\'));
        if (text == menuBar || first == menuBar) continue;
        Host().AddMenuItem(command, text);
        menuCommands_.push_back(command);
    }
    Host().RefreshDocumentMenus();
}

}  // namespace korvia::viewer::ui
