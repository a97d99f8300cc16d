// The options dialog as models: the small page interface every page implements (its name, load
// and apply), the per-modality page base with its modality chooser, and the sheet's rules (page
// order, the stored position). Other subsystems add their own pages through OptionsPage.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvia/viewer/prefs/UserProfile.h"

namespace korvia::viewer::prefs {

class OptionsPage {
public:
    virtual ~OptionsPage() = default;
    virtual std::string Name() const = 0;
    // Shows the current values; false when the page cannot be shown now.
    virtual bool Load() = 0;
    // Takes the shown values; false keeps the dialog open on this page.
    virtual bool Apply() = 0;
};

// The modality chosen on the per-modality page, read by the options tree.
std::string SelectedModality();
void SetSelectedModality(const std::string& modality);

class CUserPrefsPage;

// A page of the per-modality sheet: shows and stores the values of one modality.
class CUserPage : public OptionsPage {
public:
    CUserPage(std::string name, CUserPrefsPage* owner) : name_(std::move(name)), owner_(owner) {}
    std::string Name() const override { return name_; }
    void SetModality(const std::string& modality) { modality_ = modality; }
    const std::string& Modality() const { return modality_; }
    virtual bool LoadSettings() { return true; }
    virtual bool SaveSettings() { return true; }
    // Activation takes the owner's modality and loads it; leaving the page stores it.
    bool Load() override;
    bool Apply() override { return SaveSettings(); }

protected:
    std::string name_;
    CUserPrefsPage* owner_;
    std::string modality_;
};

// The first page: the modality box and the per-modality pages.
class CUserPrefsPage : public OptionsPage {
public:
    static const std::vector<std::string>& Modalities();  // sorted
    explicit CUserPrefsPage(std::string initialModality);
    std::string Name() const override { return "User Preferences"; }

    // Owned pages, shown in the order added.
    void AddPage(std::unique_ptr<CUserPage> page);
    void ReplacePage(int index, std::unique_ptr<CUserPage> page);
    const std::vector<std::unique_ptr<CUserPage>>& Pages() const { return pages_; }
    void SetActive(int index) { active_ = index; }
    int Active() const { return active_; }

    // The entry the box starts with: the initial modality when listed, else the first entry.
    int InitialIndex() const;
    std::string GetSelectedModality() const;
    int SelectedIndex() const { return selected_; }
    // The box changed: the active page stores the old modality first, then every page takes the new.
    void OnSelChangeModality(int index);

    bool Load() override;
    // The sheet's OK: the active page stores, then the editing profile becomes the user profile.
    bool Apply() override;

private:
    std::string initial_;
    std::vector<std::unique_ptr<CUserPage>> pages_;
    int active_ = 0;
    int selected_ = 0;
};

// The sheet's pages by name, in their order; the administrator page only for those who may write
// the Admin key, the template page only in the veterinary edition.
std::vector<std::string> StandardPageNames(bool veterinary, bool administrator);
// True when the Admin key of the machine settings can be opened for writing.
bool CanWriteAdminKey();

// "x,y" of the stored position when the sheet fits the virtual screen there; nothing otherwise.
struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
std::optional<Point> StoredPosition(const std::string& text, int sheetWidth, int sheetHeight, int screenWidth,
                                    int screenHeight);
std::string FormatPosition(Point p);
// The process-wide stored position text ("" when none).
std::string& StoredPositionText();

}  // namespace korvia::viewer::prefs
