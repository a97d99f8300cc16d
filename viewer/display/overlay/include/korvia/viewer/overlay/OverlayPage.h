// The overlay options page without its widgets: the display-item definition and the chosen
// modality's layout as XML texts, saved through the overlay manager, reverted, or filled from
// the default user's profile; and the tiny page interface the preferences sheet hosts.
// Not thread-safe: user-interface thread.
#pragma once

#include <functional>
#include <string>

#include "korvia/viewer/overlay/OverlayManager.h"

namespace korvia::viewer {

// A per-modality page of the user preferences, as the preferences sheet hosts it.
class PreferencePage {
public:
    virtual ~PreferencePage() = default;
    virtual std::string Name() const = 0;
    // The page shows the modality's settings (on activation and after the modality changed).
    virtual bool LoadForModality(const std::string& modality) = 0;
    // Before the modality or user changes and on Apply; false stops the change.
    virtual bool SaveForModality() = 0;
};

inline constexpr int kDefinitionBox = 1808, kLayoutBox = 1803;

// The profile of the user "Default" that the installation ships (Profiles/Default/UserProfile.xml
// in the share folder); null when it cannot be read. The page's use-defaults hook.
ui::XmlDocument DefaultUserProfile();

class COverlayPage : public PreferencePage {
public:
    enum Answer { Yes = 6, No = 7, Cancel = 2 };
    struct Hooks {
        // The question whether changed texts are saved.
        std::function<Answer(const std::string& question)> ask;
        // Every series view shows the new layout at once.
        std::function<void()> refreshViews;
        // The default user's profile document (null when it cannot be read).
        std::function<ui::XmlDocument()> defaultProfile;
    };
    COverlayPage(COverlayManager* manager, Hooks hooks);

    std::string Name() const override { return "Overlay Text"; }
    bool LoadForModality(const std::string& modality) override;
    bool SaveForModality() override;

    // The three buttons.
    bool Save();
    void Revert();
    void UseDefaults();
    void Leave();  // the page loses focus to another page

    // The edit boxes and the information box.
    std::string definitionText, layoutText, information;
    const std::string& Modality() const { return modality_; }
    int ErrorControl() const { return errorControl_; }
    // Where the caret goes for the last error: an index into the error box's text, or -1.
    int ErrorCaret() const;

    void AddInfo(std::string message, bool clear = false);

private:
    bool LoadDefinitionText();
    bool LoadLayoutText();
    bool SaveOverlay();

    COverlayManager* manager_;
    Hooks hooks_;
    std::string modality_, loadedModality_, storedLayout_, storedDefinition_;
    int errorControl_ = 0;
};

}  // namespace korvia::viewer
