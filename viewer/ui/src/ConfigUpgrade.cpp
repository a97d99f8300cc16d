// Bringing an older profile up to the current version from the installation's default profile.
#include <libxml/tree.h>

#include <string>

#include "korvia/viewer/ui/KorviaToolBarManager.h"

#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::ui {

namespace {
inline constexpr const char* kUnknownVersionQuestion =
    "It is not a valid version of profile.\nPlease press button:\n\"Yes\" to apply the default profile "
    "instead.\n\"No\" to exit";

// The first step of the chain for a version; -1 for an unknown version.
int FirstStep(const std::string& version) {
    // The result is an entry point, not a step to run alone: UpgradeConfig runs the blocks whose
    // bound is at or above it. "2.1.1" gives 3, which skips the blocks bounded by 0, 1 and 2; an
    // empty version gives 0 and runs the whole chain.
    if (version.empty()) return 0;
    if (version == "2.0.1") return 1;
    if (version == "2.1.0") return 2;
    if (version == "2.1.1") return 3;
    if (version == "2.1.2" || version == "2.1.3") return 4;
    if (version == "2.1.5") return 5;
    if (version == "2.2.0") return 6;
    // 7 and 8 lie past the last block's bound of 6, so these profiles get no content change, just
    // the new Version.
    if (version == "3.0.0") return 7;
    if (version == "3.1.0") return 8;
    return -1;
}

// Wraps the node's document with a deleter that does nothing, so dropping the handle leaves the
// document alive. It names the document a clone has to belong to before it can join that node's
// tree.
XmlDocument DocOf(XmlNode node) { return XmlDocument(node->doc, [](_xmlDoc*) {}); }

// Every user MODALITY (or AUTOSELECT) without RT gets a copy of the default item's RT.
void CompleteRT(XmlNode user, XmlNode defaults, const char* set) {
    Need(user, "user configuration");
    for (XmlNode item : ChildElements(user, "ITEM"))
        for (XmlNode flags : ChildElements(item, set)) {
            if (FirstChild(flags, "RT")) continue;
            std::string id = Attr(item, "id").value_or("");
            // The pairing is by id, so an item without RT needs a counterpart in the defaults that
            // carries RT under the same set element.
            XmlNode rt = Need(FirstChild(FirstChild(FindChildByAttr(defaults, "ITEM", "id", id), set), "RT"), "default RT");
            AppendChild(flags, CloneInto(rt, DocOf(flags)));
        }
}

// The default sub-tools' automatic choice. A SUBITEM that has one already has it replaced.
void CopySubItemAutoSelects(XmlNode user, XmlNode defaults) {
    std::vector<int> subItems;
    for (int id = ids::kOrderFirst; id <= ids::kOrderLast; ++id) subItems.push_back(id);
    for (int id = ids::kZoom1; id <= ids::kPixelForPixel; ++id) subItems.push_back(id);
    // Both ranges include their last id. Each id must exist as a SUBITEM on both sides, and the
    // default one must have an AUTOSELECT.
    for (int id : subItems) {
        XmlNode sub = Need(FindGrandChildByAttr(defaults, "ITEM", "SUBITEM", "id", std::to_string(id)), "default SUBITEM");
        XmlNode autoSelect = Need(FirstChild(sub, "AUTOSELECT"), "default AUTOSELECT");
        std::string subId = Attr(sub, "id").value_or("");
        XmlNode userSub = Need(FindGrandChildByAttr(user, "ITEM", "SUBITEM", "id", subId), "user SUBITEM");
        XmlNode clone = CloneInto(autoSelect, DocOf(userSub));
        if (XmlNode old = FirstChild(userSub, "AUTOSELECT")) ReplaceNode(old, clone);
        else AppendChild(userSub, clone);
    }
}

// Reads the eleventh character as a corner: "00000000002" gives "BL". Shorter text, or another
// character there, gives an empty result.
std::string MarkerCorner(const std::string& settings) {
    if (settings.size() < 11) return {};
    switch (settings[10]) {
    case '0': return "TL";
    case '1': return "TR";
    case '2': return "BL";
    case '3': return "BR";
    default: return {};
    }
}

void AddOverlaySection(XmlNode userRoot, XmlNode defaultRoot, const std::string& markerSettings) {
    XmlNode overlay = FirstChild(defaultRoot, "KORVIAOVERLAY");
    if (!overlay || FirstChild(userRoot, "KORVIAOVERLAY")) return;
    XmlNode copy = CloneInto(overlay, DocOf(userRoot));
    AppendChild(userRoot, copy);
    std::string corner = MarkerCorner(markerSettings);
    XmlNode layout = FindChildByAttr(FirstChild(copy, "LAYOUTDEFINITION"), "MODALITYOVERLAY", "modality", "MG");
    if (!layout) return;
    // Holds the one unlinked row. If several rows match, each is taken out of its quadrant, the
    // one held before is freed and the last survives.
    XmlNode removed = nullptr;
    for (XmlNode quadrant : ChildElements(layout))
        for (XmlNode row : ChildElements(quadrant)) {
            if (!FindChildByAttr(row, "OVERLAYITEM", "item", "CM_ShowMammoMarker")) continue;
            Unlink(row);
            FreeNode(removed);
            removed = row;
        }
    if (!removed) return;
    XmlNode last = nullptr;
    for (XmlNode quadrant : ChildElements(layout))
        if (Attr(quadrant, "location").value_or("") == corner) last = quadrant;
    // Once unlinked, the row belongs to no tree: it is attached to the last quadrant at the chosen
    // corner or freed here, which leaves the layout without it.
    if (last) AppendChild(last, removed);
    else FreeNode(removed);
}
}  // namespace

// Works on the profile tree in place. Steps that succeeded are not undone when a later one fails;
// the Version attribute then stays as it was and the result is false.
bool CKorviaToolBarManager::UpgradeConfig() {
    std::optional<std::string> installDir = Host().ReadInstallDir();
    if (!installDir) return false;
    XmlDocument defaults = Host().LoadProfile(ProfilesFolder(*installDir), "Default", Host().ProfileFileName());
    XmlNode defaultRoot = Need(Root(defaults), "default profile root");
    XmlNode defaultConfig = FirstChild(defaultRoot, "TOOLBARCONFIGURATION");
    const XmlDocument& profile = ConfigurationDocument();
    if (!profile) return false;
    XmlNode userRoot = Need(Root(profile), "profile root");
    XmlNode userConfig = FirstChild(userRoot, "TOOLBARCONFIGURATION");
    std::string version = Attr(userRoot, "Version").value_or("");

    int first = FirstStep(version);
    bool result = true;
    try {
        // The call stands left of && so that it runs even after an earlier step gave false;
        // swapped, one failure would skip the remaining additions.
        auto add = [&](int id, int index) { result = XMLAddItemFromDefault(userConfig, defaultConfig, id, index) && result; };
        auto replace = [&](int id) { result = XMLReplaceItemFromDefault(userConfig, defaultConfig, id) && result; };
        if (first < 0) {
            if (Host().AskYesNo(kUnknownVersionQuestion, "Korvia")) {
                ReplaceNode(Need(userConfig, "user configuration"), CloneInto(Need(defaultConfig, "default configuration"), profile));
            } else {
                result = false;
            }
        }
        if (first >= 0 && first <= 0) {
            // The nine items take indexes 66 to 74 and the later blocks go on from 75 to 80, so
            // the order of this list fixes the positions.
            int index = 66;
            for (int id : {ids::kThumbnailPanel, ids::kKeyImageToggle, ids::kKeyImageSave, ids::kExplodeKeyImages,
                           ids::kPreviousLayout, ids::kNextLayout, ids::kHangingProtocolBuilder, ids::kFusion,
                           ids::kLoginAsOther})
                add(id, index++);
            // -1 selects the SUBITEM form of XMLAddItemFromDefault: the entry goes under its
            // parent ITEM and no index is set on it.
            add(ids::kPixelForPixel, -1);
            replace(ids::kCloseWindow);
        }
        if (first >= 0 && first <= 1) {
            add(ids::kAnalysisTool, 75);
            replace(ids::kHangingProtocolBuilder);
            replace(ids::kThumbnailPanel);
        }
        if (first >= 0 && first <= 2) {
            CompleteRT(userConfig, defaultConfig, "MODALITY");
            CompleteRT(userConfig, defaultConfig, "AUTOSELECT");
        }
        if (first >= 0 && first <= 3) add(ids::kSplitMultiSeries, 76);
        if (first >= 0 && first <= 4) CopySubItemAutoSelects(userConfig, defaultConfig);
        if (first >= 0 && first <= 5) add(ids::kRatio, 77);
        if (first >= 0 && first <= 6) {
            // A 2.2.0 profile enters at 6 and has skipped the block bounded by 4, so its copy is
            // made here; the versions that pass through that block do not repeat it.
            if (version == "2.2.0") CopySubItemAutoSelects(userConfig, defaultConfig);
            add(ids::kPresentationGroups, 78);
            add(ids::kSpineLabelling, 79);
            AddOverlaySection(userRoot, defaultRoot, Host().MarkerSettings());
            for (int id = ids::kRenderModeFirst; id <= ids::kRenderModeLast; ++id) add(id, -1);
            Host().ReloadOverlay(profile);
            add(ids::kKeyImageOptions, 80);
            UpgradeConfig_OPTIONSFILTERSETTINGS();
            UpgradeConfig_KEYIMG();
            UpgradeConfig_THUMBNAILPANEL();
        }
    } catch (...) {
        result = false;
    }
    if (!result) return false;
    SetAttr(userRoot, "Version", kCurrentVersion);
    return true;
}

}  // namespace korvia::viewer::ui
