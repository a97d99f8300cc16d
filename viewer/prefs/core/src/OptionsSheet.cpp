/*
 * Runs the user pages of the options sheet for one selected modality, and keeps that modality in a
 * process-wide value that code outside the sheet can read. A page takes its modality from the
 * owning sheet before it loads its settings. Applying saves the active page and then copies the
 * editing profile over the user profile. The remaining functions name the sheet's pages and store
 * its position.
 */
#include "korvia/viewer/prefs/OptionsSheet.h"

#include <algorithm>
#include <cstdlib>

#include "korvia/platform/KeyStore.h"
#include "korvia/viewer/prefs/ProfileSettings.h"

namespace korvia::viewer::prefs {

namespace {
std::string& Selected() {
    static std::string modality;
    return modality;
}
}  // namespace

std::string SelectedModality() { return Selected(); }
void SetSelectedModality(const std::string& modality) { Selected() = modality; }

bool CUserPage::Load() {
    // This has to come before LoadSettings, which works on modality_. A page without owner keeps
    // the modality it has.
    if (owner_) modality_ = owner_->GetSelectedModality();
    return LoadSettings();
}

const std::vector<std::string>& CUserPrefsPage::Modalities() {
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> c = {"CT", "PT", "CR", "DX", "ES", "MG", "MR", "NM", "OT", "RF", "RT", "SC", "US", "XA"};
        std::sort(c.begin(), c.end());
        return c;
    }();
    return codes;
}

CUserPrefsPage::CUserPrefsPage(std::string initialModality) : initial_(std::move(initialModality)) {
    selected_ = InitialIndex();
}

void CUserPrefsPage::AddPage(std::unique_ptr<CUserPage> page) { pages_.push_back(std::move(page)); }

void CUserPrefsPage::ReplacePage(int index, std::unique_ptr<CUserPage> page) {
    if (index >= 0 && index < static_cast<int>(pages_.size())) pages_[static_cast<std::size_t>(index)] = std::move(page);
}

// A modality that is not in the list selects the first entry.
int CUserPrefsPage::InitialIndex() const {
    const auto& codes = Modalities();
    auto it = std::find(codes.begin(), codes.end(), initial_);
    return it == codes.end() ? 0 : static_cast<int>(it - codes.begin());
}

// Although const, this also updates the process-wide selection, which Load relies on when it
// ignores the result.
std::string CUserPrefsPage::GetSelectedModality() const {
    std::string modality = Modalities()[static_cast<std::size_t>(selected_)];
    SetSelectedModality(modality);
    return modality;
}

void CUserPrefsPage::OnSelChangeModality(int index) {
    if (index < 0 || index >= static_cast<int>(Modalities().size())) return;
    selected_ = index;
    CUserPage* active = active_ >= 0 && active_ < static_cast<int>(pages_.size()) ? pages_[static_cast<std::size_t>(active_)].get() : nullptr;
    // The page still has the old modality at this point, so its values are saved under that one;
    // the new one is handed out only afterwards.
    if (active && !active->SaveSettings()) return;
    std::string modality = GetSelectedModality();
    for (auto& page : pages_) page->SetModality(modality);
    if (active) active->LoadSettings();
}

bool CUserPrefsPage::Load() {
    GetSelectedModality();
    if (active_ >= 0 && active_ < static_cast<int>(pages_.size())) return pages_[static_cast<std::size_t>(active_)]->Load();
    return true;
}

bool CUserPrefsPage::Apply() {
    // A page that refuses to save stops the copy, so the user profile stays as it was.
    if (active_ >= 0 && active_ < static_cast<int>(pages_.size()) && !pages_[static_cast<std::size_t>(active_)]->SaveSettings())
        return false;
    TheUserProfile().CopyFrom(TheEditingProfile());
    return true;
}

// Positions shift with the flags: "Administrator" is at index 7, or at 8 when "Templates" is
// present.
std::vector<std::string> StandardPageNames(bool veterinary, bool administrator) {
    std::vector<std::string> names = {"User Preferences", "Preferences", "Volume", "Marker"};
    if (veterinary) names.push_back("Templates");
    names.insert(names.end(), {"HIS/RIS", "DICOM", "Printers"});
    if (administrator) names.push_back("Administrator");
    names.push_back("Visualization Services");
    return names;
}

bool CanWriteAdminKey() {
    // Opening with write access is the whole test; nothing is written.
    return platform::RegistryKey::Open(platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Admin",
                                       platform::KeyAccess::ReadWrite)
        .has_value();
}

std::optional<Point> StoredPosition(const std::string& text, int sheetWidth, int sheetHeight, int screenWidth,
                                    int screenHeight) {
    if (text.empty()) return std::nullopt;
    std::size_t comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    Point p{std::atoi(text.substr(0, comma).c_str()), std::atoi(text.substr(comma + 1).c_str())};
    // The whole sheet has to fit: 400 by 300 on 1024 by 768 allows x up to 624 and y up to 468, so
    // "700,50" is refused. A sheet larger than the screen never gets a stored position.
    if (p.x < 0 || p.x > screenWidth - sheetWidth || p.y < 0 || p.y > screenHeight - sheetHeight) return std::nullopt;
    return p;
}

std::string FormatPosition(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

std::string& StoredPositionText() { return TheProfileSettings().current.propertiesPos; }

}  // namespace korvia::viewer::prefs
