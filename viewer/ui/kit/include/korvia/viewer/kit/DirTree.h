// The folder and file tree of the import dialog, apart from its widget: roots over folders of
// the file system, each folder read the first time it is expanded, and a selection of any
// number of items made with Ctrl and Shift as in a list, kept apart from the caret.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvia::viewer::kit {

struct DirItem {
    std::string label;
    std::filesystem::path path;
    bool folder = false;
    bool read = false;  // its contents listed
    bool expanded = false;
    bool selected = false;
    DirItem* parent = nullptr;
    std::vector<std::unique_ptr<DirItem>> children;
};

class DirTree {
public:
    struct Root {
        std::string label;
        std::filesystem::path folder;
        bool expand = false;
    };
    // A root whose folder cannot be read is left out.
    explicit DirTree(std::vector<Root> roots);

    void BuildRoots();
    void Reset();
    const std::vector<std::unique_ptr<DirItem>>& Roots() const { return roots_; }

    // The first expansion lists the folder: its folders, then its other entries, each by name;
    // names that start with a dot are hidden, as in the desktop's file windows.
    void Expand(DirItem* item);
    void Collapse(DirItem* item);
    // The items a user sees, top to bottom.
    std::vector<DirItem*> Visible() const;
    // The item's full path; empty for a root, as a root stands for a place, not a file.
    std::string GetPath(const DirItem* item) const;
    // The path's item among those listed so far, or null.
    DirItem* Find(const std::filesystem::path& path) const;

    // A left press on an item; with a selected item the selection waits for the release, so
    // that several selected items can be dragged.
    void Press(DirItem* item, bool ctrl, bool shift);
    // The mouse moved by (dx, dy) since the press: true when that starts a drag.
    bool Move(int dx, int dy);
    void Release();
    void RightPress(DirItem* item);
    // Up and Down, with or without Shift.
    void Step(bool down, bool shift);
    // The caret moved by the widget's own keys (Home, End, Left, Right ...).
    void SetCaret(DirItem* item) { caret_ = item; }
    void SelectItems(DirItem* item, bool ctrl, bool shift);
    void SelectRange(DirItem* from, DirItem* to);

    DirItem* Caret() const { return caret_; }
    DirItem* Anchor() const { return anchor_; }
    int GetSelectedCount() const;
    // The selected items a user sees, in the order shown.
    std::vector<DirItem*> SelectedVisible() const;
    // What OK gives: the path of each of them, empty ones included.
    std::vector<std::string> ChosenPaths() const;

    int dragX = 4, dragY = 4;  // the distance that starts a drag
    std::function<void(DirItem*)> beginDrag;
    std::function<void()> selectionChanged;

private:
    void ClearSelection();
    void Changed() const;
    std::vector<Root> spec_;
    std::vector<std::unique_ptr<DirItem>> roots_;
    DirItem* caret_ = nullptr;
    DirItem* anchor_ = nullptr;
    DirItem* pending_ = nullptr;
    bool pendingApply_ = false, pendingCtrl_ = false, pendingShift_ = false;
};

}  // namespace korvia::viewer::kit
