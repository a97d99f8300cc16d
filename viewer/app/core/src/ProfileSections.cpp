/*
 * Swaps whole sections between a live profile document and XML text. Remember keeps a text
 * snapshot of the root and two key-image numbers; RestoreLockedSections later writes that snapshot
 * back in full or in part, as the allow flags decide. ApplySiteProfile does the same with the
 * site's text under the accept flags. Both rest on ReloadFromText, which swaps the root, and
 * PutOverlaySection, which swaps one child of it. Until Remember has stored a snapshot,
 * RestoreLockedSections returns without touching the document.
 */
#include "korvia/viewer/app/ProfileSections.h"

#include <libxml/tree.h>

namespace korvia::viewer::app {

namespace {
constexpr const char* kOverlay = "KORVIAOVERLAY";
constexpr const char* kKeyImage = "KEYIMG";
constexpr const char* kKeyImageAppend = "KEYIMGAPPEND";
constexpr const char* kKeyImageSave = "KEYIMGSAVE";

// A missing element reads as 0, so callers can't tell it from an element that holds 0.
long Flag(ui::XmlNode section, const char* name) {
    ui::XmlNode node = ui::FirstChild(section, name);
    return node ? ui::TypedInt(node) : 0;
}
}  // namespace

ProfileLockFlags ReadProfileLockFlags(const ui::XmlDocument& doc) {
    ProfileLockFlags flags;
    ui::XmlNode root = doc ? ui::Root(doc) : nullptr;
    ui::XmlNode section = root ? ui::FirstChild(root, "PROFILESETTING") : nullptr;
    if (!section) return flags;
    // Set only once the section is found, which tells a profile without the section from one whose
    // flags are all 0.
    flags.present = true;
    flags.acceptSite = Flag(section, "ACCEPT_SITE_UPDATES");
    flags.acceptSiteOverlay = Flag(section, "ACCEPT_SITE_UPDATES_OVERLAY");
    flags.acceptSiteOther = Flag(section, "ACCEPT_SITE_UPDATES_OTHERSETTINGS");
    flags.allowOverlay = Flag(section, "ALLOW_USER_EDITS_OVERLAY");
    flags.allowOther = Flag(section, "ALLOW_USER_EDITS_OTHERSETTINGS");
    return flags;
}

std::string ElementText(ui::XmlNode node) {
    if (!node) return {};
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) return {};
    std::string text;
    // The last argument turns formatting off, so the dump adds no indentation. A failed dump
    // returns -1 and leaves the text empty, the same result as for a null node.
    if (xmlNodeDump(buffer, node->doc, node, 0, 0) >= 0)
        text.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return text;
}

// Parses and clones before it touches doc, so a text that doesn't parse leaves the old tree in
// place. After success, node handles taken from the old tree are dangling and must be looked up
// again.
bool ReloadFromText(const ui::XmlDocument& doc, const std::string& text) {
    if (!doc || text.empty()) return false;
    ui::XmlDocument parsed = ui::ParseXml(text);
    if (!parsed || !ui::Root(parsed)) return false;
    ui::XmlNode copy = ui::CloneInto(ui::Root(parsed), doc);
    if (!copy) return false;
    // xmlDocSetRootElement unlinks the former root and hands it back; the document no longer owns
    // it, so it has to be freed here.
    if (xmlNodePtr old = xmlDocSetRootElement(doc.get(), copy)) xmlFreeNode(old);
    return true;
}

// With wholeProfile the text is a full profile and the overlay is looked up below its root;
// without it the root of the text must itself be the overlay. Trailing line ends are trimmed
// first, so a text made only of them counts as empty.
bool PutOverlaySection(const ui::XmlDocument& doc, std::string text, bool wholeProfile) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (!doc || text.empty()) return false;
    text += "\r\n";
    try {
        ui::XmlNode root = ui::Root(doc);
        if (!root) return false;
        ui::XmlDocument parsed = ui::ParseXml(text);
        ui::XmlNode from = parsed ? ui::Root(parsed) : nullptr;
        if (from && wholeProfile) from = ui::FirstChild(from, kOverlay);
        else if (from && ui::NameOf(from) != kOverlay) from = nullptr;
        if (!from) return false;
        ui::XmlNode copy = ui::CloneInto(from, doc);
        // Only the first overlay child is replaced; a profile that has none gets the copy at the
        // end of the root.
        if (ui::XmlNode old = ui::FirstChild(root, kOverlay)) ui::ReplaceNode(old, copy);
        else ui::AppendChild(root, copy);
        return true;
    } catch (const ui::DomError&) {
        return false;
    }
}

// A date of 0 stands for not known. The first-load date counts only when the site date is 0: with
// 0, 10 and 20 the result is true, because 20 is later than 10. Equal dates are not newer.
bool IsSiteProfileNewer(std::int64_t siteDate, std::int64_t profileDate, std::int64_t firstLoadDate) {
    if (siteDate != 0) return profileDate == 0 || siteDate > profileDate;
    if (firstLoadDate == 0) return false;
    return profileDate == 0 || firstLoadDate > profileDate;
}

void CLoginProfile::Remember(const ui::XmlDocument& doc) {
    ui::XmlNode root = doc ? ui::Root(doc) : nullptr;
    if (!root) return;
    snapshot_ = ElementText(root);
    if (ui::XmlNode keyImage = ui::FirstChild(root, kKeyImage)) {
        // An absent element leaves the number from an earlier call in place.
        if (ui::XmlNode n = ui::FirstChild(keyImage, kKeyImageAppend)) keyImageAppend_ = ui::TypedInt(n);
        if (ui::XmlNode n = ui::FirstChild(keyImage, kKeyImageSave)) keyImageSave_ = ui::TypedInt(n);
    }
}

bool CLoginProfile::RestoreKeyImageSettings(const ui::XmlDocument& doc) const {
    try {
        ui::XmlNode root = ui::Need(doc ? ui::Root(doc) : nullptr, "the profile's root");
        ui::XmlNode keyImage = ui::FirstChild(root, kKeyImage);
        if (!keyImage) {
            keyImage = ui::NewElement(doc, kKeyImage);
            ui::AppendChild(root, keyImage);
        }
        for (auto [name, value] : {std::pair{kKeyImageAppend, keyImageAppend_}, std::pair{kKeyImageSave, keyImageSave_}}) {
            ui::XmlNode child = ui::FirstChild(keyImage, name);
            if (!child) {
                child = ui::NewElement(doc, name);
                ui::AppendChild(keyImage, child);
                // A new element is reduced to 1 or 0, while an existing one gets the number as it
                // is.
                ui::SetTypedValue(child, "boolean", value ? "1" : "0");
            } else {
                ui::PutTypedInt(child, value);
            }
        }
        return true;
    } catch (const ui::DomError&) {
        return false;
    }
}

void CLoginProfile::RestoreLockedSections(const ui::XmlDocument& doc, const ProfileLockFlags& flags) const {
    if (!doc || snapshot_.empty()) return;
    // The flags are compared with exact values. When both are 1 no branch matches and the document
    // stays as the user left it.
    if (flags.allowOther == 0 && flags.allowOverlay == 0) {
        if (ReloadFromText(doc, snapshot_)) RestoreKeyImageSettings(doc);
    } else if (flags.allowOther == 0 && flags.allowOverlay == 1) {
        // The user's own overlays survive; everything else goes back to the login's.
        ui::XmlNode root = ui::Root(doc);
        ui::XmlNode overlay = root ? ui::FirstChild(root, kOverlay) : nullptr;
        if (!overlay) return;
        // The overlay is turned into text before the reload, because the reload frees the nodes
        // that it lives in.
        const std::string kept = ElementText(overlay);
        if (!ReloadFromText(doc, snapshot_)) return;
        RestoreKeyImageSettings(doc);
        PutOverlaySection(doc, kept, false);
    } else if (flags.allowOther == 1 && flags.allowOverlay == 0) {
        // The reverse case: the user's other settings stay and only the overlay is taken from the
        // snapshot.
        PutOverlaySection(doc, snapshot_, true);
    }
}

bool CLoginProfile::ApplySiteProfile(const ui::XmlDocument& doc, const std::string& siteText, bool siteIsNewer,
                                     const ProfileLockFlags& flags) const {
    if (!doc || siteText.empty()) return false;
    // True here means nothing had to be done; the document is unchanged.
    if (!siteIsNewer) return true;
    const long overlay = flags.acceptSiteOverlay, other = flags.acceptSiteOther;
    if (overlay == 1 && other == 1) return ReloadFromText(doc, siteText);
    if (overlay == 1 && other == 0) return PutOverlaySection(doc, siteText, true);
    if (overlay == 0 && other == 1) {
        ui::XmlNode root = ui::Root(doc);
        ui::XmlNode current = root ? ui::FirstChild(root, kOverlay) : nullptr;
        const std::string kept = ElementText(current);
        // Leaves before the reload, so the document is still untouched on this path.
        if (kept.empty()) return false;
        if (!ReloadFromText(doc, siteText)) return false;
        if (PutOverlaySection(doc, kept, false)) return true;
        ReloadFromText(doc, snapshot_);  // nothing half taken in
        return false;
    }
    return true;
}

}  // namespace korvia::viewer::app
