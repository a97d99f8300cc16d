// The profile's protected sections and site updates: what the profile held at login, what a save
// puts back of it when the administrator locked the user's edits, and what the site's default
// profile replaces at login. The document is changed in place (its root element is replaced
// when a whole text is taken), so everybody holding it keeps the same document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "korvia/viewer/ui/Xml.h"

namespace korvia::viewer::app {

// The lock and site-update flags of PROFILESETTING; a missing element reads 0, as before any
// load. `present`: the document has the section at all.
struct ProfileLockFlags {
    bool present = false;
    long acceptSite = 0, acceptSiteOverlay = 0, acceptSiteOther = 0;
    long allowOverlay = 0, allowOther = 0;
    // A save restores the protected sections first.
    bool RestoreBeforeSave() const { return present && (acceptSite == 0 || allowOther == 0); }
};
ProfileLockFlags ReadProfileLockFlags(const ui::XmlDocument& doc);

// Puts an overlay section into the profile: `text` is the KORVIAOVERLAY element itself, or, with
// wholeProfile, a profile whose root holds it. False for an empty or unreadable text, or a
// document without a root.
bool PutOverlaySection(const ui::XmlDocument& doc, std::string text, bool wholeProfile);

// The site profile is newer than the user's: dates in seconds, 0 for none.
bool IsSiteProfileNewer(std::int64_t siteDate, std::int64_t profileDate, std::int64_t firstLoadDate);

class CLoginProfile {
public:
    // At the end of every login: the whole document and its key-image values.
    void Remember(const ui::XmlDocument& doc);
    const std::string& Snapshot() const { return snapshot_; }

    // Before a save, by the two ALLOW flags; nothing without a snapshot.
    void RestoreLockedSections(const ui::XmlDocument& doc, const ProfileLockFlags& flags) const;
    // KEYIMG as it was at login (made when missing); false on a failure.
    bool RestoreKeyImageSettings(const ui::XmlDocument& doc) const;
    // The site's default profile taken in by the two ACCEPT flags; false when it could not be.
    bool ApplySiteProfile(const ui::XmlDocument& doc, const std::string& siteText, bool siteIsNewer,
                          const ProfileLockFlags& flags) const;

private:
    std::string snapshot_;
    // A login profile without KEYIMG means what a missing one means: saved at close, not appended.
    long keyImageAppend_ = 0, keyImageSave_ = 1;
};

// The text of one element; empty for none.
std::string ElementText(ui::XmlNode node);
// Takes the root element of the text in place of the document's; false when it does not parse.
bool ReloadFromText(const ui::XmlDocument& doc, const std::string& text);

}  // namespace korvia::viewer::app
