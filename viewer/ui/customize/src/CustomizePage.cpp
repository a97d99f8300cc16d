/*
 * Edits the toolbar through two trees, one for the entries on the bar and one for the hidden ones,
 * and keeps bar, items and control states in step with them. PopulateTrees builds both trees from
 * the bar; the edit handlers change a tree or an item and then call UpdateControls, which derives
 * the controls from the selection and pushes the trees' order back onto the bar through
 * ApplyTreesToToolBar. Edits therefore act on the live bar at once, so OnOK has only to save the
 * configuration, while OnCancel has to reload it. The free functions for images and command checks
 * also serve the modality page.
 */
#include "korvia/viewer/customize/CustomizePage.h"

#include <cstdio>

#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/ui/ButtonImages.h"
#include "korvia/viewer/ui/VirtualKeys.h"

namespace korvia::viewer::customize {

using ui::CToolBarItem;
using ui::ModalityMask;

namespace {

// UpdateControls turns Remove off for these commands, but asks only for items that are not
// modality related. An id added here has no effect on a modality-related item.
bool IsFixedButton(int command) {
    switch (command) {
    case ids::kFindStudies:
    case ids::kSelectAllImages:
    case ids::kSelectAllViews:
    case ids::kNetworkQueue:
    case ids::kScrapbook:
    case ids::kLoginAsOther:
    case ids::kFileOpen: return true;
    default: return false;
    }
}

// Falls back to 33 * 33 = 1089 pixels of the mask colour when the bitmap cannot be loaded, so
// callers need no error path.
ui::Pixels Blank() {
    if (std::optional<ui::Pixels> p = ui::LoadBitmapResource(kBlankBitmap, 33, 33)) return *p;
    return ui::Pixels(33 * 33, ui::kMaskColour);
}

}  // namespace

bool IsMammoFilter(int command) {
    return command == ids::kFilterRegister || command == ids::kFilterApply || command == ids::kFilterSettings;
}

// The blank image goes in first and so holds index 0, the index that separators and sub-items name
// as their image. Item images follow from 1.
ui::ImageList FreshImages() {
    ui::ImageList list;
    list.Add(Blank());
    return list;
}

// An index out of range is refused before the table is searched. A modality missing from the table
// keeps its check box disabled, whatever the item's flags say.
bool IsPageModality(int index) {
    if (index < 0 || index >= ui::kModalityCount) return false;
    for (const PageModality& m : ToolbarPageModalities)
        if (ui::ModalityIndex(m.code) == index) return true;
    return false;
}

// The ranges include both ends: 57 is taken and 58 is not, 90 is taken and 91 is not.
// MapMouseMoveKey drops any other key without a message, which also covers a negative answer from
// the dialog.
bool IsAcceptedKey(int key) {
    return (key >= 27 && key <= 57) || (key >= 65 && key <= 90) || (key >= 96 && key <= 135) ||
           (key >= 186 && key <= 192) || (key >= 219 && key <= 222) || key == 19 || key == 44 || key == 145;
}

// The text must carry its quotes, because the names are quoted before the comparison: 'F5' in
// quotes matches and a bare F5 does not. The codes run from F2 to F12, so F1 stays free, and one
// modifier is enough to free the others too.
bool IsReservedPresetKey(const std::string& keyText, bool ctrl, bool alt, bool shift) {
    if (ctrl || alt || shift || keyText.size() <= 1) return false;
    for (int code = 113; code <= 123; ++code)
        if (keyText == std::string("'") + ui::GetVirtualKeyName(code) + "'") return true;
    return false;
}

// The type is passed apart from the item, so that OnMouseButton can draw the mark of the button
// just chosen. A mark of 0 leaves the image as it is.
ui::Pixels MakeTreeImage(const ui::CToolBarManager& manager, const CToolBarItem& item, int type) {
    if (!item.mainItem) return Blank();
    ui::Pixels image = item.Image(true, 0, !manager.IsGrayscale());
    // Only an image of exactly 1089 pixels reaches DrawButtonMark; an empty or odd-sized one
    // becomes the blank, without a mark.
    if (image.size() != 33u * 33u) return Blank();
    if (int mark = ui::MarkOfType(type)) manager.DrawButtonMark(image, mark, false, 1);
    return image;
}

// ---- the customisation page

CToolBarCustomizeDlg::CToolBarCustomizeDlg(ui::CToolBarManager& manager, PageHost& host)
    : manager_(manager), host_(host), images_(FreshImages()) {}

// OnApply leaves applied_ set, and the next activation uses it up: the trees are rebuilt, but the
// controls and the bar are left alone that once.
void CToolBarCustomizeDlg::OnSetActive() {
    PopulateTrees();
    if (applied_) {
        applied_ = false;
        return;
    }
    UpdateControls(false);
}

// While PopulateTrees fills the trees, busy_ holds this back. UpdateControls would otherwise apply
// half-filled trees and move buttons on the bar that is being walked.
void CToolBarCustomizeDlg::OnSelChanged() {
    if (!busy_) UpdateControls(false);
}

// Both trees take their order from the bar, and the item's hidden flag decides which tree an entry
// joins. A button whose command the manager does not know gets no entry.
void CToolBarCustomizeDlg::PopulateTrees() {
    busy_ = true;
    host_.RecalcLayout();
    current.Clear();
    available.Clear();
    images_ = FreshImages();
    ui::ToolBar* bar = manager_.Bar();
    if (bar) {
        for (const ui::ToolButton& button : bar->Buttons()) {
            if (button.separator) {
                current.roots.push_back({host_.Text(kTextSeparator), kSeparatorValue, 0});
                continue;
            }
            CToolBarItem* item = manager_.GetItem(button.command);
            if (!item) continue;
            const int image = images_.Add(MakeTreeImage(manager_, *item, item->type));
            // The value packs the command with the image index. A sub-item packs its parent's
            // image index in its value, while its own image field stays 0, the blank.
            TreeEntry entry{item->GetName(), EntryValue(item->commandId, image), image};
            for (CToolBarItem* sub : item->subItems)
                entry.children.push_back({sub->GetName(), EntryValue(sub->commandId, image), 0});
            (item->hidden ? available : current).roots.push_back(std::move(entry));
        }
    }
    busy_ = false;
}

// Null stands for no selection, a separator or an unknown command. A selected sub-item gives the
// sub-item itself, so handlers meant for main entries test IsRoot first.
CToolBarItem* CToolBarCustomizeDlg::SelectedItem() const {
    const TreeEntry* entry = current.Selected();
    if (!entry || entry->value == kSeparatorValue) return nullptr;
    return manager_.GetItem(CommandOf(entry->value));
}

// The all box is on only when every flag is set, including those of modalities whose boxes are
// disabled.
void CToolBarCustomizeDlg::SetModalityChecks(const ModalityMask& mask) {
    controls_.modalityChecks = mask;
    bool all = true;
    for (bool on : mask) all = all && on;
    controls_.allChecked = all;
}

void CToolBarCustomizeDlg::EnableModalityChecks(bool on) {
    for (int i = 0; i < ui::kModalityCount; ++i) controls_.modalityEnabled[static_cast<std::size_t>(i)] = on && IsPageModality(i);
    controls_.allEnabled = on;
}

// Starts from default controls, so whatever the selection does not turn on is off. The parameter
// only decides whether the host is told of a change; the trees are applied to the bar either way.
void CToolBarCustomizeDlg::UpdateControls(bool modified) {
    Controls c;
    const ModalityMask keptChecks = controls_.modalityChecks;
    const bool keptAll = controls_.allChecked;
    controls_ = c;
    // boxes keep their checks where nothing sets them
    controls_.modalityChecks = keptChecks;
    controls_.allChecked = keptAll;
    bool modalitiesOn = false;
    controls_.add = available.Selected() && available.selected.IsRoot();
    CToolBarItem* item = nullptr;
    if (const TreeEntry* entry = current.Selected()) {
        if (current.selected.IsRoot()) {
            controls_.remove = true;
            controls_.moveUp = current.selected.root > 0;
            // The last root cannot go down: with 5 roots and index 4 selected, 4 + 1 < 5 is false.
            controls_.moveDown = current.selected.root + 1 < static_cast<int>(current.roots.size());
        }
        if (entry->value != kSeparatorValue) item = manager_.GetItem(CommandOf(entry->value));
    }
    if (item) {
        controls_.set = item->parentId != ids::kFilterApply;
        if (!item->accelKey.empty()) {
            // Bit 1 is Ctrl, 2 is Alt and 4 is Shift. Flags of 5 with the key 'Z' give "Ctrl +
            // Shift + 'Z'".
            std::string text;
            if (item->accelFlags & 1) text += "Ctrl + ";
            if (item->accelFlags & 2) text += "Alt + ";
            if (item->accelFlags & 4) text += "Shift + ";
            controls_.accelText = text + item->accelKey;
            controls_.ctrl = (item->accelFlags & 1) != 0;
            controls_.alt = (item->accelFlags & 2) != 0;
            controls_.shift = (item->accelFlags & 4) != 0;
            // The modifier boxes work only on an item that has a key; for the others they are
            // cleared near the end of this method.
            controls_.modifiersOn = true;
        }
        if (item->canLockMouseMove) {
            controls_.lockChecked = item->mouseMoveLockEnabled;
            controls_.lockEnabled = true;
        }
        if (controls_.accelText.empty()) controls_.accelText = host_.Text(kTextNotAssigned);
        if (ui::IsMouseTool(item->type)) {
            controls_.radioChecked = item->type;
            controls_.radiosOn = true;
        }
        if (item->modalityRelated) {
            SetModalityChecks(item->modalities);
            // Clears only the box shown. The item's flags stay, and the all box has already been
            // worked out from them.
            if (IsMammoFilter(item->commandId)) controls_.modalityChecks[kMG] = false;
            // A sub-item shows its flags but cannot change them, since OnModalityCheck gives
            // sub-items the mask of their parent.
            modalitiesOn = item->parentId == -1;
        } else {
            ModalityMask only{};
            only[0] = true;
            SetModalityChecks(only);
            // Has to come after the tree part above, which turned Remove on for any selected root.
            if (IsFixedButton(item->commandId)) controls_.remove = false;
        }
        // The arrays for enabled state, labels and tips share one order: up, down, left, right.
        controls_.arrowEnabled = {item->moveUpEnabled != 0, item->moveDownEnabled != 0, item->moveLeftEnabled != 0,
                                  item->moveRightEnabled != 0};
        const std::array<int, 4> keys = {item->keyUp, item->keyDown, item->keyLeft, item->keyRight};
        for (std::size_t i = 0; i < 4; ++i) {
            if (keys[i] != 0) {
                const char* name = ui::GetVirtualKeyName(keys[i]);
                controls_.arrowLabels[i] = name ? name : "";
            }
        }
        controls_.arrowTips = {FormatMouseMoveTip(item->keyUp, ui::kMoveUp), FormatMouseMoveTip(item->keyDown, ui::kMoveDown),
                               FormatMouseMoveTip(item->keyLeft, ui::kMoveLeft),
                               FormatMouseMoveTip(item->keyRight, ui::kMoveRight)};
    }
    // Writes every box, so the exceptions for kMG and for spine labelling have to come after it.
    EnableModalityChecks(modalitiesOn);
    if (item) {
        if (IsMammoFilter(item->commandId)) controls_.modalityEnabled[kMG] = false;
        if (item->commandId == ids::kSpineLabelling) {
            EnableModalityChecks(false);
            controls_.modalityEnabled[kCT] = controls_.modalityEnabled[kMR] = true;
        }
    }
    if (!controls_.modifiersOn) controls_.ctrl = controls_.alt = controls_.shift = false;
    if (!controls_.radiosOn) controls_.radioChecked = 0;
    ApplyTreesToToolBar();
    if (modified) host_.SetModified();
}

// Makes the bar follow the trees: old separators go, then each entry is moved to the next place p.
// Take a bar A, separator, B, C with C, separator, A in the current tree and B in the available
// one. Without separators it is A B C; C moves to 0, a new separator to 1, A to 2 and the hidden B
// to 3.
void CToolBarCustomizeDlg::ApplyTreesToToolBar() {
    ui::ToolBar* bar = manager_.Bar();
    if (!bar) return;
    // Runs from the end, so a deletion does not shift the buttons still to be looked at.
    for (int i = bar->ButtonCount() - 1; i >= 0; --i)
        if (bar->Buttons()[static_cast<std::size_t>(i)].separator) bar->DeleteButton(i);
    int p = 0;
    // The place p advances only when the command has a button, so an entry without one leaves no
    // gap.
    auto moveTo = [&](int command) {
        const int from = bar->CommandToIndex(command);
        if (from < 0) return false;
        bar->MoveButton(from, p++);
        return true;
    };
    for (const TreeEntry& entry : current.roots) {
        if (entry.value == kSeparatorValue) {
            ui::ToolButton separator;
            separator.separator = true;
            bar->AddButton(separator);
            bar->MoveButton(bar->ButtonCount() - 1, p++);
            continue;
        }
        const int command = CommandOf(entry.value);
        if (moveTo(command))
            if (CToolBarItem* item = manager_.GetItem(command)) item->hidden = false;
    }
    // Hidden buttons stay on the bar behind the visible ones, which makes a visible entry's index
    // in the tree its index on the bar.
    for (const TreeEntry& entry : available.roots) {
        const int command = CommandOf(entry.value);
        if (command == 0 || !moveTo(command)) continue;
        manager_.SetItemHidden(command, true);
    }
    // the line breaks of the bar belong to places, not to the buttons that moved
    host_.RecalcLayout();
}

void CToolBarCustomizeDlg::OnAdd() {
    if (available.selected.IsRoot()) {
        const TreePath from = available.selected;
        const std::uint32_t value = available.At(from)->value;
        // The branch is copied before the original is deleted, and it lands at the end of the bar
        // whatever its earlier place was.
        CopyTreeBranch(available, from, current, static_cast<int>(current.roots.size()), false);
        if (value != kSeparatorValue)
            if (CToolBarItem* item = manager_.GetItem(CommandOf(value))) item->hidden = false;
        available.Delete(from);
    }
    changed_ = true;
    UpdateControls(true);
}

void CToolBarCustomizeDlg::OnRemove() {
    if (current.selected.IsRoot()) {
        const TreePath from = current.selected;
        const std::uint32_t value = current.At(from)->value;
        if (value != kSeparatorValue) {
            CopyTreeBranch(current, from, available, static_cast<int>(available.roots.size()), false);
            if (CToolBarItem* item = manager_.GetItem(CommandOf(value))) {
                // The automatic choices go for all modalities, so a button that is added back
                // later starts without them.
                item->autoSelect = {};
                item->hidden = true;
            }
        }
        // a separator that is removed is gone
        current.Delete(from);
    }
    changed_ = true;
    UpdateControls(true);
}

void CToolBarCustomizeDlg::OnMoveUp() {
    const TreePath s = current.selected;
    // Moves the entry above to below the selected one, so the selected entry itself is never
    // copied. With 2 selected, entry 1 is copied to 3 and deleted at 1, and the selection follows
    // to 1.
    if (s.IsRoot() && s.root > 0) CopyTreeBranch(current, {s.root - 1, -1}, current, s.root + 1, true);
    changed_ = true;
    UpdateControls(true);
}

void CToolBarCustomizeDlg::OnMoveDown() {
    const TreePath s = current.selected;
    if (s.IsRoot() && s.root + 1 < static_cast<int>(current.roots.size())) {
        // The position counts the entry's old place: from 1 it is copied to 3, and after the
        // deletion it sits at 2. Deleting the original clears the selection, so it is set again
        // from the returned index.
        const int moved = CopyTreeBranch(current, s, current, s.root + 2, true);
        current.selected = {moved, -1};
    }
    changed_ = true;
    UpdateControls(true);
}

void CToolBarCustomizeDlg::OnMouseButton(int type) {
    CToolBarItem* item = current.selected.IsRoot() ? SelectedItem() : nullptr;
    if (!item) return;
    if (ui::IsMouseTool(item->type) && item->type != type) manager_.SetItemType(item->commandId, type);
    TreeEntry* entry = current.At(current.selected);
    // The new picture takes over the entry's own slot, so the index packed in the entry's value
    // still fits.
    manager_.ReplaceButtonImage(images_, MakeTreeImage(manager_, *item, type), entry->image);
    changed_ = true;
    UpdateControls(true);
}

void CToolBarCustomizeDlg::OnSetAccelerator() {
    std::optional<PageHost::Accelerator> chosen = host_.AskAccelerator();
    if (!chosen || !current.Selected()) return;
    CToolBarItem* item = SelectedItem();
    if (!item) return;
    if (IsReservedPresetKey(chosen->keyText, chosen->ctrl, chosen->alt, chosen->shift)) {
        host_.Message(host_.Text(kTextReservedKeys), false);
        return;
    }
    if (manager_.SetItemAccelerator(item->commandId, chosen->keyText, chosen->ctrl, chosen->alt, chosen->shift)) {
        changed_ = true;
        UpdateControls(true);
    }
}

void CToolBarCustomizeDlg::OnModifierCheck(int which, bool ctrl, bool alt, bool shift) {
    CToolBarItem* item = SelectedItem();
    if (!item) return;
    // The code 3 is Ctrl, 1 is Alt and anything else Shift. The reference points into controls_,
    // so writing it later puts the clicked box back.
    bool& clicked = which == 3 ? controls_.ctrl : which == 1 ? controls_.alt : controls_.shift;
    const bool now = which == 3 ? ctrl : which == 1 ? alt : shift;
    controls_.ctrl = ctrl;
    controls_.alt = alt;
    controls_.shift = shift;
    if (IsReservedPresetKey(item->accelKey, ctrl, alt, shift)) {
        host_.Message(host_.Text(kTextReservedKeys), false);
        // A key is reserved only with all three boxes clear, so the refused click must have
        // cleared one, and true restores it.
        clicked = true;
        return;
    }
    if (manager_.SetItemAccelerator(item->commandId, item->accelKey, ctrl, alt, shift)) {
        changed_ = true;
        UpdateControls(true);
    } else {
        clicked = !now;
    }
}

void CToolBarCustomizeDlg::OnLockMouseMove() {
    CToolBarItem* item = current.selected.IsRoot() ? SelectedItem() : nullptr;
    if (!item || !item->canLockMouseMove) return;
    item->mouseMoveLockEnabled = !item->mouseMoveLockEnabled;
    changed_ = true;
    UpdateControls(true);
}

void CToolBarCustomizeDlg::MapMouseMoveKey(int direction) {
    CToolBarItem* item = SelectedItem();
    if (!item) return;
    const unsigned prompt = direction == ui::kMoveLeft ? 1 : direction == ui::kMoveUp ? 2 : direction == ui::kMoveRight ? 3 : 4;
    const int key = host_.AskMouseMoveKey(host_.Text(prompt));
    if (!IsAcceptedKey(key)) return;
    const char* name = ui::GetVirtualKeyName(key);
    // Keys of the frame window are refused outright, before the manager is asked whether another
    // item holds the key.
    if (host_.HasMainWindow() && host_.IsFrameAccelerator(key)) {
        char text[1024];
        std::snprintf(text, sizeof text, "%s '%s'.\n%s", host_.Text(kTextKeyUsed).c_str(), name ? name : "",
                      host_.Text(kTextKeyUsedHint).c_str());
        host_.Message(text, true);
        return;
    }
    const int own = direction == ui::kMoveLeft ? item->keyLeft : direction == ui::kMoveRight ? item->keyRight
                  : direction == ui::kMoveUp   ? item->keyUp
                                               : item->keyDown;
    // Returns before ConfirmKeyFree, which would otherwise be asked about the item's own key.
    if (manager_.FindItemByMouseMoveKey(key) == item && own == key) return;
    if (!manager_.ConfirmKeyFree(key)) return;
    item->SetMouseMoveKey(direction, key);
    UpdateControls(true);
}

void CToolBarCustomizeDlg::OnModalityCheck(const ModalityMask& boxes) {
    SetModalityChecks(boxes);
    if (current.selected.IsRoot())
        if (CToolBarItem* item = SelectedItem(); item && item->modalityRelated) {
            item->modalities = boxes;
            // Sub-items carry the same flags as their parent, so they have to change together.
            for (CToolBarItem* sub : item->subItems) sub->modalities = boxes;
        }
    changed_ = true;
    UpdateControls(true);
}

// The mask covers modalities with disabled boxes too, so their flags change on the item as well.
void CToolBarCustomizeDlg::OnAllModalities(bool on) {
    ModalityMask all;
    all.fill(on);
    SetModalityChecks(all);
    OnModalityCheck(all);
}

void CToolBarCustomizeDlg::OnOK() {
    if (changed_) ApplyTreesToToolBar();
    manager_.SaveConfiguration();
}

// The flag is set for the next OnSetActive, which then leaves the controls as they are.
void CToolBarCustomizeDlg::OnApply() {
    applied_ = true;
    OnOK();
}

void CToolBarCustomizeDlg::OnCancel() { host_.ReloadConfiguration(manager_); }

// Each direction has one text with a key and one without. For key J and left, "key %s moves left"
// becomes "key J moves left"; a key of 0 or less takes the other text, and an unknown direction
// gives an empty string.
std::string CToolBarCustomizeDlg::FormatMouseMoveTip(int key, int direction) const {
    unsigned withKey = 0, without = 0;
    switch (direction) {
    case ui::kMoveLeft: withKey = 140, without = 144; break;
    case ui::kMoveRight: withKey = 141, without = 145; break;
    case ui::kMoveDown: withKey = 143, without = 147; break;
    case ui::kMoveUp: withKey = 142, without = 146; break;
    default: return {};
    }
    if (key <= 0) return host_.Text(without);
    const char* name = ui::GetVirtualKeyName(key);
    std::string format = host_.Text(withKey);
    // Only the first placeholder is replaced, by search and not by a format call, so a text
    // without one comes back unchanged.
    const std::size_t at = format.find("%s");
    if (at != std::string::npos) format.replace(at, 2, name ? name : "");
    return format;
}

}  // namespace korvia::viewer::customize
