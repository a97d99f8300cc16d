/*
 * Keeps a directory tree that is read from disk one folder at a time, together with its selection,
 * caret and drag state. BuildRoots creates the top items, and Expand reads a folder's children the
 * first time it is opened. Mouse input arrives as Press, Move and Release, keyboard input as Step;
 * both end in SelectItems or SelectRange, and Changed then tells the listener. The tree owns its
 * items through unique_ptr, so caret_, anchor_, pending_ and the pointers handed out are valid
 * only until the next Reset.
 */
#include "korvia/viewer/kit/DirTree.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace korvia::viewer::kit {

namespace {

// Collects items depth first, parents before children, which is the order of the rows on screen.
// With visibleOnly the children of collapsed items are left out.
void Walk(const std::vector<std::unique_ptr<DirItem>>& items, bool visibleOnly, std::vector<DirItem*>& out) {
    for (const auto& item : items) {
        out.push_back(item.get());
        if (!visibleOnly || item->expanded) Walk(item->children, visibleOnly, out);
    }
}

std::unique_ptr<DirItem> MakeItem(DirItem* parent, std::string label, fs::path path, bool folder) {
    auto item = std::make_unique<DirItem>();
    item->label = std::move(label);
    item->path = std::move(path);
    item->folder = folder;
    item->parent = parent;
    return item;
}

}  // namespace

DirTree::DirTree(std::vector<Root> roots) : spec_(std::move(roots)) { BuildRoots(); }

void DirTree::BuildRoots() {
    Reset();
    DirItem* expand = nullptr;
    for (const Root& root : spec_) {
        std::error_code ec;
        // The error code overload does not throw, so a root that is missing or is no folder is
        // simply left out.
        if (!fs::is_directory(root.folder, ec)) continue;
        roots_.push_back(MakeItem(nullptr, root.label, root.folder, true));
        // Only the first existing root that asks for it is opened.
        if (root.expand && !expand) expand = roots_.back().get();
    }
    if (expand) Expand(expand);
}

void DirTree::Reset() {
    // These point into the items freed on the next line.
    caret_ = anchor_ = pending_ = nullptr;
    roots_.clear();
}

void DirTree::Expand(DirItem* item) {
    if (!item || !item->folder) return;
    item->expanded = true;
    if (item->read) return;
    // Set before reading, so a folder is read once only; one that could not be read stays empty.
    item->read = true;
    std::vector<std::unique_ptr<DirItem>> folders, files;
    std::error_code ec;
    fs::directory_iterator it(item->path, fs::directory_options::skip_permission_denied, ec);
    // a folder that cannot be read lists nothing
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // Kept apart from ec, so one entry whose kind cannot be found is skipped without ending
        // the listing.
        std::error_code kind;
        const bool folder = it->is_directory(kind);
        if (kind) continue;
        (folder ? folders : files).push_back(MakeItem(item, name, it->path(), folder));
    }
    // Compares bytes, so "B" comes before "a". Folders and files are sorted separately and folders
    // are listed first.
    auto byName = [](const auto& a, const auto& b) { return a->label < b->label; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    for (auto& f : folders) item->children.push_back(std::move(f));
    for (auto& f : files) item->children.push_back(std::move(f));
}

// Children stay in memory and keep their selected flags, so GetSelectedCount still counts them
// while SelectedVisible does not.
void DirTree::Collapse(DirItem* item) {
    if (!item) return;
    item->expanded = false;
    // the caret never stays on an item no longer seen
    for (DirItem* at = caret_; at; at = at->parent)
        if (at->parent == item) {
            caret_ = item;
            break;
        }
}

std::vector<DirItem*> DirTree::Visible() const {
    std::vector<DirItem*> out;
    Walk(roots_, true, out);
    return out;
}

// A root has no parent and gives an empty string, as null does.
std::string DirTree::GetPath(const DirItem* item) const {
    if (!item || !item->parent) return {};
    return item->path.string();
}

// Searches collapsed folders too, but only what Expand has already read; roots are never returned.
DirItem* DirTree::Find(const fs::path& path) const {
    std::vector<DirItem*> all;
    Walk(roots_, false, all);
    for (DirItem* item : all)
        if (item->parent && item->path == path) return item;
    return nullptr;
}

// Pressing an unselected item selects it at once. On a selected one the change waits for Release,
// so that several selected items can be dragged without losing the selection.
void DirTree::Press(DirItem* item, bool ctrl, bool shift) {
    if (!item) return;
    pending_ = item;
    pendingCtrl_ = ctrl;
    pendingShift_ = shift;
    pendingApply_ = item->selected;
    if (!pendingApply_) SelectItems(item, ctrl, shift);
}

bool DirTree::Move(int dx, int dy) {
    if (!pending_ || (std::abs(dx) <= dragX && std::abs(dy) <= dragY)) return false;
    DirItem* dragged = pending_;
    // Cleared before the callback, so the Release after a drag no longer changes the selection.
    pending_ = nullptr;
    if (beginDrag) beginDrag(dragged);
    return true;
}

void DirTree::Release() {
    if (pending_ && pendingApply_) SelectItems(pending_, pendingCtrl_, pendingShift_);
    pending_ = nullptr;
}

void DirTree::RightPress(DirItem* item) {
    // With two or more items selected the selection is left alone; otherwise it moves to the item
    // pressed.
    if (!item || GetSelectedCount() >= 2) return;
    ClearSelection();
    caret_ = item;
    item->selected = true;
    Changed();
}

void DirTree::Step(bool down, bool shift) {
    const std::vector<DirItem*> shown = Visible();
    if (shown.empty()) return;
    auto at = std::find(shown.begin(), shown.end(), caret_);
    DirItem* next = nullptr;
    // No caret, or one that is not visible, starts at the first row.
    if (at == shown.end()) next = shown.front();
    else if (down && at + 1 != shown.end()) next = *(at + 1);
    else if (!down && at != shown.begin()) next = *(at - 1);
    if (!shift) {
        ClearSelection();
        // At either end next is null: the caret stays and becomes the only selected item.
        if (next) caret_ = next;
        if (caret_) caret_->selected = true;
        anchor_ = caret_;
        Changed();
        return;
    }
    if (!next) return;
    DirItem* old = caret_;
    caret_ = next;
    // When both the old and the new row are selected only the caret moves. With rows 1 to 3
    // selected and the caret on 3, a shifted step up puts it on 2 and keeps all three.
    if (!(next->selected && old && old->selected)) SelectRange(anchor_ ? anchor_ : old ? old : next, next);
    Changed();
}

void DirTree::SelectItems(DirItem* item, bool ctrl, bool shift) {
    if (!item) return;
    if (shift && (anchor_ || caret_)) {
        // The anchor is not moved, so repeated shift clicks all extend from the same item.
        SelectRange(anchor_ ? anchor_ : caret_, item);
    } else if (ctrl) {
        // The caret follows only when the item is being switched on.
        if (!item->selected) caret_ = item;
        item->selected = !item->selected;
        if (!anchor_) anchor_ = item;
    } else {
        ClearSelection();
        caret_ = item;
        item->selected = true;
        anchor_ = item;
    }
    Changed();
}

// Replaces the whole selection, hidden items included, by the visible rows between both ends in
// either order. It does not call Changed; the callers do.
void DirTree::SelectRange(DirItem* from, DirItem* to) {
    if (!from || !to) return;
    caret_ = to;
    std::vector<DirItem*> all;
    Walk(roots_, false, all);
    for (DirItem* item : all) item->selected = false;
    const std::vector<DirItem*> shown = Visible();
    auto a = std::find(shown.begin(), shown.end(), from), b = std::find(shown.begin(), shown.end(), to);
    // An end inside a collapsed folder has no row, so only the target is selected.
    if (a == shown.end() || b == shown.end()) {
        to->selected = true;
        return;
    }
    if (a > b) std::swap(a, b);
    for (auto it = a; it <= b; ++it) (*it)->selected = true;
}

int DirTree::GetSelectedCount() const {
    std::vector<DirItem*> all;
    Walk(roots_, false, all);
    return static_cast<int>(std::count_if(all.begin(), all.end(), [](DirItem* i) { return i->selected; }));
}

std::vector<DirItem*> DirTree::SelectedVisible() const {
    std::vector<DirItem*> out;
    for (DirItem* item : Visible())
        if (item->selected) out.push_back(item);
    return out;
}

std::vector<std::string> DirTree::ChosenPaths() const {
    std::vector<std::string> out;
    for (DirItem* item : SelectedVisible()) out.push_back(GetPath(item));
    return out;
}

void DirTree::ClearSelection() {
    std::vector<DirItem*> all;
    Walk(roots_, false, all);
    for (DirItem* item : all) item->selected = false;
}

void DirTree::Changed() const {
    if (selectionChanged) selectionChanged();
}

}  // namespace korvia::viewer::kit
