/*
 * Holds the options as a flat list of rows with one value per key, shows them as a tree of groups,
 * check boxes and radio buttons, and links the advanced page to the profile. Leading tabs in a
 * row's text give its depth, from which FillTree derives parents and children. A row's state says
 * whether it is enabled and whether it follows its parent; clicks change values, and
 * PropagateState carries the effect down. The advanced page has to build its rows before it reads
 * values, since item states are set on existing rows, and the tree is filled after both.
 */
#include "korvia/viewer/prefs/OptionsTree.h"

#include <algorithm>
#include <cctype>

namespace korvia::viewer::prefs {

int OPTIONITEM::Level() const {
    int level = 0;
    while (level < static_cast<int>(text.size()) && text[static_cast<std::size_t>(level)] == '\t') ++level;
    return level;
}

// ---- the model

OPTIONITEM& COptions::AddGroup(const std::string& label) {
    // Groups have no key and the value -1. State 3 means enabled (1) and following the parent (2).
    items_.push_back({label, {}, -1, kGroupImage, kGroupImage, 3});
    return items_.back();
}

OPTIONITEM& COptions::AddItem(const std::string& key, const std::string& label, int value, int onImage, int offImage) {
    items_.push_back({label, key, value, onImage, offImage, 3});
    return items_.back();
}

// Values belong to the key, not to the row, so radio rows sharing a key exclude one another
// without further work.
bool COptions::SetValue(const std::string& key, int value) {
    values_[key] = value;
    return true;
}

int COptions::GetValue(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? 0 : it->second;
}

// Affects every row with this key, so all radio buttons of one choice change together. Enabled
// without following gives 1, both give 3, neither gives 0.
void COptions::SetItemState(const std::string& key, bool enabled, bool followsParent) {
    int state = (enabled ? 1 : 0) | (followsParent ? 2 : 0);
    for (OPTIONITEM& item : items_)
        if (item.key == key) item.state = state;
}

// ---- the tree

const std::vector<int>& OptionsTree::Children(int item) const {
    static const std::vector<int> none;
    auto it = children_.find(item);
    return it == children_.end() ? none : it->second;
}

// Rebuilds the tree from the row order. Depths 0, 1, 2, 2, 1 give the parents -1, 0, 1, 1, 0,
// where -1 stands for the top level. Earlier rows have their parents set already, so one pass is
// enough.
void OptionsTree::FillTree(const std::string& label) {
    auto& items = options_.Items();
    parents_.assign(items.size(), -1);
    children_.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        int parent = -1;
        if (i > 0) {
            int prev = static_cast<int>(i) - 1;
            int level = items[i].Level(), prevLevel = items[static_cast<std::size_t>(prev)].Level();
            if (level == prevLevel) {
                parent = parents_[static_cast<std::size_t>(prev)];
            } else if (level > prevLevel) {
                parent = prev;  // one level deeper at most
            } else {
                parent = parents_[static_cast<std::size_t>(prev)];
                // Climbs one parent for each level the row lies above the previous one. From depth
                // 2 to depth 1 that is a single step, which ends at the parent the two branches
                // share.
                for (int up = prevLevel - level; up > 0 && parent >= 0; --up) parent = parents_[static_cast<std::size_t>(parent)];
            }
        }
        parents_[i] = parent;
        children_[parent].push_back(static_cast<int>(i));
    }
    top_ = Children(-1).empty() ? -1 : Children(-1).front();
    auto same = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
    };
    // The label is compared with the full row text, leading tabs included, but without regard to
    // case. When several rows match, the last one becomes the top.
    if (!label.empty())
        for (std::size_t i = 0; i < items.size(); ++i)
            if (same(items[i].text, label)) top_ = static_cast<int>(i);
    // This needs the finished child lists and the values already read, because whether a row is on
    // decides the state of the rows below it.
    for (int item : Children(-1))
        if (!Children(item).empty()) PropagateState(item, 3, true);
}

// Hands enabled or greyed down the branch. A group passes on its own state; an option enables its
// children only if it is enabled and on. With applyToItem false the row keeps its state and the
// state argument has no effect, since the children's state is worked out from the row itself.
void OptionsTree::PropagateState(int item, int state, bool applyToItem) {
    OPTIONITEM& it = options_.Items()[static_cast<std::size_t>(item)];
    if (applyToItem && !it.Fixed()) it.state = state;
    int childState = it.IsGroup() ? (it.Enabled() ? 3 : 2) : (it.Enabled() && options_.IsOn(it) ? 3 : 2);
    for (int child : Children(item)) {
        OPTIONITEM& c = options_.Items()[static_cast<std::size_t>(child)];
        if (Children(child).empty()) {
            // Fixed rows keep what SetItemState gave them, whatever happens above them.
            if (!c.Fixed()) c.state = childState;
        } else {
            PropagateState(child, childState, true);
        }
    }
}

// Level counts the leading tabs, so cutting that many characters leaves the bare label.
std::string OptionsTree::DisplayText(int item) const {
    const OPTIONITEM& it = options_.Items()[static_cast<std::size_t>(item)];
    return it.text.substr(static_cast<std::size_t>(it.Level()));
}

int OptionsTree::Image(int item) const {
    const OPTIONITEM& it = options_.Items()[static_cast<std::size_t>(item)];
    if (it.IsGroup()) return it.onImage;
    return options_.IsOn(it) ? it.onImage : it.offImage;
}

bool OptionsTree::Greyed(int item) const { return !options_.Items()[static_cast<std::size_t>(item)].Enabled(); }

void OptionsTree::OnClick(int item) {
    // An index outside the list, such as -1, is ignored.
    if (item >= 0 && item < static_cast<int>(options_.Items().size())) Toggle(item);
}

void OptionsTree::OnChar(int item, char c) {
    if (c == ' ' && item >= 0 && item < static_cast<int>(options_.Items().size())) Toggle(item);
}

void OptionsTree::Toggle(int item) {
    OPTIONITEM& it = options_.Items()[static_cast<std::size_t>(item)];
    // Greyed rows do not react, so a forced value cannot be changed by a click.
    if (it.IsGroup() || !it.Enabled()) return;
    // A value of 1 marks a check box that flips between 0 and 1. Radio rows therefore need other
    // values, as they have in BuildOptions.
    if (it.value == 1) {
        bool wasOn = options_.IsOn(it);
        // Has to run before SetValue, because OnValueChanged expects the value from before the
        // click.
        if (SelectedModality() == "US") OnValueChanged(it.key, options_.GetValue(it.key));
        options_.SetValue(it.key, wasOn ? 0 : 1);
        PropagateState(item, wasOn ? 2 : 3, false);
        return;
    }
    options_.SetValue(it.key, it.value);
    // Selecting one radio row switches another off, so the children of all siblings are worked out
    // again, not just those of the clicked row.
    for (int sibling : Children(Parent(item)))
        PropagateState(sibling, options_.IsOn(options_.Items()[static_cast<std::size_t>(sibling)]) ? 3 : 2, false);
}

// For "US" the choice about the original series is usable only while automatic splitting is on.
// The previous value 1 means it is being switched off, so the choice is greyed; 0 means the
// opposite.
void OptionsTree::OnValueChanged(const std::string& key, int previous) {
    if (SelectedModality() != "US" || key != "AUTO_SEPARATE_MULTIPHASE_ON") return;
    if (previous == 1) options_.SetItemState("SEPARATE_MULTIPHASE_KEEP_ORG", false, false);
    if (previous == 0) options_.SetItemState("SEPARATE_MULTIPHASE_KEEP_ORG", true, false);
}

// ---- the advanced page

namespace {

struct Stored {
    const char* key;
    int element;
    int which;  // 0 every modality, 1 "MR" only, 2 the multi-phase modalities
};
// The one place that ties a key to its profile element and to the modalities it is saved for. The
// keys have to match those in BuildOptions, and a key missing here is never saved.
constexpr Stored kStored[] = {
    {"INTERPOLATION_MODE", 0x2000, 0},           {"INTERPOLATE_WHILE_STACKING", 0x2001, 0},
    {"ALLOW_WL_INDIVIDUAL_IMAGE", 0x3004, 0},    {"AUTO_WL_ALGORITHM", 0x3005, 0},
    {"HIDE_VERT_SCROLLBAR", 0x5001, 0},          {"PRESERVE_PRESENTATION_INTENT", 0x6001, 0},
    {"HARDCOPY_SUPPRESS_SCALEMARKER", 0x7001, 0}, {"SEPARATE_ECHO_ON", 0x4007, 1},
    {"AUTO_SEPARATE_MULTIPHASE_ON", 0x4008, 2},  {"SEPARATE_MULTIPHASE_KEEP_ORG", 0x4009, 2},
};

bool MultiPhase(const std::string& m) { return m == "CT" || m == "MR" || m == "NM" || m == "PT" || m == "US"; }

int ElementOf(const char* key) {
    for (const Stored& s : kStored)
        if (std::string(s.key) == key) return s.element;
    return 0;
}

}  // namespace

CAdvancedPage::CAdvancedPage(CUserPrefsPage* owner, CUserProfile* profile) : CUserPage("Advanced", owner), profile_(profile) {}

// The order and the tabs of these rows define the tree. Each call appends, so a second run would
// add all rows again. The defaults in ReadValues have to be among the radio values given here for
// a button to stand for them.
void CAdvancedPage::BuildOptions() {
    COptions& o = options_;
    o.AddGroup("Interpolation");
    o.AddGroup("\tMode");
    o.AddItem("INTERPOLATION_MODE", "\t\tNone (Fastest, lowest quality)", 16, kRadioOn, kRadioOff);
    o.AddItem("INTERPOLATION_MODE", "\t\tBilinear", 32, kRadioOn, kRadioOff);
    o.AddItem("INTERPOLATION_MODE", "\t\tBicubic (Slowest, highest quality)", 64, kRadioOn, kRadioOff);
    o.AddItem("INTERPOLATE_WHILE_STACKING", "\tWhile stacking", 1, kCheckOn, kCheckOff);
    o.AddItem("SEPARATE_ECHO_ON", "\tSeparate multi-echo sequences", 1, kCheckOn, kCheckOff);
    o.AddItem("AUTO_SEPARATE_MULTIPHASE_ON", "\tAutomatically split multi-phase / multi-frame", 1, kCheckOn, kCheckOff);
    o.AddGroup("\tSplit multi-phase / multi-frame");
    o.AddItem("SEPARATE_MULTIPHASE_KEEP_ORG", "\t\tDisplay original series as well", 16393, kRadioOn, kRadioOff);
    o.AddItem("SEPARATE_MULTIPHASE_KEEP_ORG", "\t\tDo not display original series", 0, kRadioOn, kRadioOff);
    o.AddGroup("Tools");
    o.AddItem("ALLOW_WL_INDIVIDUAL_IMAGE", "\tAllow window leveling of individual images", 1, kCheckOn, kCheckOff);
    o.AddGroup("\tAuto Window & Level algorithm");
    o.AddItem("AUTO_WL_ALGORITHM", "\t\tSimple", 16, kRadioOn, kRadioOff);
    o.AddItem("AUTO_WL_ALGORITHM", "\t\tHistogram analysis", 32, kRadioOn, kRadioOff);
    o.AddItem("HIDE_VERT_SCROLLBAR", "\tHide stacking scrollbar", 1, kCheckOn, kCheckOff);
    o.AddItem("PRESERVE_PRESENTATION_INTENT", "\tPreserve presentation intent in viewports", 1, kCheckOn, kCheckOff);
    o.AddItem("HARDCOPY_SUPPRESS_SCALEMARKER", "\tIn Hardcopy, suppress the scale marker", 1, kCheckOn, kCheckOff);
}

// Fills the values and row states for the current modality. Options that do not apply to it get a
// fixed value and are greyed instead of being read from the profile.
void CAdvancedPage::ReadValues() {
    const std::string& m = modality_;
    CUserProfile& p = Profile();
    auto read = [&](const char* key, int defaultValue) {
        options_.SetValue(key, p.GetModalityIntPref(m, ElementOf(key), defaultValue));
    };
    read("INTERPOLATION_MODE", 32);
    read("INTERPOLATE_WHILE_STACKING", 1);
    read("ALLOW_WL_INDIVIDUAL_IMAGE", 0);
    read("AUTO_WL_ALGORITHM", 16);
    read("HIDE_VERT_SCROLLBAR", 0);
    read("PRESERVE_PRESENTATION_INTENT", m == "MG" ? 1 : 0);
    read("HARDCOPY_SUPPRESS_SCALEMARKER", 0);
    if (m == "MG") {
        options_.SetValue("HARDCOPY_SUPPRESS_SCALEMARKER", 1);  // mammography prints never carry the scale marker
        // The row is greyed, but the forced 1 is still saved for "MG", because this option is
        // stored for every modality.
        options_.SetItemState("HARDCOPY_SUPPRESS_SCALEMARKER", false, false);
    } else {
        options_.SetItemState("HARDCOPY_SUPPRESS_SCALEMARKER", true, false);
    }
    if (m == "MR") {
        // "MR" also passes MultiPhase, so it goes on to the general multi-phase branch below.
        read("SEPARATE_ECHO_ON", 1);
        options_.SetItemState("SEPARATE_ECHO_ON", true, false);
    } else {
        options_.SetValue("SEPARATE_ECHO_ON", 0);
        options_.SetItemState("SEPARATE_ECHO_ON", false, false);
    }
    if (m == "US") {
        read("AUTO_SEPARATE_MULTIPHASE_ON", 1);
        options_.SetItemState("AUTO_SEPARATE_MULTIPHASE_ON", true, true);
        read("SEPARATE_MULTIPHASE_KEEP_ORG", 0);
        // Sets the starting state from the value just read; later clicks keep it up to date
        // through OnValueChanged.
        options_.SetItemState("SEPARATE_MULTIPHASE_KEEP_ORG", options_.GetValue("AUTO_SEPARATE_MULTIPHASE_ON") != 0, false);
    } else if (MultiPhase(m)) {
        // The other multi-phase modalities start with splitting off and the original series shown,
        // the reverse of "US", and their second choice stays enabled either way.
        read("AUTO_SEPARATE_MULTIPHASE_ON", 0);
        options_.SetItemState("AUTO_SEPARATE_MULTIPHASE_ON", true, true);
        read("SEPARATE_MULTIPHASE_KEEP_ORG", 16393);
        options_.SetItemState("SEPARATE_MULTIPHASE_KEEP_ORG", true, false);
    } else {
        options_.SetValue("AUTO_SEPARATE_MULTIPHASE_ON", 0);
        options_.SetValue("SEPARATE_MULTIPHASE_KEEP_ORG", 16393);
        options_.SetItemState("AUTO_SEPARATE_MULTIPHASE_ON", false, false);
        options_.SetItemState("SEPARATE_MULTIPHASE_KEEP_ORG", false, false);
    }
}

// The modality has to be set before this runs, through CUserPage::Load or SetModality.
bool CAdvancedPage::LoadSettings() {
    ReadValues();
    return true;
}

bool CAdvancedPage::SaveSettings() {
    const std::string& m = modality_;
    for (const Stored& s : kStored) {
        // Skips the options that ReadValues filled with fixed values for this modality, so these
        // never overwrite the profile. "CR" saves seven options, "CT" nine and "MR" all ten.
        if (s.which == 1 && m != "MR") continue;
        if (s.which == 2 && !MultiPhase(m)) continue;
        Profile().SetModalityIntPref(m, s.element, options_.GetValue(s.key));
    }
    return true;
}

}  // namespace korvia::viewer::prefs
