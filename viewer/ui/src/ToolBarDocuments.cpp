// Reading the toolbar properties and the toolbar part of the profile, and writing it back.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "korvia/viewer/ui/ToolBarManager.h"

namespace korvia::viewer::ui {

namespace {
int IdOf(XmlNode element) {
    std::optional<std::string> id = Attr(element, "id");
    return id ? std::atoi(id->c_str()) : 0;
}

XmlNode NeedChild(XmlNode node, const char* name) { return Need(FirstChild(node, name), name); }
}  // namespace

bool CToolBarManager::LoadProperties() {
    try {
        XmlNode root = Need(Root(properties_), "properties root");
        std::string version = Attr(root, "Version").value_or("");
        if (version != kCurrentVersion) {
            Host().ShowMessage(Host().Text(kTextBadPropertiesVersion), "Korvia");
            Host().CloseMainWindow();
            return false;
        }
        try {
            for (XmlNode child : ChildElements(root)) {
                CToolBarItem* item = nullptr;
                ReadItemProperties(child, item, false, nullptr);
            }
        } catch (const CkvwsException& e) {
            ShowCaught(e);
        }
        Host().RecalcLayout();
        return true;
    } catch (...) {
        return false;
    }
}

void CToolBarManager::ReadItemProperties(XmlNode element, CToolBarItem*& item, bool isSubItem, CToolBarItem* parent) {
    int id = static_cast<int>(TypedInt(NeedChild(element, "ID")));
    if (id == 0) throw CkvwsException(Host().Text(kTextInvalidId));
    item = GetItem(id, parent);
    if (!item) return;
    if (XmlNode n = FirstChild(element, "NAME")) item->name = Text(n);
    if (XmlNode n = FirstChild(element, "MENUSTRING")) item->menuText = Text(n);
    if (XmlNode n = FirstChild(element, "TOOLTIPSTRING")) item->toolTip = Text(n);
    if (XmlNode n = FirstChild(element, "STATUSSTRING")) item->statusText = Text(n);
    if (isSubItem) return;
    if (XmlNode map = FirstChild(element, "ENABLEMOUSEMOVEMAP")) {
        auto read = [&](const char* name, int& flag) {
            if (XmlNode d = FirstChild(map, name)) flag = Text(d) == "ENABLE" ? 1 : 0;
        };
        read("UP", item->moveUpEnabled);
        read("DOWN", item->moveDownEnabled);
        read("LEFT", item->moveLeftEnabled);
        read("RIGHT", item->moveRightEnabled);
    }
    XmlNode relate = FirstChild(element, "MODALITYRELATE");
    if (relate) item->modalityRelated = Text(relate) == "TRUE";
    if (XmlNode lock = FirstChild(element, "CANLOCKMOUSEMOVE")) item->canLockMouseMove = Text(lock) == "TRUE";
    for (XmlNode subElement : ChildElements(element, "SUBITEM")) {
        CToolBarItem* sub = nullptr;
        ReadItemProperties(subElement, sub, true, item);
        if (sub) sub->modalityRelated = relate && Text(relate) == "TRUE";
    }
}

bool CToolBarManager::LoadSettings() {
    try {
        XmlNode root = Need(Root(configuration_), "profile root");
        std::string version = Attr(root, "Version").value_or("");
        if (version != kCurrentVersion && !UpgradeConfig()) {
            Host().ShowMessage(Host().Text(kTextBadSettings), "Korvia");
            Host().CloseMainWindow();
            return false;
        }
        root = Need(Root(configuration_), "profile root");
        XmlNode settings = NeedChild(root, "TOOLBARSETTINGS");
        XmlNode autoHide = NeedChild(settings, "AUTOHIDE");
        XmlNode dock = NeedChild(settings, "DEFAULTDOCKID");
        XmlNode grey = NeedChild(settings, "GRAYSCALE");
        XmlNode size = NeedChild(settings, "SIZE");
        autoHide_ = TypedInt(autoHide) != 0;
        long side = TypedInt(dock);
        if (toolbar_) toolbar_->dock = side >= 1 && side <= 4 ? static_cast<DockSide>(side) : DockSide::Top;
        SetGrayscale(TypedInt(grey) != 0);
        long buttons = TypedInt(size);
        if (buttons >= 1 && buttons <= 3) SetButtonSize(static_cast<int>(buttons));
        return true;
    } catch (const CkvwsException& e) {
        ShowCaught(e);
        return true;
    } catch (...) {
        return false;
    }
}

bool CToolBarManager::LoadConfiguration() {
    try {
        if (toolbar_) {
            auto& buttons = toolbar_->MutableButtons();
            for (int i = toolbar_->ButtonCount() - 1; i >= 0; --i)
                if (buttons[static_cast<std::size_t>(i)].separator) toolbar_->DeleteButton(i);
        }
        XmlNode config = NeedChild(Need(Root(configuration_), "profile root"), "TOOLBARCONFIGURATION");
        // Items of another edition may stand in the configuration too: every index is read.
        int n = std::max(static_cast<int>(TopLevelItems().size()), static_cast<int>(ChildElements(config, "ITEM").size()));
        int p = 0;
        for (int i = 0; i < n; ++i) {
            XmlNode element = Need(FindChildByAttr(config, "ITEM", "index", std::to_string(i)), "ITEM");
            if (IdOf(element) == 0) throw CkvwsException(Host().Text(kTextInvalidId));
            CToolBarItem* item = nullptr;
            ReadItemState(element, item, false, nullptr);
            // An id that names no item of this edition leaves its place to the next button.
            if (!item) continue;
            if (toolbar_) {
                int from = toolbar_->CommandToIndex(item->commandId);
                if (from >= 0) toolbar_->MoveButton(from, p);
            }
            ++p;
        }
        return true;
    } catch (const CkvwsException& e) {
        ShowCaught(e);
        return false;
    } catch (...) {
        return false;
    }
}

void CToolBarManager::ReadItemState(XmlNode element, CToolBarItem*& item, bool isSubItem, CToolBarItem* parent) {
    if (parent && parent->commandId == ids::kFilterApply) return;
    int id = IdOf(element);
    if (id == 0) throw CkvwsException(Host().Text(kTextInvalidId));
    item = GetItem(id, parent);
    if (!item) return;
    if (!isSubItem) {
        if (XmlNode map = FirstChild(element, "MOUSEMOVEMAP")) {
            auto key = [&](int enabled, const char* name) {
                return enabled ? static_cast<int>(TypedInt(FirstChild(map, name))) : 0;
            };
            item->SetMouseMoveMap(key(item->moveLeftEnabled, "LEFT"), key(item->moveRightEnabled, "RIGHT"),
                                  key(item->moveUpEnabled, "UP"), key(item->moveDownEnabled, "DOWN"));
        }
        if (item->modalityRelated) {
            ModalityMask autoSelect{}, modalities{};
            if (XmlNode a = FirstChild(element, "AUTOSELECT")) XMLReadItemModalityFlags(a, autoSelect);
            if (XmlNode m = FirstChild(element, "MODALITY")) XMLReadItemModalityFlags(m, modalities);
            item->autoSelect = autoSelect;
            item->modalities = modalities;
            if (item->commandId == ids::kFilterApply)
                item->modalities[static_cast<std::size_t>(ModalityIndex("MG"))] = false;
        }
        if (item->canLockMouseMove)
            if (XmlNode lock = FirstChild(element, "MOUSEMOVELOCKENABLED")) item->mouseMoveLockEnabled = TypedInt(lock) != 0;
        if (item->commandId == ids::kFilterApply) AddFilterItems();
        for (XmlNode subElement : ChildElements(element, "SUBITEM")) {
            CToolBarItem* sub = nullptr;
            ReadItemState(subElement, sub, true, item);
            if (sub) sub->modalities = item->modalities;
        }
    }
    if (XmlNode t = FirstChild(element, "TYPE")) SetItemType(id, static_cast<int>(TypedInt(t)));
    XmlNode keyNode = FirstChild(element, "ACCELKEY");
    XmlNode flagNode = FirstChild(element, "ACCELFLAG");
    std::string key = keyNode ? Text(keyNode) : std::string();
    long flags = flagNode ? TypedInt(flagNode) : 0;
    SetItemAccelerator(id, key, flags & 1, flags & 2, flags & 4);
    if (XmlNode h = FirstChild(element, "HIDDEN")) SetItemHidden(id, TypedInt(h) != 0);
    // After the type, whose change clears the check mark, so the stored mark holds.
    if (parent && parent->commandId == ids::kThumbnailPanel) {
        item->SetChecked(false);
        if (std::optional<std::string> marked = Attr(element, "Marked"); marked && std::atoi(marked->c_str()) != 0)
            item->SetChecked(true);
    }
    if (item->parentId != -1 && item->HasOwnAutoSelect() && item->modalityRelated) {
        ModalityMask autoSelect{};
        if (XmlNode a = FirstChild(element, "AUTOSELECT")) XMLReadItemModalityFlags(a, autoSelect);
        item->autoSelect = autoSelect;
    }
}

bool CToolBarManager::SaveConfiguration() {
    XmlNode config = nullptr;
    XmlNode saved = nullptr;
    try {
        config = NeedChild(Need(Root(configuration_), "profile root"), "TOOLBARCONFIGURATION");
        // A copy to put back when a write fails half-way, so the section is never left half-updated.
        saved = CloneInto(config, configuration_);
        std::vector<XmlNode> written;
        int next = 0;
        if (toolbar_) {
            for (int i = 0; i < toolbar_->ButtonCount(); ++i) {
                const ToolButton& b = toolbar_->Buttons()[static_cast<std::size_t>(i)];
                CToolBarItem* item = b.separator ? nullptr : GetItem(b.command);
                XMLUpdateItemConf(item, config, i);
                if (item) written.push_back(FindChildByAttr(config, "ITEM", "id", std::to_string(item->commandId)));
                next = i + 1;
            }
        }
        // Items of another edition follow the buttons, so the indexes stay without gaps.
        for (XmlNode element : ChildElements(config, "ITEM"))
            if (std::find(written.begin(), written.end(), element) == written.end())
                XMLUpdateItemIndex(element, next++);
        FreeNode(saved);
        return true;
    } catch (...) {
        if (saved) ReplaceNode(config, saved);
        return false;
    }
}

bool CToolBarManager::SaveBarSettings() {
    try {
        XmlNode settings = NeedChild(Need(Root(configuration_), "profile root"), "TOOLBARSETTINGS");
        XmlNode autoHide = NeedChild(settings, "AUTOHIDE");
        XmlNode dock = NeedChild(settings, "DEFAULTDOCKID");
        XmlNode grey = NeedChild(settings, "GRAYSCALE");
        XmlNode size = NeedChild(settings, "SIZE");
        PutTypedBool(autoHide, toolbar_ && toolbar_->floating);
        PutTypedInt(dock, toolbar_ ? static_cast<int>(toolbar_->dock) : 1);
        PutTypedBool(grey, IsGrayscale());
        PutTypedInt(size, GetButtonSize());
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace korvia::viewer::ui
