// The viewer's menus as plain data: the frame and the documents show them, the toolbar
// configuration and the profile code add, rename and remove commands at run time. The Qt layer
// turns a Menu into a menu bar.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvia::viewer::app {

struct Menu;

struct MenuItem {
    std::string text;
    std::uint16_t command = 0;
    bool separator = false;
    bool enabled = true;
    std::shared_ptr<Menu> popup;  // set for a pop-up item
};

struct Menu {
    std::vector<MenuItem> items;
};

inline constexpr const char* kMenuPlaceholder = "Dummy";

// Position of the first item whose text equals `text` exactly; -1 when none or no menu.
int FindMenuItemByText(const std::string& text, const Menu* menu);
// Sets the text of every entry of the command (searching pop-ups too); false when none.
bool ModifyMenuText(Menu& menu, std::uint16_t command, const std::string& text);
// Removes the first entry of the command (searching pop-ups too); false when none.
bool RemoveMenuCommandFrom(Menu& menu, std::uint16_t command);
// Enables or greys every top-level item whose text equals `text` ignoring case.
void EnableTopLevelByTextNoCase(Menu& menu, const std::string& text, bool enabled);
// Removes the top-level item whose pop-up is `popup`; false when none.
bool RemovePopup(Menu& menu, const Menu* popup);

// Adds a command under a path "Popup\Sub\Entry" (command 0: a separator). Pop-ups are matched by
// their text followed by one space, exactly, and made when missing: at the top level before the
// Window or Help menu (`windowText`, `helpText`), below it appended. Made pop-ups are added to
// `created`. False for an empty path.
struct MenuTexts {
    std::string window;  // text 176
    std::string help;    // text 170
};
bool AddMenuItemByPath(std::uint16_t command, const std::string& path, Menu& menu, const MenuTexts& texts,
                       std::vector<std::shared_ptr<Menu>>& created);

// The administrator's restriction of the interface, from the Admin value "Limited Review Mode".
struct LimitedReviewFlags {
    bool limitedReview = false;       // bit 0, in force
    bool configured = false;          // bit 0 as stored, for everybody
    bool hideStudyManager = false;    // bit 1
    bool helpDisabled = false;        // bit 2
    bool seriesMenusLimited = false;  // bit 3
    bool windowCloseDisabled = false; // bit 4
    bool exitDisabled = false;        // bit 5
};
inline constexpr std::uint32_t kLimitedReviewPreset = 62;

// The value as it counts for this user: 62 when missing, 0 for whoever may write the Admin key.
std::uint32_t EffectiveLimitedReviewValue(std::optional<std::uint32_t> stored, bool canWriteAdmin);
LimitedReviewFlags ComputeLimitedReviewFlags(std::optional<std::uint32_t> stored, bool canWriteAdmin);
// Whether the options changed the limited-review value: a missing value counts as the preset,
// so writing the preset over a missing one is no change.
bool LimitedReviewChanged(std::optional<std::uint32_t> before, std::optional<std::uint32_t> after);
// The stored REG_DWORD value, nullopt when missing or of another type.
std::optional<std::uint32_t> ReadLimitedReviewMode();
bool CanWriteAdminKey();
// The flags for the user of this process, as the registry holds them now.
LimitedReviewFlags ReadLimitedReviewFlags();
// The application's flags as the last login read them (all clear before the first); user-interface
// thread only.
LimitedReviewFlags& CurrentLimitedReview();

}  // namespace korvia::viewer::app
