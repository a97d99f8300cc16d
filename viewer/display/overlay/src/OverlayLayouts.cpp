// The manager as the image object sees it: item values written in, a copy of the modality's
// layout drawn with the mandatory notices, the marker's place handed back.
#include "korvia/viewer/overlay/OverlayManager.h"

namespace korvia::viewer {

namespace {
std::vector<std::string> Names(const DisplayItemTable& table) {
    std::vector<std::string> names;
    names.reserve(table.size());
    for (const auto& [name, item] : table) names.push_back(name);
    return names;
}
// Text is written only to an item that already exists; an unknown name is ignored and no entry is
// made. For mandatory and Korvia-defined items the tag field holds the text set from outside,
// whereas for user-defined items it holds the tag attribute from the profile.
void Put(DisplayItemTable& table, const std::string& name, const std::string& text) {
    auto it = table.find(name);
    if (it != table.end()) it->second->tag = text;
}
}  // namespace

std::vector<std::string> COverlayManager::ItemTagTexts() const {
    std::vector<std::string> tags;
    for (const auto& [name, item] : mpOverlayDefinition->userDefinedItems) tags.push_back(item->tag);
    return tags;
}
std::vector<std::string> COverlayManager::MessageItemNames() const { return Names(mpOverlayDefinition->mandatoryItems); }
std::vector<std::string> COverlayManager::DisplayItemNames() const { return Names(mpOverlayDefinition->korviaDefinedItems); }
void COverlayManager::SetMessageItemText(const std::string& name, const std::string& text) {
    Put(mpOverlayDefinition->mandatoryItems, name, text);
}
void COverlayManager::SetDisplayItemText(const std::string& name, const std::string& text) {
    Put(mpOverlayDefinition->korviaDefinedItems, name, text);
}

// A layout named DEFAULT answers for every modality, so the result is false only when neither it
// nor the wanted name is loaded. Case is ignored on both sides.
bool COverlayManager::HasLayout(const std::string& modalityKey) const {
    const std::string wanted = ToUpper(modalityKey);
    for (const auto& m : mpOverlayDefinition->modalities) {
        const std::string name = ToUpper(m->modality);
        if (name == wanted || name == "DEFAULT") return true;
    }
    return false;
}

void COverlayManager::DrawLayout(const std::string& modalityKey, CDC& dc, const RECT& textRect,
                                 const std::map<std::uint32_t, std::string>& tagCache, const LayoutMessageFlags& flags,
                                 bool orientationShown, int* position, int fullText, int layoutArgument,
                                 const std::vector<OverlayMark>& marks) {
    COverlayDefinition& d = *mpOverlayDefinition;
    const CModalityOverlay* layout = d.FindModalityOverlay(modalityKey);
    // Without a layout nothing is drawn and position keeps the caller's values.
    if (!layout) return;
    // Marks are set on a copy so that they do not stay behind in the loaded layout and turn up in
    // the next drawing.
    CModalityOverlay copy(&d, *layout);
    copy.keepClear = marks;
    // The item tables are not copied: these pointers lead into the live definition, which must
    // stay in place until drawing is done.
    OverlaySources sources{&tagCache, &d.mandatoryItems, &d.korviaDefinedItems, &d.userDefinedItems,
                           &d.conditionalMandatoryItems};
    MandatoryItemFlags mandatory{flags.compression, flags.mammoLossy, flags.nonPrimaryStudy, flags.notToScale,
                                 flags.sizesApproximate};
    // The position is an optional x, y pair, read before drawing and written afterwards. With a
    // null pointer the marker starts at 0, 0 and its place is dropped.
    POINT marker{position ? position[0] : 0, position ? position[1] : 0};
    // Off-screen exports may draw on other threads: each thread keeps its own fonts and extents.
    thread_local OverlayFontCache fonts;
    copy.DrawWithMandatoryItems(&dc, &textRect, sources, &mandatory, orientationShown, &marker, fullText, layoutArgument,
                                MarkerSettings().quadrant, &fonts);
    if (position) {
        position[0] = marker.x;
        position[1] = marker.y;
    }
}

}  // namespace korvia::viewer
