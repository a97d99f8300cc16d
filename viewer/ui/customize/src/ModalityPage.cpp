/*
 * Edits the toolbar for one modality, chosen by a text id: the current tree holds the items
 * flagged for it, the available tree the other items on offer. PopulateTrees sorts the bar's items
 * by pageMask_, the mask with just this modality set. Adding, removing and ticking change the
 * item's flag or automatic choice for that modality and end in UpdateButtons, which refreshes the
 * check marks. The bar's order is only read here, never changed.
 */
#include "korvia/viewer/customize/CustomizePage.h"

#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::customize {

using ui::CToolBarItem;

namespace {
// The page text ids in the order of the modality codes.
constexpr std::array<unsigned, ui::kModalityCount> kModalityTextIds = {
    101, 106, 107, 103, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119,
    120, 121, 122, 123, 124, 125, 126, 467, 127, 130, 131, 132, 133, 134, 135};
}  // namespace

// The position in the table is the modality index, so 103 in fourth place gives 3. An id that is
// not listed gives -1.
int PageModalityOf(unsigned textId) {
    for (std::size_t i = 0; i < kModalityTextIds.size(); ++i)
        if (kModalityTextIds[i] == textId) return static_cast<int>(i);
    return -1;
}

CModalityToolBarPage::CModalityToolBarPage(ui::CToolBarManager& manager, PageHost& host, unsigned modalityTextId)
    : manager_(manager), host_(host), textId_(modalityTextId), modality_(PageModalityOf(modalityTextId)),
      images_(FreshImages()) {
    // For an unknown id the mask stays without a flag, so no item shares it and everything on
    // offer lands in the available tree.
    if (modality_ >= 0) pageMask_[static_cast<std::size_t>(modality_)] = true;
}

std::string CModalityToolBarPage::Caption() const {
    std::string text = host_.Text(textId_);
    if (text.empty() && modality_ >= 0) text = ui::ModalityCodeList[static_cast<std::size_t>(modality_)];
    return text;
}

bool CModalityToolBarPage::AppliesToPage(const CToolBarItem& item) const { return item.SharesModality(pageMask_); }

// Does nothing on a page of an unknown modality, where the index would be -1.
void CModalityToolBarPage::SetItemModalityForPage(CToolBarItem& item, bool value) {
    if (modality_ >= 0) item.modalities[static_cast<std::size_t>(modality_)] = value;
}

// Leaves out commands that make no sense for the modality, the same exceptions that the main page
// applies to its boxes. Hidden items are left out too, since they are handled on the main page.
bool CModalityToolBarPage::Offered(const CToolBarItem& item) const {
    const int id = item.commandId;
    if (modality_ == kMG && IsMammoFilter(id)) return false;
    if (id == ids::kSpineLabelling && modality_ != kCT && modality_ != kMR) return false;
    return item.modalityRelated && !item.hidden;
}

void CModalityToolBarPage::PopulateTrees() {
    host_.RecalcLayout();
    current.Clear();
    available.Clear();
    images_ = FreshImages();
    ui::ToolBar* bar = manager_.Bar();
    if (!bar) return;
    for (const ui::ToolButton& button : bar->Buttons()) {
        // With separators, hidden and unrelated items left out, an index in these trees is not an
        // index on the bar; OnAdd has to look up the bar's order.
        if (button.separator) continue;
        CToolBarItem* item = manager_.GetItem(button.command);
        if (!item || !Offered(*item)) continue;
        const int image = images_.Add(MakeTreeImage(manager_, *item, item->type));
        TreeEntry entry{item->GetName(), EntryValue(item->commandId, image), image};
        // Sub-items are listed only when at least one of them can have an automatic choice; then
        // all of them appear, including those that cannot.
        bool ownChoice = false;
        for (CToolBarItem* sub : item->subItems) ownChoice = ownChoice || sub->HasOwnAutoSelect();
        if (ownChoice)
            for (CToolBarItem* sub : item->subItems)
                entry.children.push_back({sub->GetName(), EntryValue(sub->commandId, image), 0});
        (AppliesToPage(*item) ? current : available).roots.push_back(std::move(entry));
    }
}

// An item without a choice of its own is marked as not applicable. The others are on or off by
// whether their choice includes this page's modality.
void CModalityToolBarPage::UpdateCheckMarks() {
    auto mark = [this](TreeEntry& entry) {
        const int command = CommandOf(entry.value);
        if (command == 0) return;
        CToolBarItem* item = manager_.GetItem(command);
        if (!item) return;
        if (!item->HasOwnAutoSelect()) entry.state = kCheckNotApplicable;
        else entry.state = item->SharesAutoSelect(pageMask_) ? kCheckOn : kCheckOff;
    };
    for (TreeEntry& root : current.roots) {
        mark(root);
        for (TreeEntry& child : root.children) mark(child);
    }
}

void CModalityToolBarPage::UpdateButtons(bool modified) {
    add_ = available.selected.IsRoot();
    remove_ = current.selected.IsRoot();
    UpdateCheckMarks();
    if (modified) host_.SetModified();
}

void CModalityToolBarPage::OnToggleAutoSelect(bool currentTree, TreePath path) {
    if (!currentTree) return;
    const TreeEntry* entry = current.At(path);
    if (!entry) return;
    CToolBarItem* item = manager_.GetItem(CommandOf(entry->value));
    // A click on an entry that cannot be ticked only selects it, and the page is not marked as
    // modified.
    if (!item || !item->HasOwnAutoSelect()) {
        current.selected = path;
        UpdateButtons(false);
        return;
    }
    if (!path.IsRoot()) {
        // at most one sub-item of a parent is chosen per modality
        const TreeEntry& parent = current.roots[static_cast<std::size_t>(path.root)];
        for (std::size_t i = 0; i < parent.children.size(); ++i) {
            if (static_cast<int>(i) == path.child) continue;
            CToolBarItem* sibling = manager_.GetItem(CommandOf(parent.children[i].value));
            if (sibling && sibling->HasOwnAutoSelect()) manager_.SetAutoSelect(sibling, pageMask_, false);
        }
    }
    // Reads the present state and sets its opposite, so a second click clears the choice. The
    // siblings were cleared just before, which leaves at most this one on.
    manager_.SetAutoSelect(item, pageMask_, !item->SharesAutoSelect(pageMask_));
    host_.SetModified();
    current.selected = path;
    UpdateButtons(true);
}

// Gives -1 when there is no bar, the same as for a command that is not on it.
int CModalityToolBarPage::BarIndexOf(int command) const {
    ui::ToolBar* bar = manager_.Bar();
    return bar ? bar->CommandToIndex(command) : -1;
}

void CModalityToolBarPage::OnAdd() {
    if (available.selected.IsRoot()) {
        const TreePath from = available.selected;
        const int command = CommandOf(available.At(from)->value);
        if (command != 0) {
            if (CToolBarItem* item = manager_.GetItem(command)) SetItemModalityForPage(*item, true);
            // in bar order: before the first current entry whose button comes later
            const int mine = BarIndexOf(command);
            // Starts at the end and stops at the first later button. With current entries at 2, 5
            // and 9 on the bar and the new one at 6, the position is 2, just before the 9.
            int position = static_cast<int>(current.roots.size());
            for (std::size_t i = 0; i < current.roots.size(); ++i)
                if (BarIndexOf(CommandOf(current.roots[i].value)) > mine) {
                    position = static_cast<int>(i);
                    break;
                }
            CopyTreeBranch(available, from, current, position, true);
        }
    }
    UpdateButtons(true);
}

void CModalityToolBarPage::OnRemove() {
    if (current.selected.IsRoot()) {
        const TreePath from = current.selected;
        const int command = CommandOf(current.At(from)->value);
        if (command != 0) {
            // Goes to the end of the available tree; bar order returns there when PopulateTrees
            // next rebuilds it.
            CopyTreeBranch(current, from, available, static_cast<int>(available.roots.size()), false);
            if (CToolBarItem* item = manager_.GetItem(command)) {
                SetItemModalityForPage(*item, false);
                // Clears the choice for this page's modality only, so the item keeps its choices
                // for the others.
                item->SetAutoSelect(pageMask_, false);
            }
        }
        current.Delete(from);
    }
    UpdateButtons(true);
}

void CModalityToolBarPage::OnSetActive() {
    PopulateTrees();
    if (applied_) {
        applied_ = false;
        return;
    }
    UpdateButtons(false);
}

}  // namespace korvia::viewer::customize
