#include "korvia/viewer/ui/ToolBarManager.h"

#include <algorithm>
#include <cstdio>

#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/ui/ButtonImages.h"
#include "korvia/viewer/ui/VirtualKeys.h"

namespace korvia::viewer::ui {

CToolBarManager::CToolBarManager(ToolBar* toolbar, XmlDocument properties, XmlDocument configuration,
                                 ToolBarHost* host)
    : toolbar_(toolbar), properties_(std::move(properties)), configuration_(std::move(configuration)),
      host_(host ? host : &bareHost_) {}

CToolBarManager::~CToolBarManager() {
    topItems_.clear();
    items_.clear();
}

CToolBarItem* CToolBarManager::GetItem(int command, const CToolBarItem* parent) const {
    if (parent) return parent->FindSubItem(command);
    auto it = items_.find(command);
    return it == items_.end() ? nullptr : it->second.get();
}

std::string CToolBarManager::GetDefaultSubItem(std::uint16_t command, const std::string& modality) const {
    const CToolBarItem* item = GetItem(command);
    const CToolBarItem* sub = item ? item->FindSubItemAutoSelectedForModality(modality) : nullptr;
    return sub ? sub->GetName() : std::string();
}

int CToolBarManager::FindSubItem(std::uint16_t command, const std::string& name) const {
    const CToolBarItem* item = GetItem(command);
    const CToolBarItem* sub = item && !name.empty() ? item->FindSubItemByName(name) : nullptr;
    return sub ? sub->commandId : -1;
}

bool CToolBarManager::EnableSubItem(std::uint16_t command, int subCommand) {
    const CToolBarItem* item = GetItem(command);
    CToolBarItem* sub = item ? item->FindSubItem(subCommand) : nullptr;
    if (!sub) return false;
    sub->enabled = true;
    return true;
}

int CToolBarManager::GetItemStateOf(int command) const {
    CToolBarItem* item = GetItem(command);
    return item ? item->GetState() : -1;
}

void CToolBarManager::ShowCaught(const CkvwsException& e) { Host().ShowMessage(e.GetMessage(), Host().Text(kTextErrorCaption)); }

// ---- items and buttons

bool CToolBarManager::SetItemImage(CToolBarItem* item, int resourceId, bool normal, int sizeIndex, bool colour) {
    return item && item->LoadImage(resourceId, normal, sizeIndex, colour);
}

void CToolBarManager::MakeItem(int command, int parent, const std::array<int, 12>& r) {
    CToolBarItem* item = parent == -1
                             ? static_cast<CToolBarItem*>(new CToolBarItemMain("", "", "", "", 0, "", true, false, false, true))
                             : new CToolBarItem("", "", "", "", 0, "", true, false, false, false);
    item->SetId(command);
    item->SetParentId(parent);
    if (parent == -1) item->DeferImages(r);
    try {
        AddItem(item);
    } catch (const CkvwsException&) {
        // The item is gone; the command simply has no new item.
    }
}

void CToolBarManager::AddItem(CToolBarItem* item) {
    std::unique_ptr<CToolBarItem> owned(item);
    if (items_.count(item->commandId)) throw CkvwsException(Host().Text(kTextDuplicateId));
    if (item->parentId == -1) {
        int imageIndex = 0;
        if (toolbar_) {
            if (item->mainItem) {
                Pixels normal, disabled, hot;
                BuildButtonBitmaps(item, normal, disabled, hot);
                ButtonSizeInfo size = GetButtonSizeInfo();
                if (buttonCount_ == 0 || !toolbar_->normal || !toolbar_->disabled || !toolbar_->hot) {
                    toolbar_->normal = MakeImageList(size.width, size.height);
                    toolbar_->disabled = MakeImageList(size.width, size.height);
                    toolbar_->hot = MakeImageList(size.width, size.height);
                }
                imageIndex = static_cast<int>(toolbar_->normal->images.size());
                toolbar_->normal->Add(std::move(normal));
                toolbar_->disabled->Add(std::move(disabled));
                toolbar_->hot->Add(std::move(hot));
            }
            ToolButton button;
            button.command = item->commandId;
            button.image = imageIndex;
            toolbar_->AddButton(button);
        }
        topItems_.push_back(item);
        ++buttonCount_;
    } else {
        CToolBarItem* parent = GetItem(item->parentId);
        if (!parent) throw CkvwsException(Host().Text(kTextNoParent));
        parent->subItems.push_back(item);
        if (toolbar_ && parent->parentId == -1 && parent->type > 0 && ((parent->type & 0x6F) != 0 || (parent->type & 0x100) != 0))
            toolbar_->SetDropDown(parent->commandId, true);
    }
    items_[item->commandId] = std::move(owned);
}

bool CToolBarManager::RemoveItem(int command) {
    CToolBarItem* item = GetItem(command);
    if (!item) return false;
    if (toolbar_) {
        int index = toolbar_->CommandToIndex(command);
        if (index >= 0) {
            int image = toolbar_->Buttons()[static_cast<std::size_t>(index)].image;
            // Only a main item has an image of its own in the lists.
            if (item->mainItem) {
                for (const ImageListPtr& list : {toolbar_->normal, toolbar_->disabled, toolbar_->hot})
                    if (list) list->Remove(image);
                for (ToolButton& b : toolbar_->MutableButtons())
                    if (!b.separator && b.command != command && b.image > image) --b.image;
            }
            toolbar_->DeleteButton(index);
        }
    }
    topItems_.remove(item);
    if (item->parentId != -1)
        if (CToolBarItem* parent = GetItem(item->parentId)) std::erase(parent->subItems, item);
    items_.erase(command);
    return true;
}

void CToolBarManager::OnCommand(int command) {
    CToolBarItem* item = GetItem(command);
    if (!item) return;
    switch (item->type & 0xFF) {
    case 1: case 2: case 4: case 8: case 32: case 64: ActivateTool(command); break;
    default: break;
    }
    item->Execute();
}

void CToolBarManager::RememberPrevious(CToolBarItem* tool) {
    auto& list = previousTools_[currentViewKey_];
    for (auto& [type, id] : list)
        if (type == tool->type) {
            id = tool->commandId;
            return;
        }
    list.emplace_back(tool->type, tool->commandId);
}

std::vector<std::pair<int, int>> CToolBarManager::PreviousTools(ViewKey key) const {
    auto it = previousTools_.find(key);
    return it == previousTools_.end() ? std::vector<std::pair<int, int>>{} : it->second;
}

bool CToolBarManager::ActivateTool(int command) {
    CToolBarItem* item = GetItem(command);
    if (!item) return false;
    std::vector<CToolBarItem*> siblings;
    if (item->parentId != -1) {
        if (CToolBarItem* parent = GetItem(item->parentId)) siblings = parent->subItems;
    } else {
        siblings.assign(topItems_.begin(), topItems_.end());
    }
    if (IsMouseTool(item->type)) {
        for (CToolBarItem* s : siblings)
            if (s != item && s->type == item->type && s->IsChecked()) {
                RememberPrevious(s);
                s->SetChecked(false);
            }
        item->SetChecked(true);
    } else if (item->type == kExclusive) {
        for (CToolBarItem* s : siblings)
            if (s != item && s->type == kExclusive) s->SetChecked(false);
        item->SetChecked(true);
    } else if (item->type == kToggle) {
        item->SetChecked(!item->IsChecked());
    }
    return true;
}

void CToolBarManager::RestorePreviousTool(int type) {
    auto it = previousTools_.find(currentViewKey_);
    if (it == previousTools_.end()) return;
    for (const auto& [t, id] : it->second)
        if (t == type) {
            int command = id;
            ActivateTool(command);
            return;
        }
}

bool CToolBarManager::SetItemType(int command, int type) {
    CToolBarItem* item = GetItem(command);
    if (!item || item->type == type) return false;
    item->SetType(type);
    item->SetChecked(false);
    RefreshButtonImages(command);
    return true;
}

bool CToolBarManager::SetItemAccelerator(int command, const std::string& key, bool ctrl, bool alt, bool shift) {
    CToolBarItem* item = GetItem(command);
    if (!item) return false;
    item->accelKey = key;
    item->accelFlags = (ctrl ? 1u : 0u) + (alt ? 2u : 0u) + (shift ? 4u : 0u);
    return true;
}

bool CToolBarManager::SetItemHidden(int command, bool hidden) {
    CToolBarItem* item = GetItem(command);
    if (!item) return false;
    item->hidden = hidden;
    if (toolbar_) toolbar_->HideButton(command, hidden);
    return true;
}

void CToolBarManager::SetAutoSelect(CToolBarItem* item, const ModalityMask& mask, bool on) {
    if (!item) return;
    if (on && item->type != kCommand && item->type != kToggle)
        for (CToolBarItem* other : topItems_)
            if (other != item && other->type == item->type) other->SetAutoSelect(mask, false);
    item->SetAutoSelect(mask, on);
}

void CToolBarManager::SetAutoSelectById(int command, const ModalityMask& mask, bool on) {
    if (CToolBarItem* item = GetItem(command)) SetAutoSelect(item, mask, on);
}

void CToolBarManager::AppendVisible(CToolBarItem* item) {
    visibleCommands_.emplace_back(item->commandId, item->GetMenuText(6));
    for (CToolBarItem* sub : item->subItems) visibleCommands_.emplace_back(sub->commandId, sub->GetMenuText(6));
}

void CToolBarManager::ShowForModalities(ModalityMask mask) {
    visibleCommands_.clear();
    for (CToolBarItem* item : topItems_) {
        bool hide = item->hidden || (item->modalityRelated && !item->SharesModality(mask));
        if (hide) {
            if (toolbar_) toolbar_->HideButton(item->commandId, true);
            item->SetChecked(false);
            continue;
        }
        if (toolbar_) toolbar_->HideButton(item->commandId, false);
        if (item->modalityRelated) AppendVisible(item);
        allHidden_ = false;
    }
}

void CToolBarManager::ShowOnly(const std::vector<int>& commands) {
    visibleCommands_.clear();
    for (CToolBarItem* item : topItems_) {
        if (std::find(commands.begin(), commands.end(), item->commandId) != commands.end()) {
            if (toolbar_) toolbar_->HideButton(item->commandId, false);
            AppendVisible(item);
            allHidden_ = false;
        } else {
            if (toolbar_) toolbar_->HideButton(item->commandId, true);
            item->SetChecked(false);
        }
    }
}

// ---- view keys

void CToolBarManager::AddViewKey(ViewKey key) {
    autoSelectDone_[key] = false;
    for (auto& [id, item] : items_) item->AddViewKey(key);
}

void CToolBarManager::RemoveViewKey(ViewKey key) {
    autoSelectDone_.erase(key);
    previousTools_.erase(key);
    for (auto& [id, item] : items_) item->RemoveViewKey(key);
}

void CToolBarManager::SetViewKey(ViewKey key) {
    currentViewKey_ = key;
    for (auto& [id, item] : items_) item->currentViewKey = key;
}

bool CToolBarManager::IsAutoSelectDone() const {
    auto it = autoSelectDone_.find(currentViewKey_);
    return it != autoSelectDone_.end() && it->second;
}

void CToolBarManager::SetAutoSelectDone(bool done) { autoSelectDone_[currentViewKey_] = done; }

void CToolBarManager::AddFilterItems() {
    CToolBarItem* filters = GetItem(ids::kFilterApply);
    if (!filters) return;
    std::vector<std::string> names = Host().GetInstalledFilters();
    int next = ids::kFilterFirst + static_cast<int>(filters->subItems.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        CToolBarItem* sub = filters->FindSubItemByName(name);
        if (!sub) {
            // the filter commands end at 8155: a filter past them gets no item
            if (next >= ids::kFilterLast) continue;
            ++next;
            MakeItem(next, ids::kFilterApply, {});
            sub = filters->FindSubItem(next);
            if (!sub) continue;
        }
        std::string caption = Host().GetFilterDescription(name);
        if (caption.empty()) {
            char text[32];
            std::snprintf(text, sizeof text, "Image Filter %d", static_cast<int>(i));
            caption = text;
        }
        sub->name = name;
        sub->toolTip = caption;
        sub->statusText = caption;
        sub->menuText = filters->GetMenuText(0) + "\\" + caption;
        sub->SetType(kExclusive);
        sub->modalities = filters->modalities;
    }
}

// ---- lookups

int CToolBarManager::GetActiveTool(int type) const {
    for (CToolBarItem* item : topItems_)
        if (item->IsChecked() && item->type == type) return item->commandId;
    return -1;
}

CToolBarItem* CToolBarManager::FindItemByMouseMoveKey(int key) const {
    for (CToolBarItem* item : topItems_) {
        if ((item->moveLeftEnabled && item->keyLeft == key) || (item->moveRightEnabled && item->keyRight == key) ||
            (item->moveUpEnabled && item->keyUp == key) || (item->moveDownEnabled && item->keyDown == key))
            return item;
    }
    return nullptr;
}

int CToolBarManager::ConfirmKeyFree(int key) {
    const char* caption = "Warning: This key has already been mapped.";
    const char* keyName = GetVirtualKeyName(key);
    if (!keyName) keyName = "";
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "The %s key has already been mapped to ", keyName);
    struct Direction {
        int CToolBarItem::*key;
        int code;
        const char* text;
    };
    static const Direction directions[] = {{&CToolBarItem::keyLeft, kMoveLeft, " LEFT button!\n"},
                                           {&CToolBarItem::keyRight, kMoveRight, " RIGHT button!\n"},
                                           {&CToolBarItem::keyUp, kMoveUp, " UP button!\n"},
                                           {&CToolBarItem::keyDown, kMoveDown, " DOWN button!\n"}};
    for (CToolBarItem* item : topItems_)
        for (const Direction& d : directions) {
            if (item->*d.key != key) continue;
            std::string question = std::string(prefix) + item->name + d.text + "Do you wish to change it?";
            if (!Host().AskYesNo(question, caption)) return 0;
            item->SetMouseMoveKey(d.code, 0);
        }
    return 1;
}

std::string CToolBarManager::GetToolTipText(int command) const {
    CToolBarItem* item = GetItem(command);
    return item ? item->toolTip + ToolTipSuffix(item->type) : std::string();
}

std::string CToolBarManager::GetStatusBarText(int command) const {
    CToolBarItem* item = GetItem(command);
    return item ? item->statusText + ToolTipSuffix(item->type) : std::string();
}

bool CToolBarManager::IsAutoSelectedFor(int command, const std::string& code) const {
    CToolBarItem* item = GetItem(command);
    return item && item->IsAutoSelectFor(code);
}

}  // namespace korvia::viewer::ui
