/*
 * Edits menu trees in place and works out which limits of the limited review mode apply. Submenus
 * are shared Menu objects, so a change made through one holder is seen by the others. The limits
 * come from a bit mask in the machine's registry, and a user who can write the admin key is exempt
 * from them. ReadLimitedReviewFlags computes the flags afresh, while CurrentLimitedReview only
 * hands out a common copy for callers to fill and read.
 */
#include "korvia/viewer/app/Menus.h"

#include <strings.h>
#include <unistd.h>

#include "korvia/platform/KeyStore.h"

namespace korvia::viewer::app {

namespace {

constexpr const char* kAdminKey = "Software\\Korvia Medical\\Korvia\\Admin";

// Only the first item is looked at, and a submenu that happens to bear the placeholder's text is
// kept.
void DropPlaceholder(Menu& menu) {
    if (!menu.items.empty() && menu.items.front().text == kMenuPlaceholder && !menu.items.front().popup)
        menu.items.erase(menu.items.begin());
}

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        auto at = path.find('\\', start);
        // For the last part, at is npos and the length is far too large; substr cuts it to the
        // rest of the path. An empty path or a closing backslash yields an empty part.
        parts.push_back(path.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

}  // namespace

// Looks at this level only and returns the first match. Item texts are cut to 1024 characters
// before comparing, so a longer search text is never found.
int FindMenuItemByText(const std::string& text, const Menu* menu) {
    if (!menu) return -1;
    for (std::size_t i = 0; i < menu->items.size(); ++i)
        if (menu->items[i].text.substr(0, 1024) == text) return static_cast<int>(i);
    return -1;
}

bool ModifyMenuText(Menu& menu, std::uint16_t command, const std::string& text) {
    bool found = false;
    for (MenuItem& item : menu.items) {
        // The recursive call stands before "|| found" so that it runs even after a hit; every item
        // with this command is renamed, at all levels.
        if (item.popup) found = ModifyMenuText(*item.popup, command, text) || found;
        else if (!item.separator && item.command == command) item.text = text, found = true;
    }
    return found;
}

bool RemoveMenuCommandFrom(Menu& menu, std::uint16_t command) {
    for (auto it = menu.items.begin(); it != menu.items.end(); ++it) {
        if (it->popup) {
            if (RemoveMenuCommandFrom(*it->popup, command)) return true;
        } else if (!it->separator && it->command == command) {
            // Erasing invalidates the iterator, so the search stops at the first match. A submenu
            // emptied this way stays in its parent.
            menu.items.erase(it);
            return true;
        }
    }
    return false;
}

void EnableTopLevelByTextNoCase(Menu& menu, const std::string& text, bool enabled) {
    for (MenuItem& item : menu.items)
        if (strcasecmp(item.text.c_str(), text.c_str()) == 0) item.enabled = enabled;
}

// Matches by identity, not by text, and at this level only. The pointer must not be null, because
// plain items hold a null popup and would match.
bool RemovePopup(Menu& menu, const Menu* popup) {
    for (auto it = menu.items.begin(); it != menu.items.end(); ++it)
        if (it->popup.get() == popup) {
            menu.items.erase(it);
            return true;
        }
    return false;
}

// Walks the path and creates the submenus it lacks: Tools\Align\Left needs "Tools " and "Align ",
// then gets the item "Left". New submenus are also appended to created, so the caller can find
// them again. Command 0 adds a separator and ignores the last part's text.
bool AddMenuItemByPath(std::uint16_t command, const std::string& path, Menu& menu, const MenuTexts& texts,
                       std::vector<std::shared_ptr<Menu>>& created) {
    if (path.empty()) return false;
    std::vector<std::string> parts = SplitPath(path);
    Menu* current = &menu;
    for (std::size_t p = 0; p + 1 < parts.size(); ++p) {
        // The closing space keeps submenus made from paths apart from built-in menus of the same
        // name.
        std::string popupText = parts[p] + " ";
        Menu* next = nullptr;
        for (MenuItem& item : current->items)
            if (item.popup && item.text == popupText) {
                next = item.popup.get();
                break;
            }
        if (!next) {
            auto made = std::make_shared<Menu>();
            made->items.push_back(MenuItem{kMenuPlaceholder, 0, false, true, nullptr});
            created.push_back(made);
            MenuItem item{popupText, 0, false, true, made};
            if (current == &menu) {
                int before = -1;
                for (std::size_t i = 0; i < menu.items.size() && before < 0; ++i)
                    if ((!texts.window.empty() && menu.items[i].text == texts.window) ||
                        (!texts.help.empty() && menu.items[i].text == texts.help))
                        before = static_cast<int>(i);
                // A Window or Help menu in the very first place would put tool menus in front of
                // everything: append instead.
                if (before > 0) menu.items.insert(menu.items.begin() + before, std::move(item));
                else menu.items.push_back(std::move(item));
            } else {
                DropPlaceholder(*current);
                current->items.push_back(std::move(item));
            }
            // The Menu lives on the heap and is held by the inserted item, so this pointer stays
            // valid when the item vectors grow.
            next = made.get();
        }
        current = next;
    }
    DropPlaceholder(*current);
    if (command == 0) current->items.push_back(MenuItem{{}, 0, true, true, nullptr});
    else current->items.push_back(MenuItem{parts.back(), command, false, true, nullptr});
    return true;
}

std::uint32_t EffectiveLimitedReviewValue(std::optional<std::uint32_t> stored, bool canWriteAdmin) {
    if (canWriteAdmin) return 0;
    return stored.value_or(kLimitedReviewPreset);
}

// configured reports the stored setting itself, even for a user who is exempt. The other bits
// count only while bit 0 is set: 13 (1 + 4 + 8) limits the review, disables help and limits the
// series menus, whereas 12 sets nothing.
LimitedReviewFlags ComputeLimitedReviewFlags(std::optional<std::uint32_t> stored, bool canWriteAdmin) {
    LimitedReviewFlags f;
    f.configured = (stored.value_or(kLimitedReviewPreset) & 1u) != 0;
    std::uint32_t value = EffectiveLimitedReviewValue(stored, canWriteAdmin);
    f.limitedReview = (value & 1u) != 0;
    if (f.limitedReview) {
        f.hideStudyManager = (value & 2u) != 0;
        f.helpDisabled = (value & 4u) != 0;
        f.seriesMenusLimited = (value & 8u) != 0;
        f.windowCloseDisabled = (value & 16u) != 0;
        f.exitDisabled = (value & 32u) != 0;
    }
    return f;
}

// A missing value equals the preset, so deleting a value that held the preset is no change.
bool LimitedReviewChanged(std::optional<std::uint32_t> before, std::optional<std::uint32_t> after) {
    return before.value_or(kLimitedReviewPreset) != after.value_or(kLimitedReviewPreset);
}

std::optional<std::uint32_t> ReadLimitedReviewMode() {
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, kAdminKey);
    if (!key) return std::nullopt;
    return key->GetDword("Limited Review Mode");
}

// Finds out by opening the key for writing; nothing is written.
bool CanWriteAdminKey() {
    return platform::RegistryKey::Open(platform::Hive::LocalMachine, kAdminKey, platform::KeyAccess::ReadWrite)
        .has_value();
}

LimitedReviewFlags ReadLimitedReviewFlags() { return ComputeLimitedReviewFlags(ReadLimitedReviewMode(), CanWriteAdminKey()); }

LimitedReviewFlags& CurrentLimitedReview() {
    static LimitedReviewFlags flags;
    return flags;
}

}  // namespace korvia::viewer::app
