// The presets section, the default preset of a new image and the presets page's logic.
#include "korvia/viewer/overlay/WLPresets.h"

#include <algorithm>
#include <cstdlib>

namespace korvia::viewer {

namespace {
// Yields null when there is no profile document, and callers either test for that or hand it
// straight to the child lookup.
ui::XmlNode Section(const ui::XmlDocument& profile) {
    return profile ? ui::FirstChild(ui::Root(profile), "WINDOWLEVELPRESET") : nullptr;
}
// A missing or non-numeric attribute comes back as 0, so an item without window and level reads as
// 0/0, the pair that marks a LUT preset.
int Number(ui::XmlNode node, const char* attribute) {
    return std::atoi(ui::Attr(node, attribute).value_or(std::string()).c_str());
}
std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}
WLPresetItem Read(ui::XmlNode node) { return ReadWLPreset(node); }
}  // namespace

WLPresetItem ReadWLPreset(ui::XmlNode node) {
    // Text attributes that are absent become empty strings, so an item without a modality matches
    // only an empty modality.
    return {Number(node, "FnKey"), Number(node, "Window"), Number(node, "Level"),
            ui::Attr(node, "Preset").value_or(std::string()), ui::Attr(node, "Modality").value_or(std::string())};
}

std::vector<WLPresetItem> WLPresetsOf(const ui::XmlDocument& profile, const std::string& modality) {
    std::vector<WLPresetItem> items;
    for (ui::XmlNode node : ui::ChildElements(Section(profile), "WLPRESETITEM"))
        if (ui::Attr(node, "Modality").value_or(std::string()) == modality) items.push_back(Read(node));
    return items;
}

// Returns the first match in document order. The key is compared as text with its plain decimal
// form, so key 3 matches "3" but not "03".
ui::XmlNode FindWLPreset(const ui::XmlDocument& profile, const std::string& modality, int key) {
    const std::string keyText = std::to_string(key);
    for (ui::XmlNode node : ui::ChildElements(Section(profile), "WLPRESETITEM"))
        if (ui::Attr(node, "Modality").value_or(std::string()) == modality &&
            ui::Attr(node, "FnKey").value_or(std::string()) == keyText)
            return node;
    return nullptr;
}

// Turns the stored default preset of a modality into changes for a new image. The preference is a
// function key plus ids::kPresetBase, and 0 means that nothing was chosen.
DefaultPreset ResolveDefaultPreset(const ui::XmlDocument& profile, const std::string& modality, int keyPreference,
                                   bool databaseOpen) {
    DefaultPreset out;
    if (keyPreference == 0 || !databaseOpen) return out;
    const int key = keyPreference - ids::kPresetBase;
    // Set before the section is looked up, so the automatic choice is reported even for a profile
    // that has no presets section.
    out.defaultWindowLevel = keyPreference == ids::kAutoPreset;
    if (!Section(profile)) return out;
    out.changed = true;
    out.seriesPreset = key + ids::kPresetBase;
    ui::XmlNode node = FindWLPreset(profile, modality, key);
    // No item under this key: both window pairs are dropped and the image falls back to its
    // default window level, whichever key was asked for.
    if (!node) {
        out.clearWindow = out.clearSecondPair = true;
        out.defaultWindowLevel = true;
        return out;
    }
    const WLPresetItem item = Read(node);
    out.presetKey = item.preset;
    // Window and level both 0 mean that the name refers to a LUT, with the kind given by its
    // suffix: "Bone (Data)" becomes "Data:Bone" and "Soft (W/L)" becomes "WL:Soft". A name with
    // neither suffix stays as it is.
    if (item.window == 0 && item.level == 0) {
        if (auto at = item.preset.find("(Data)"); at != std::string::npos) {
            out.clearSecondPair = true;
            out.presetKey = "Data:" + TrimRight(item.preset.substr(0, at));
        } else if (auto wl = item.preset.find("(W/L)"); wl != std::string::npos) {
            out.clearWindow = true;
            out.presetKey = "WL:" + TrimRight(item.preset.substr(0, wl));
        }
    } else {
        // A numeric preset: window 400, level 40 and name "Abdomen" give width 400, centre 40 and
        // the key "WLx:Abdomen".
        out.windowWidth = static_cast<float>(item.window);
        out.windowCentre = static_cast<float>(item.level);
        out.presetKey = "WLx:" + item.preset;
    }
    return out;
}

std::string WLPresetsPresenter::NotSpecified() { return "Not specified"; }

WLPresetsPresenter::WLPresetsPresenter(ui::XmlDocument profile, ModalityPreferences& prefs,
                                       std::function<void(const std::string&)> message)
    : profile_(std::move(profile)), prefs_(prefs), message_(std::move(message)) {
    lutName = NotSpecified();
}

// The order matters: the rows must exist before the selection is limited to them, and LoadFields
// reads the selected row. The default entry is then taken from the saved preference, not from the
// previous position.
void WLPresetsPresenter::LoadForModality(const std::string& modality) {
    modality_ = modality;
    FillList();
    // With three rows an old selection of 5 becomes 2, while -1 (nothing selected) stays -1.
    selected_ = rows_.empty() ? -1 : std::min(selected_, static_cast<int>(rows_.size()) - 1);
    LoadFields();
    FillDefaults(false);
}

void WLPresetsPresenter::FillList() {
    rows_.clear();
    for (const WLPresetItem& item : WLPresetsOf(profile_, modality_))
        rows_.push_back({"F" + std::to_string(item.fnKey), item.preset, std::to_string(item.window), std::to_string(item.level)});
    // Sorts by the number after the "F", so F10 follows F9 instead of F1. Items sharing a key keep
    // their document order.
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
        return std::atoi(a.key.c_str() + 1) < std::atoi(b.key.c_str() + 1);
    });
}

// With keepPosition the current index is kept while it is still inside the rebuilt list, otherwise
// entry 0 is taken. Without it the saved preference selects the entry.
void WLPresetsPresenter::FillDefaults(bool keepPosition) {
    const int kept = defaultEntry;
    std::vector<std::pair<int, std::string>> entries;
    for (const WLPresetItem& item : WLPresetsOf(profile_, modality_))
        entries.push_back({item.fnKey, "F" + std::to_string(item.fnKey) + ": " + item.preset});
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // This entry is put in unconditionally, so the list is not empty afterwards and index 0 is a
    // valid fallback.
    defaults_ = {"F2: Auto"};
    for (const auto& e : entries) defaults_.push_back(e.second);
    if (keepPosition) {
        defaultEntry = kept < static_cast<int>(defaults_.size()) ? kept : 0;
        return;
    }
    const int key = prefs_.GetModalityIntPref(modality_, kDefaultPresetPref, ids::kAutoPreset) - ids::kPresetBase;
    defaultEntry = 0;
    const std::string wanted = "F" + std::to_string(key);
    for (std::size_t i = 0; i < defaults_.size(); ++i) {
        const std::string& e = defaults_[i];
        // "F1" must not take "F10: …": the number ends at the colon.
        if (e.compare(0, wanted.size(), wanted) == 0 && e.size() > wanted.size() && e[wanted.size()] == ':') {
            defaultEntry = static_cast<int>(i);
            break;
        }
    }
}

// Gives the first row holding the key, or -1. The button states and the duplicate checks of Add
// and Update rest on this.
int WLPresetsPresenter::RowOfKey(int key) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (std::atoi(rows_[i].key.c_str() + 1) == key) return static_cast<int>(i);
    return -1;
}

// Leaves the selection, userDefined and dataLut alone; callers that want no selection reset
// selected_ themselves.
void WLPresetsPresenter::ClearFields() {
    chosenKey = -1;
    name.clear();
    width = level = 0;
    lutName = NotSpecified();
}

void WLPresetsPresenter::LoadFields() {
    // Covers both "nothing selected" and an index past the end, which is why SelectRow can store
    // its argument unchecked.
    if (selected_ < 0 || selected_ >= static_cast<int>(rows_.size())) {
        ClearFields();
        keyChanged_ = false;
        return;
    }
    const Row& row = rows_[static_cast<std::size_t>(selected_)];
    chosenKey = std::atoi(row.key.c_str() + 1);
    name = row.preset;
    width = std::atoi(row.window.c_str());
    level = std::atoi(row.level.c_str());
    if (width != 0 || level != 0) {
        lutName.clear();
        userDefined = true;
    } else {
        userDefined = false;
        dataLut = true;
        // The text before the suffix is kept with its blanks: "Chest (Data)" gives "Chest ", and
        // ReadFields appends "(Data)" to restore the same name. A name without a suffix counts as
        // a data LUT.
        if (auto at = name.find("(Data)"); at != std::string::npos) {
            lutName = name.substr(0, at);
        } else if (auto wl = name.find("(W/L)"); wl != std::string::npos) {
            lutName = name.substr(0, wl);
            dataLut = false;
        } else {
            lutName = name;
        }
        name = lutName;
    }
    keyChanged_ = false;
}

void WLPresetsPresenter::SelectRow(int row) {
    selected_ = row;
    LoadFields();
}

void WLPresetsPresenter::ChooseKey(int key) {
    chosenKey = key;
    keyChanged_ = true;
    const int row = RowOfKey(key);
    // The key is still free: name, width and level stay, so the values on the page can be added
    // under it.
    if (row < 0) {
        lutName = NotSpecified();
        return;
    }
    // Only without a selection does the key pull in its row. With one, the fields stay, so that
    // Update can move the selected preset to the new key.
    if (selected_ < 0) {
        selected_ = row;
        const Row& r = rows_[static_cast<std::size_t>(row)];
        name = lutName = r.preset;
        width = std::atoi(r.window.c_str());
        level = std::atoi(r.level.c_str());
    }
    if (width == 0 && level == 0) {
        userDefined = false;
    } else {
        lutName.clear();
        userDefined = true;
    }
}

// Nothing is stored yet; the flag makes the next Update write the preference.
void WLPresetsPresenter::ChooseDefault(int entry) {
    defaultEntry = entry;
    defaultChanged = true;
}

// Add needs a free key and Delete a used one, so for a chosen key exactly one of the two is
// enabled.
bool WLPresetsPresenter::AddEnabled() const { return chosenKey >= 0 && RowOfKey(chosenKey) < 0; }
bool WLPresetsPresenter::DeleteEnabled() const { return chosenKey >= 0 && RowOfKey(chosenKey) >= 0; }
bool WLPresetsPresenter::UpdateEnabled() const {
    if (chosenKey < 0) return defaultChanged;
    return RowOfKey(chosenKey) >= 0 || defaultChanged || (keyChanged_ && selected_ >= 0);
}

// Validates the page and fills the item. A null text for incomplete input only silences that first
// message; the range messages are still shown.
bool WLPresetsPresenter::ReadFields(WLPresetItem& item, const char* incomplete) {
    // A user-defined 0/0 is refused because, once stored, it would be read back as a LUT preset.
    if (chosenKey < 0 || (userDefined && (name.empty() || (width == 0 && level == 0)))) {
        if (incomplete) message_(incomplete);
        return false;
    }
    // Also catches width 0 with a nonzero level, such as 0/40, which passes the check above.
    if (userDefined && (width < 1 || width > 65535)) {
        message_("Please enter an integer between 1 and 65535");
        return false;
    }
    if (userDefined && (level < -32768 || level > 32767)) {
        message_("Please enter an integer between -32768 and 32767");
        return false;
    }
    item.fnKey = chosenKey;
    item.modality = modality_;
    if (userDefined) {
        item.window = width;
        item.level = level;
        item.preset = name;
    } else {
        item.window = item.level = 0;
        item.preset = (lutName.empty() ? NotSpecified() : lutName) + (dataLut ? "(Data)" : "(W/L)");
    }
    return true;
}

void WLPresetsPresenter::Add() {
    WLPresetItem item;
    if (!ReadFields(item, "All fields must be completed.")) return;
    if (RowOfKey(item.fnKey) >= 0) {
        message_("A preset corresponding to this\n function key already exists");
        return;
    }
    ui::XmlNode section = Section(profile_);
    if (!section) return;
    try {
        ui::XmlNode node = ui::NewElement(profile_, "WLPRESETITEM");
        ui::SetAttr(node, "FnKey", std::to_string(item.fnKey));
        ui::SetAttr(node, "Window", std::to_string(item.window));
        ui::SetAttr(node, "Level", std::to_string(item.level));
        ui::SetAttr(node, "Preset", item.preset);
        ui::SetAttr(node, "Modality", item.modality);
        // Attached last, so an exception while the attributes are being set leaves no half-filled
        // item in the section.
        ui::AppendChild(section, node);
    } catch (...) {
        return;
    }
    FillList();
    selected_ = -1;
    ClearFields();
    FillDefaults(true);
}

void WLPresetsPresenter::Update() {
    WLPresetItem item;
    // Repeats the completeness test of ReadFields up front, because a changed default may be saved
    // while no preset is being edited.
    if (chosenKey < 0 || (userDefined && (name.empty() || (width == 0 && level == 0)))) {
        if (defaultChanged) {
            SaveForModality();
            defaultChanged = false;
        } else {
            message_("All fields must be complete.");
        }
        return;
    }
    if (!ReadFields(item, nullptr)) return;
    // Saved while defaults_ still is the list the user chose from; the rebuild below may shift its
    // entries.
    if (defaultChanged) {
        SaveForModality();
        defaultChanged = false;
    }
    if (selected_ >= 0 && selected_ < static_cast<int>(rows_.size())) {
        // The node is looked up by the row's old key, since chosenKey may already be the new one.
        const int rowKey = std::atoi(rows_[static_cast<std::size_t>(selected_)].key.c_str() + 1);
        if (ui::XmlNode node = FindWLPreset(profile_, modality_, rowKey)) {
            if (item.fnKey != rowKey && RowOfKey(item.fnKey) >= 0) {
                message_("A preset corresponding to this\n function key already exists");
                return;
            }
            ui::SetAttr(node, "FnKey", std::to_string(item.fnKey));
            ui::SetAttr(node, "Preset", item.preset);
            ui::SetAttr(node, "Window", std::to_string(item.window));
            ui::SetAttr(node, "Level", std::to_string(item.level));
            FillList();
            selected_ = -1;
            ClearFields();
        }
    }
    FillDefaults(true);
}

void WLPresetsPresenter::Delete() {
    if (selected_ >= 0 && selected_ < static_cast<int>(rows_.size())) {
        const int position = selected_;
        const int rowKey = std::atoi(rows_[static_cast<std::size_t>(selected_)].key.c_str() + 1);
        if (ui::XmlNode node = FindWLPreset(profile_, modality_, rowKey)) {
            // Taken out of the tree before it is freed, so the document keeps no link to a dead
            // node.
            ui::Unlink(node);
            ui::FreeNode(node);
            FillList();
            // The next row moves into the freed position. After deleting the last of three rows,
            // position 2 is out of range and row 0 is selected; an empty list gives -1.
            selected_ = position < static_cast<int>(rows_.size()) ? position : rows_.empty() ? -1 : 0;
            LoadFields();
        }
    }
    FillDefaults(true);
}

bool WLPresetsPresenter::SaveForModality() {
    const std::string& entry = defaults_.empty() ? std::string("F2") : defaults_[static_cast<std::size_t>(
                                                                         std::clamp(defaultEntry, 0, static_cast<int>(defaults_.size()) - 1))];
    // Reading stops at the colon, so "F5: Lung" stores 5 plus ids::kPresetBase, the form
    // ResolveDefaultPreset takes apart.
    const int key = std::atoi(entry.c_str() + 1);
    prefs_.SetModalityIntPref(modality_, kDefaultPresetPref, key + ids::kPresetBase);
    return true;
}

}  // namespace korvia::viewer
