/*
 * Keeps the tool bar's buttons in order and provides the image list helpers. Lookups go from
 * command to position and then to the button, with -1 or null for an unknown command. Calls that
 * alter the buttons end in Changed(), while a bad index or an unchanged state returns without it.
 */
#include "korvia/viewer/ui/ToolBar.h"

namespace korvia::viewer::ui {

int ImageList::Add(Pixels pixels) {
    images.push_back(std::move(pixels));
    return static_cast<int>(images.size()) - 1;
}

// Later images move down by one, so indexes that Add returned for them no longer hold.
bool ImageList::Remove(int index) {
    if (index < 0 || index >= static_cast<int>(images.size())) return false;
    images.erase(images.begin() + index);
    return true;
}

ImageListPtr MakeImageList(int width, int height) {
    auto list = std::make_shared<ImageList>();
    list->width = width;
    list->height = height;
    return list;
}

int ToolBar::CommandToIndex(int command) const {
    // Separators are passed over in the match but still count as positions.
    for (int i = 0; i < ButtonCount(); ++i)
        if (!buttons_[static_cast<std::size_t>(i)].separator && buttons_[static_cast<std::size_t>(i)].command == command)
            return i;
    return -1;
}

ToolButton* ToolBar::ButtonOf(int command) {
    int i = CommandToIndex(command);
    return i < 0 ? nullptr : &buttons_[static_cast<std::size_t>(i)];
}

void ToolBar::AddButton(const ToolButton& button) {
    buttons_.push_back(button);
    Changed();
}

void ToolBar::DeleteButton(int index) {
    if (index < 0 || index >= ButtonCount()) return;
    buttons_.erase(buttons_.begin() + index);
    Changed();
}

// The target is the final position: moving 0 to 2 in A, B, C erases A, then inserts it at 2 behind
// B, C, giving B, C, A.
void ToolBar::MoveButton(int from, int to) {
    if (from < 0 || from >= ButtonCount() || to < 0 || to >= ButtonCount() || from == to) return;
    ToolButton moved = buttons_[static_cast<std::size_t>(from)];
    buttons_.erase(buttons_.begin() + from);
    buttons_.insert(buttons_.begin() + to, moved);
    Changed();
}

void ToolBar::HideButton(int command, bool hide) {
    if (ToolButton* b = ButtonOf(command); b && b->hidden != hide) {
        b->hidden = hide;
        Changed();
    }
}

void ToolBar::SetDropDown(int command, bool on) {
    if (ToolButton* b = ButtonOf(command); b && b->dropDown != on) {
        b->dropDown = on;
        Changed();
    }
}

void ToolBar::SetSizes(int imageWidth, int imageHeight) {
    imageWidth_ = imageWidth;
    imageHeight_ = imageHeight;
}

void ToolBar::Redraw() {
    ++redraws_;
    Changed();
}

}  // namespace korvia::viewer::ui
