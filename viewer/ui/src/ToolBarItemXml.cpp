// One item's changeable state written into its ITEM or SUBITEM element, and the modality sets read.
#include "korvia/viewer/ui/ToolBarManager.h"

namespace korvia::viewer::ui {

namespace {
// Runs the write; any failure becomes the member's exception.
template <typename Work>
void Guarded(const char* name, Work work) {
    try {
        work();
    } catch (...) {
        throw CkvwsException(name);
    }
}

XmlNode Child(XmlNode element, const char* name) { return Need(FirstChild(Need(element, "element"), name), name); }
}  // namespace

void CToolBarManager::XMLUpdateItemType(XmlNode element, int type) {
    Guarded("ToolBarManager::XMLUpdateItemType", [&] { PutTypedInt(Child(element, "TYPE"), type); });
}

void CToolBarManager::XMLUpdateItemAccelKey(XmlNode element, const std::string& key) {
    Guarded("ToolBarManager::XMLUpdateItemAccelKey", [&] { PutTypedString(Child(element, "ACCELKEY"), key); });
}

void CToolBarManager::XMLUpdateItemAccelFlag(XmlNode element, int flags) {
    Guarded("ToolBarManager::XMLUpdateItemAccelFlag", [&] { PutTypedInt(Child(element, "ACCELFLAG"), flags); });
}

void CToolBarManager::XMLUpdateItemHidden(XmlNode element, bool hidden) {
    Guarded("ToolBarManager::XMLUpdateItemHidden", [&] { PutTypedBool(Child(element, "HIDDEN"), hidden); });
}

void CToolBarManager::XMLUpdateItemEnableMML(XmlNode element, bool enabled) {
    Guarded("ToolBarManager::XMLUpdateItemEnableMML",
            [&] { PutTypedBool(Child(element, "MOUSEMOVELOCKENABLED"), enabled); });
}

void CToolBarManager::XMLUpdateItemIndex(XmlNode element, int index) {
    Guarded("ToolBarManager::XMLUpdateItemIndex", [&] { SetAttr(Need(element, "element"), "index", std::to_string(index)); });
}

void CToolBarManager::XMLUpdateItemMouseMoveMap(XmlNode element, const CToolBarItem& item) {
    Guarded("ToolBarManager::XMLUpdateItemMouseMoveMap", [&] {
        XmlNode map = Child(element, "MOUSEMOVEMAP");
        auto keys = item.GetMouseMoveMap();  // left, right, up, down
        if (item.moveUpEnabled) PutTypedInt(Child(map, "UP"), keys[2]);
        if (item.moveDownEnabled) PutTypedInt(Child(map, "DOWN"), keys[3]);
        if (item.moveLeftEnabled) PutTypedInt(Child(map, "LEFT"), keys[0]);
        if (item.moveRightEnabled) PutTypedInt(Child(map, "RIGHT"), keys[1]);
    });
}

void CToolBarManager::XMLUpdateItemModality(XmlNode element, const std::string& code, bool on) {
    Guarded("ToolBarManager::XMLUpdateItemModality", [&] { PutTypedBool(Child(element, code.c_str()), on); });
}

void CToolBarManager::XMLUpdateItemModality(XmlNode element, const ModalityMask& mask) {
    Guarded("ToolBarManager::XMLUpdateItemModality", [&] {
        XmlNode set = Child(element, "MODALITY");
        for (int i = 0; i < kModalityCount; ++i)
            XMLUpdateItemModality(set, ModalityCodeList[static_cast<std::size_t>(i)], mask[static_cast<std::size_t>(i)]);
    });
}

void CToolBarManager::XMLUpdateItemAutoSelect(XmlNode element, const ModalityMask& mask) {
    Guarded("ToolBarManager::XMLUpdateItemAutoSelect", [&] {
        XmlNode set = Child(element, "AUTOSELECT");
        for (int i = 0; i < kModalityCount; ++i)
            XMLUpdateItemModality(set, ModalityCodeList[static_cast<std::size_t>(i)], mask[static_cast<std::size_t>(i)]);
    });
}

std::int16_t CToolBarManager::XMLReadItemShort(XmlNode element, const std::string& child) {
    XmlNode node = FirstChild(element, child);
    return node ? static_cast<std::int16_t>(TypedInt(node) & 0xFFFF) : 0;
}

void CToolBarManager::XMLReadItemModalityFlags(XmlNode element, ModalityMask& mask) {
    for (int i = 0; i < kModalityCount; ++i)
        mask[static_cast<std::size_t>(i)] = XMLReadItemShort(element, ModalityCodeList[static_cast<std::size_t>(i)]) != 0;
}

void CToolBarManager::XMLUpdateItemConf(CToolBarItem* item, XmlNode parent, int index) {
    if (!item || item->parentId == ids::kFilterApply) return;
    XmlNode element = FindChildByAttr(parent, item->parentId == -1 ? "ITEM" : "SUBITEM", "id",
                                      std::to_string(item->commandId));
    XMLUpdateItemType(element, item->type);
    XMLUpdateItemAccelKey(element, item->accelKey);
    XMLUpdateItemAccelFlag(element, static_cast<int>(item->accelFlags));
    XMLUpdateItemHidden(element, item->hidden);
    if (item->parentId == -1) {
        XMLUpdateItemIndex(element, index);
        XMLUpdateItemMouseMoveMap(element, *item);
        if (item->canLockMouseMove) XMLUpdateItemEnableMML(element, item->mouseMoveLockEnabled);
        if (item->modalityRelated) {
            XMLUpdateItemModality(element, item->modalities);
            XMLUpdateItemAutoSelect(element, item->autoSelect);
        }
        for (CToolBarItem* sub : item->subItems) XMLUpdateItemConf(sub, element, 0);
    } else if (item->parentId == ids::kThumbnailPanel) {
        try {
            SetAttr(element, "Marked", item->IsChecked() ? "1" : "0");
        } catch (...) {
            throw CkvwsException("ToolBarManager::XMLUpdateItemConf");
        }
    } else if (item->HasOwnAutoSelect() && item->modalityRelated) {
        XMLUpdateItemAutoSelect(element, item->autoSelect);
    }
}

}  // namespace korvia::viewer::ui
