// The settings sections that older profiles lack, and single items copied from the default profile.
#include <libxml/tree.h>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"

namespace korvia::viewer::ui {

namespace {
struct Leaf {
    const char* name;
    const char* type;
    const char* value;
};

XmlNode MakeLeaf(const XmlDocument& doc, XmlNode parent, const Leaf& leaf) {
    XmlNode node = NewElement(doc, leaf.name);
    // Attached before its value is set, so if that fails the leaf is freed along with the section.
    AppendChild(parent, node);
    SetTypedValue(node, leaf.type, leaf.value);
    return node;
}

// Builds the section detached and attaches it whole as the root's last child, so a failure leaves
// the profile as it was. A profile that already holds the section keeps it alone.
template <typename Fill>
void UpgradeSection(const XmlDocument& doc, const char* section, const char* operation, Fill fill) {
    // Declared outside the try so that the catch can free a half-built section. Attaching is the
    // last step of the try, so until then the section belongs to this function and not to the
    // document.
    XmlNode built = nullptr;
    try {
        XmlNode root = Need(Root(doc), "profile root");
        if (FirstChild(root, section)) return;
        built = NewElement(doc, section);
        fill(built);
        AppendChild(root, built);
    } catch (...) {
        FreeNode(built);
        // Whatever failed reaches the caller as a KorviaException naming the operation;
        // UpgradeConfig turns it into a false result.
        throw KorviaException("", 0, operation);
    }
}
}  // namespace

void CKorviaToolBarManager::UpgradeConfig_OPTIONSFILTERSETTINGS() {
    XmlDocument doc = Host().ProfileDocument();
    UpgradeSection(doc, "OPTIONSFILTERSETTINGS", "CKorviaToolBarManager::UpgradeConfig_OPTIONSFILTERSETTINGS",
                   [&](XmlNode section) {
                       // Each of the three groups gets 14 modality switches and four date leaves,
                       // 18 in all. The switches start on for LOCALEXAMS and off for the other
                       // two.
                       for (const char* group : {"LOCALEXAMS", "REMOTEEXAMS", "PIXWAY"}) {
                           XmlNode g = NewElement(doc, group);
                           AppendChild(section, g);
                           // The std::string makes this a comparison of contents; two const char*
                           // would be compared by address.
                           const char* on = std::string(group) == "LOCALEXAMS" ? "1" : "0";
                           for (const char* m : {"CR", "CT", "DX", "ES", "MG", "MR", "NM", "OT", "PT", "RF", "RT", "SC",
                                                 "US", "XA"})
                               MakeLeaf(doc, g, {m, "boolean", on});
                           MakeLeaf(doc, g, {"ISDATEENABLED", "boolean", "0"});
                           MakeLeaf(doc, g, {"DATEINDEX", "int", "0"});
                           MakeLeaf(doc, g, {"FROMDATE", "string", ""});
                           MakeLeaf(doc, g, {"TODATE", "string", ""});
                       }
                   });
}

void CKorviaToolBarManager::UpgradeConfig_KEYIMG() {
    XmlDocument doc = Host().ProfileDocument();
    UpgradeSection(doc, "KEYIMG", "CKorviaToolBarManager::UpgradeConfig_KEYIMG", [&](XmlNode section) {
        MakeLeaf(doc, section, {"KEYIMGAPPEND", "boolean", "1"});
        MakeLeaf(doc, section, {"KEYIMGSAVE", "boolean", "1"});
    });
}

void CKorviaToolBarManager::UpgradeConfig_THUMBNAILPANEL() {
    XmlDocument doc = Host().ProfileDocument();
    UpgradeSection(doc, "THUMBNAILPANEL", "CKorviaToolBarManager::UpgradeConfig_THUMBNAILPANEL", [&](XmlNode section) {
        // Of the booleans TNROWSXCOLS alone starts as "1"; the row and column values are typed as
        // strings, "2" each.
        for (const Leaf& leaf : {Leaf{"TNRCCM", "boolean", "0"}, Leaf{"TNROWSXCOLS", "boolean", "1"},
                                 Leaf{"TNMAXROWS", "boolean", "0"}, Leaf{"TNMAXCOLS", "boolean", "0"},
                                 Leaf{"TNROWS", "string", "2"}, Leaf{"TNCOLS", "string", "2"},
                                 Leaf{"TNCOMBOMAXROWS", "string", "2"}, Leaf{"TNCOMBOMAXCOLS", "string", "2"}})
            MakeLeaf(doc, section, leaf);
    });
}

namespace {
XmlDocument DocOf(XmlNode node) {
    // A non-owning handle: the element's document outlives the call.
    return XmlDocument(node->doc, [](_xmlDoc*) {});
}
}  // namespace

// The index picks the form: -1 copies a SUBITEM under its parent ITEM, another value copies an
// ITEM to the end of the target and sets that index, so 77 replaces whatever the default holds.
// The target is not searched for an existing entry, so callers pass ids that the profile lacks.
bool CKorviaToolBarManager::XMLAddItemFromDefault(XmlNode target, XmlNode source, int id, int index) {
    if (!target || !source || id == 0) return false;
    std::string idText = std::to_string(id);
    if (index != -1) {
        XmlNode item = Need(FindChildByAttr(source, "ITEM", "id", idText), "default ITEM");
        XmlNode clone = CloneInto(item, DocOf(target));
        SetAttr(clone, "index", std::to_string(index));
        AppendChild(target, clone);
        return true;
    }
    XmlNode sub = Need(FindGrandChildByAttr(source, "ITEM", "SUBITEM", "id", idText), "default SUBITEM");
    // The parent is matched by id, not by position, so the SUBITEM lands under the same ITEM even
    // where the user's order differs.
    std::optional<std::string> parentId = Attr(sub->parent, "id");
    if (!parentId) return false;
    XmlNode userItem = Need(FindChildByAttr(target, "ITEM", "id", *parentId), "user ITEM");
    AppendChild(userItem, CloneInto(sub, DocOf(target)));
    return true;
}

bool CKorviaToolBarManager::XMLReplaceItemFromDefault(XmlNode target, XmlNode source, int id) {
    if (!target || !source || id == 0) return false;
    std::string idText = std::to_string(id);
    XmlNode userItem = FindChildByAttr(target, "ITEM", "id", idText);
    // Looked up before the clone is made, so a default profile without the item leaves nothing to
    // free.
    XmlNode defaultItem = Need(FindChildByAttr(source, "ITEM", "id", idText), "default ITEM");
    XmlNode clone = CloneInto(defaultItem, DocOf(target));
    try {
        // The clone takes over the user's position: with 12 in the user's item and 3 in the
        // default it gets 12. The check for a missing user item sits inside the try because the
        // clone already exists and would have to be freed.
        std::optional<std::string> index = Attr(Need(userItem, "user ITEM"), "index");
        // A user item without an index keeps the default's.
        if (index) SetAttr(clone, "index", *index);
        ReplaceNode(userItem, clone);
    } catch (...) {
        FreeNode(clone);
        throw;
    }
    return true;
}

}  // namespace korvia::viewer::ui
