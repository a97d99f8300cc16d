/*
 * Looks up, deletes and copies entries of a two-level tree while keeping the selection on the
 * entry it was on. A path with a negative child names a root; otherwise it names a child of that
 * root.
 */
#include "korvia/viewer/customize/ToolBarTree.h"

#include <algorithm>

namespace korvia::viewer::customize {

TreeEntry* ToolBarTree::At(TreePath path) {
    // Casting const away is sound because this overload runs on a tree that is not const.
    return const_cast<TreeEntry*>(static_cast<const ToolBarTree*>(this)->At(path));
}

const TreeEntry* ToolBarTree::At(TreePath path) const {
    if (path.root < 0 || path.root >= static_cast<int>(roots.size())) return nullptr;
    const TreeEntry& root = roots[static_cast<std::size_t>(path.root)];
    if (path.child < 0) return &root;
    if (path.child >= static_cast<int>(root.children.size())) return nullptr;
    return &root.children[static_cast<std::size_t>(path.child)];
}

void ToolBarTree::Delete(TreePath path) {
    if (!Exists(path)) return;
    if (path.IsRoot()) {
        roots.erase(roots.begin() + path.root);
        // the selection follows the entries that moved up, and goes with the deleted one
        if (selected.root == path.root) selected = {};
        else if (selected.root > path.root) --selected.root;
    } else {
        auto& children = roots[static_cast<std::size_t>(path.root)].children;
        children.erase(children.begin() + path.child);
        if (selected == path) selected = {};
        else if (selected.root == path.root && selected.child > path.child) --selected.child;
    }
}

// The position counts the target before any deletion, and the result is the final index, or -1 for
// a missing entry. Moving root 0 to 3 within one tree returns 2.
int CopyTreeBranch(ToolBarTree& source, TreePath entry, ToolBarTree& target, int position, bool deleteSource) {
    const TreeEntry* from = source.At(entry);
    if (!from) return -1;
    // Copied first, because the insertion may reallocate the vector that the pointer leads into.
    TreeEntry copy = *from;
    copy.expanded = false;
    position = std::clamp(position, 0, static_cast<int>(target.roots.size()));
    target.roots.insert(target.roots.begin() + position, std::move(copy));
    if (&source == &target && target.selected.root >= position) ++target.selected.root;
    // An insertion at or before the source pushes it down by one, and the deletion must hit the
    // shifted place.
    if (&source == &target && entry.root >= position) ++entry.root;
    if (deleteSource) {
        source.Delete(entry);
        if (&source == &target && entry.IsRoot() && entry.root < position) --position;
    }
    return position;
}

}  // namespace korvia::viewer::customize
