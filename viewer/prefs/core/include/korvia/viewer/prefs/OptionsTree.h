// A tree of options: groups, check boxes and radio buttons, each tied to a key and a value, with
// items greyed when their parent is off. COptions holds the items and the values; OptionsTree is
// the tree's behaviour (structure, states, clicks); CAdvancedPage fills it for one modality.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/prefs/OptionsSheet.h"

namespace korvia::viewer::prefs {

// The pictures of the items.
enum OptionImage { kRadioOff = 130, kCheckOff = 131, kRadioOn = 132, kCheckOn = 133, kGroupImage = 134 };

struct OPTIONITEM {
    std::string text;  // leading tabs give the level
    std::string key;   // empty for a group node
    int value = -1;    // 1: check box; any other value: a radio among its siblings
    int onImage = 0, offImage = 0;
    int state = 3;     // bit 0 enabled, bit 1 follows the parent
    bool IsGroup() const { return key.empty(); }
    bool Enabled() const { return state & 1; }
    bool Fixed() const { return !(state & 2); }
    int Level() const;
};

class COptions {
public:
    OPTIONITEM& AddGroup(const std::string& label);
    OPTIONITEM& AddItem(const std::string& key, const std::string& label, int value, int onImage, int offImage);
    bool SetValue(const std::string& key, int value);
    int GetValue(const std::string& key) const;
    void SetItemState(const std::string& key, bool enabled, bool followsParent);
    std::vector<OPTIONITEM>& Items() { return items_; }
    const std::vector<OPTIONITEM>& Items() const { return items_; }
    bool IsOn(const OPTIONITEM& item) const { return !item.IsGroup() && GetValue(item.key) == item.value; }

private:
    std::vector<OPTIONITEM> items_;
    std::map<std::string, int> values_;
};

class OptionsTree {
public:
    explicit OptionsTree(COptions& options) : options_(options) {}
    // Builds the structure; the item whose text equals `label` (ignoring case) is the one to show.
    void FillTree(const std::string& label = {});
    int Parent(int item) const { return parents_[static_cast<std::size_t>(item)]; }
    const std::vector<int>& Children(int item) const;  // -1: the top level
    int TopItem() const { return top_; }
    void PropagateState(int item, int state, bool applyToItem);
    // What the tree shows of an item.
    std::string DisplayText(int item) const;
    int Image(int item) const;
    bool Greyed(int item) const;
    // A click on the item's row (-1: empty space) or a character typed on the selected item.
    void OnClick(int item);
    void OnChar(int item, char c);

private:
    void Toggle(int item);
    void OnValueChanged(const std::string& key, int previous);
    COptions& options_;
    std::vector<int> parents_;
    std::map<int, std::vector<int>> children_;
    int top_ = 0;
};

// The advanced per-modality page: interpolation, series splitting and tools.
class CAdvancedPage : public CUserPage {
public:
    explicit CAdvancedPage(CUserPrefsPage* owner, CUserProfile* profile = nullptr);
    void BuildOptions();
    void ReadValues();
    bool LoadSettings() override;
    bool SaveSettings() override;
    COptions& Options() { return options_; }
    OptionsTree& Tree() { return tree_; }

private:
    CUserProfile& Profile() { return profile_ ? *profile_ : TheEditingProfile(); }
    CUserProfile* profile_;
    COptions options_;
    OptionsTree tree_{options_};
};

}  // namespace korvia::viewer::prefs
