// Window/level presets: function keys F3-F12 bound per modality to a fixed window or to one of
// the image's own VOI curves, kept in the profile's WINDOWLEVELPRESET section; the default key an
// image takes when first shown; and the presets page's logic (the widgets sit over it).
// Not thread-safe: user-interface thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "korvia/viewer/contracts/Ids.h"  // key number + kPresetBase is the preset's command
#include "korvia/viewer/ui/Xml.h"

namespace korvia::viewer {

inline constexpr int kDefaultPresetPref = 0x4006;

struct WLPresetItem {
    int fnKey = 0;
    int window = 0;
    int level = 0;
    std::string preset;
    std::string modality;
};

// The presets of one modality in document order.
std::vector<WLPresetItem> WLPresetsOf(const ui::XmlDocument& profile, const std::string& modality);
// The first item of the modality and key (compared as values); null when none.
ui::XmlNode FindWLPreset(const ui::XmlDocument& profile, const std::string& modality, int key);
// The values of an item element (numbers that are not numbers read as 0).
WLPresetItem ReadWLPreset(ui::XmlNode item);

// What a new image's attribute set takes from the default preset.
struct DefaultPreset {
    bool changed = false;             // false: nothing but `defaultWindowLevel` applies
    bool defaultWindowLevel = false;
    float windowWidth = 0, windowCentre = 0;
    bool clearWindow = false;         // width and centre set to 0
    bool clearSecondPair = false;
    std::string presetKey;            // "WLx:name", "Data:curve", "WL:curve", a plain name, or empty
    int seriesPreset = 0;             // the series' current preset command (key + 8771)
};
// `keyPreference` is the modality's preference 0x4006 (8773 when absent).
DefaultPreset ResolveDefaultPreset(const ui::XmlDocument& profile, const std::string& modality, int keyPreference,
                                   bool databaseOpen);

// The per-modality integer preferences of the profile under edit (the preferences page's).
class ModalityPreferences {
public:
    virtual ~ModalityPreferences() = default;
    virtual int GetModalityIntPref(const std::string& modality, int preference, int defaultValue) const = 0;
    virtual void SetModalityIntPref(const std::string& modality, int preference, int value) = 0;
};

// The presets page without its widgets: the list, the key and default choices, the fields and
// the three buttons. Messages go to `message`.
class WLPresetsPresenter {
public:
    struct Row {
        std::string key, preset, window, level;  // "F4", "Abdomen", "400", "40"
    };
    WLPresetsPresenter(ui::XmlDocument profile, ModalityPreferences& prefs, std::function<void(const std::string&)> message);

    void LoadForModality(const std::string& modality);
    bool SaveForModality();

    // The fields, as the widgets show them.
    int chosenKey = -1;  // 3..12, -1 none
    std::string name;
    int width = 0, level = 0;
    std::string lutName;
    bool userDefined = true;
    bool dataLut = true;
    int defaultEntry = 0;
    bool defaultChanged = false;

    const std::vector<Row>& Rows() const { return rows_; }
    const std::vector<std::string>& DefaultEntries() const { return defaults_; }
    int SelectedRow() const { return selected_; }
    void SelectRow(int row);  // a click in the list
    void ChooseKey(int key);  // the key combo
    void ChooseDefault(int entry);
    bool AddEnabled() const;
    bool UpdateEnabled() const;
    bool DeleteEnabled() const;
    void Add();
    void Update();
    void Delete();

    static std::string NotSpecified();

private:
    void FillList();
    void FillDefaults(bool keepPosition);
    void LoadFields();
    int RowOfKey(int key) const;
    bool ReadFields(WLPresetItem& item, const char* incomplete);
    void ClearFields();

    ui::XmlDocument profile_;
    ModalityPreferences& prefs_;
    std::function<void(const std::string&)> message_;
    std::string modality_;
    std::vector<Row> rows_;
    std::vector<std::string> defaults_;
    int selected_ = -1;
    bool keyChanged_ = false;
};

}  // namespace korvia::viewer
