// The overlay options page's logic.
#include "korvia/viewer/overlay/OverlayPage.h"

#include "korvia/platform/DataRoot.h"

namespace korvia::viewer {

namespace {
// Counts without overlap, as the search resumes behind each hit. word must not be empty, or the
// position would never advance.
std::size_t Count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}
}  // namespace

// Every failure, such as a missing or malformed file, becomes a null document, which UseDefaults
// takes as having no defaults to offer.
ui::XmlDocument DefaultUserProfile() {
    try {
        return ui::LoadXmlFile(platform::ShareDir() / "Profiles" / "Default" / "UserProfile.xml");
    } catch (...) {
        return nullptr;
    }
}

COverlayPage::COverlayPage(COverlayManager* manager, Hooks hooks) : manager_(manager), hooks_(std::move(hooks)) {}

// Messages pile up, separated by CR LF, until a call passes clear. Clearing happens before the
// empty test, so an empty message with clear just wipes the text.
void COverlayPage::AddInfo(std::string message, bool clear) {
    if (clear) information.clear();
    while (!message.empty() && (message.back() == ' ' || message.back() == '\t' || message.back() == '\r' || message.back() == '\n'))
        message.pop_back();
    if (message.empty()) return;
    information = information.empty() ? message : information + "\r\n" + message;
}

// Replaces the edited text and the stored copy together, so the page counts as unchanged
// afterwards. On failure the manager's message is shown and the definition box is marked for
// ErrorCaret.
bool COverlayPage::LoadDefinitionText() {
    definitionText.clear();
    storedDefinition_.clear();
    bool ok = true;
    if (manager_) {
        std::string text;
        if (!manager_->GetDisplayItemDefinitionString(text)) {
            AddInfo(manager_->mErrorText);
            errorControl_ = kDefinitionBox;
            ok = false;
        }
        definitionText = text;
        if (storedDefinition_.empty()) storedDefinition_ = text;
    }
    if (storedDefinition_.empty()) AddInfo("DisplayItemDefinition Overlay is not defined");
    return ok;
}

// Always discards the current layout text, so unsaved edits must be dealt with first, as
// SaveForModality does.
bool COverlayPage::LoadLayoutText() {
    layoutText.clear();
    storedLayout_.clear();
    loadedModality_ = modality_;
    bool ok = true;
    if (manager_) {
        std::string text;
        if (!manager_->GetModalityOverlayString(ToUpper(modality_), text)) {
            AddInfo(manager_->mErrorText);
            errorControl_ = kLayoutBox;
            ok = false;
        }
        layoutText = storedLayout_ = text;
    }
    if (storedLayout_.empty()) AddInfo("Modality Overlay for " + loadedModality_ + " is not defined");
    return ok;
}

bool COverlayPage::LoadForModality(const std::string& modality) {
    modality_ = modality;
    AddInfo("", true);
    // The definition is shared by all modalities: a text already on the page, edited or not,
    // survives the switch, and only the layout is read again.
    if (definitionText.empty()) LoadDefinitionText();
    LoadLayoutText();
    return true;
}

// All checks come before the first write, so a rejected text leaves the manager untouched. False
// also covers the case where nothing had changed.
bool COverlayPage::SaveOverlay() {
    if (definitionText == storedDefinition_ && layoutText == storedLayout_) {
        AddInfo("Nothing to save.  Overlay Information has not changed.");
        return false;
    }
    if (layoutText.find("CM_ShowMammoMarker") != std::string::npos && modality_ != "MG") {
        AddInfo("CM_ShowMammoMarker should not be entered for other modalities than \"MG\".");
        return false;
    }
    if (Count(layoutText, "CM_ShowMammoMarker") > 1) {
        AddInfo("CM_ShowMammoMarker is entered in more than one place.");
        return false;
    }
    if (!manager_) return false;
    const bool definitionChanged = definitionText != storedDefinition_;
    if (definitionChanged && !manager_->SaveDisplayItemDefinition(definitionText)) {
        AddInfo(manager_->mErrorText, true);
        errorControl_ = kDefinitionBox;
        return false;
    }
    // Runs even if only the definition was edited, so the layout is saved against the new
    // definition.
    if (!manager_->SaveModalityOverlay(modality_, layoutText)) {
        // Copied first because the save that restores the definition may overwrite the manager's
        // error fields. They are put back afterwards, since ErrorCaret reads the position from
        // them.
        const std::string error = manager_->mErrorText;
        const long line = manager_->mErrorLine, column = manager_->mErrorChar;
        AddInfo(error, true);
        errorControl_ = kLayoutBox;
        // The definition saved a moment ago goes back: the page saves both or neither.
        if (definitionChanged) manager_->SaveDisplayItemDefinition(storedDefinition_);
        manager_->mErrorText = error;
        manager_->mErrorLine = line;
        manager_->mErrorChar = column;
        return false;
    }
    manager_->UpdateMammoMarkerLocation();
    // The stored copies move forward only after both saves succeeded; until then Revert still
    // leads back to the last saved texts.
    storedDefinition_ = definitionText;
    loadedModality_ = modality_;
    storedLayout_ = layoutText;
    errorControl_ = 0;
    AddInfo("Overlay Information saved successfully");
    if (hooks_.refreshViews) hooks_.refreshViews();
    return true;
}

bool COverlayPage::Save() { return SaveOverlay(); }

// Compares and restores the two texts separately, on the page only; the manager is not called.
void COverlayPage::Revert() {
    bool any = false;
    if (definitionText != storedDefinition_) {
        definitionText = storedDefinition_;
        AddInfo("Revert changes to DisplayItemDefinition");
        any = true;
    }
    if (layoutText != storedLayout_) {
        layoutText = storedLayout_;
        AddInfo("Revert changes to Modality Overlay");
        any = true;
    }
    if (!any) AddInfo("Nothing to revert.  Overlay Information has not changed.");
}

// Fills only the page's texts; nothing is stored until a save. A definition already present is
// kept, while the layout is replaced whenever the profile has one for this modality.
void COverlayPage::UseDefaults() {
    const ui::XmlDocument profile = hooks_.defaultProfile ? hooks_.defaultProfile() : nullptr;
    if (!profile) return;
    ui::XmlNode section = ui::FirstChild(ui::Root(profile), "KORVIAOVERLAY");
    if (definitionText.empty()) {
        if (ui::XmlNode d = ui::FirstChild(section, "DISPLAYITEMDEFINITION")) {
            definitionText = NodeXml(d);
            AddInfo("Default DisplayItemDefinition loaded successfully");
        } else {
            AddInfo("Failed to load default DisplayItemDefinition");
        }
    }
    if (ui::XmlNode m = ui::FindGrandChildByAttr(section, "LAYOUTDEFINITION", "MODALITYOVERLAY", "modality", ToUpper(modality_))) {
        layoutText = NodeXml(m);
        AddInfo("Default ModalityOverlay loaded successfully");
    } else {
        AddInfo("Failed to load default ModalityOverlay");
    }
}

// True means the page may move on: nothing changed, the save worked, or the edits were dropped.
// Without an ask hook the answer counts as No and the edits are discarded. Any other answer
// returns false and keeps them.
bool COverlayPage::SaveForModality() {
    if (layoutText == storedLayout_ && definitionText == storedDefinition_) return true;
    const Answer answer = hooks_.ask ? hooks_.ask("The overlay text has changed.\n\nDo you want to save the changes?") : No;
    if (answer == Yes) return SaveOverlay();
    if (answer == No) {
        layoutText = storedLayout_;
        definitionText = storedDefinition_;
        return true;
    }
    return false;
}

void COverlayPage::Leave() {
    if (manager_) manager_->UpdateMammoMarkerLocation();
}

int COverlayPage::ErrorCaret() const {
    if (errorControl_ == 0 || !manager_) return -1;
    const long line = manager_->mErrorLine - 1, column = manager_->mErrorChar - 1;
    if (line < 0 && column < 0) return -1;
    const std::string& text = errorControl_ == kDefinitionBox ? definitionText : layoutText;
    // With no line given, the column counts from the start of the whole text.
    if (line < 0) return static_cast<int>(std::min<long>(column, static_cast<long>(text.size())));
    std::size_t start = 0;
    for (long l = 0; l < line && start != std::string::npos; ++l) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    // The reported line lies beyond the text, so the caret goes to its end.
    if (start == std::string::npos) start = text.size();
    long p = static_cast<long>(start) + std::max(0L, column);
    p = std::min(p, static_cast<long>(text.size()));
    // Back over white space to just after the last visible character.
    while (p > 0 && (text[static_cast<std::size_t>(p - 1)] == ' ' || text[static_cast<std::size_t>(p - 1)] == '\t' ||
                     text[static_cast<std::size_t>(p - 1)] == '\r' || text[static_cast<std::size_t>(p - 1)] == '\n'))
        --p;
    return static_cast<int>(p);
}

}  // namespace korvia::viewer
