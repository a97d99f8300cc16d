// The trees of the toolbar pages as plain data: root entries (buttons, separators) with the
// sub-items of a button as children, each entry carrying command id x 65536 + image index, and
// one selected entry per tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvia::viewer::customize {

inline constexpr std::uint32_t kSeparatorValue = 65535;

inline std::uint32_t EntryValue(int command, int image) {
    return static_cast<std::uint32_t>(command) * 65536u + static_cast<std::uint32_t>(image);
}
inline int CommandOf(std::uint32_t value) { return static_cast<int>(value >> 16); }
inline int ImageOf(std::uint32_t value) { return static_cast<int>(value & 0xFFFF); }

// State images of the modality pages' current tree.
enum CheckImage : int { kCheckNone = 0, kCheckOff = 1, kCheckOn = 2, kCheckNotApplicable = 3 };

struct TreeEntry {
    std::string text;
    std::uint32_t value = 0;
    int image = 0;
    int state = kCheckNone;
    bool expanded = false;
    std::vector<TreeEntry> children;
};

// An entry's place: a root index, and a child index or -1 for the root itself.
struct TreePath {
    int root = -1;
    int child = -1;
    bool Valid() const { return root >= 0; }
    bool IsRoot() const { return root >= 0 && child < 0; }
    bool operator==(const TreePath&) const = default;
};

struct ToolBarTree {
    std::vector<TreeEntry> roots;
    TreePath selected;

    void Clear() {
        roots.clear();
        selected = {};
    }
    TreeEntry* At(TreePath path);
    const TreeEntry* At(TreePath path) const;
    const TreeEntry* Selected() const { return At(selected); }
    bool Exists(TreePath path) const { return At(path) != nullptr; }
    void Delete(TreePath path);
};

// Copies the entry (children included) as a root entry of `target` at `position` (clamped to
// the end); deletes the source when asked. The new root's index.
int CopyTreeBranch(ToolBarTree& source, TreePath entry, ToolBarTree& target, int position, bool deleteSource);

}  // namespace korvia::viewer::customize
