// A toolbar as plain data: its buttons in bar order with their styles and wrap marks, its three
// image lists and its sizes. The managers drive it as they would drive a toolbar control; the Qt
// layer shows it and is told of each change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "korvia/viewer/ui/ToolBarItem.h"

namespace korvia::viewer::ui {

struct ImageList {
    int width = 33;
    int height = 33;
    std::vector<Pixels> images;
    int Add(Pixels pixels);  // the index of the new image
    bool Remove(int index);
};
using ImageListPtr = std::shared_ptr<ImageList>;
ImageListPtr MakeImageList(int width, int height);

struct ToolButton {
    int command = 0;
    int image = 0;
    bool separator = false;
    bool dropDown = false;
    bool hidden = false;
    bool wrap = false;  // a line break follows the button
    bool enabled = true;
};

enum class DockSide { Top = 1, Bottom = 2, Left = 3, Right = 4 };

class ToolBar {
public:
    explicit ToolBar(std::string title) : title_(std::move(title)) {}

    const std::string& Title() const { return title_; }
    const std::vector<ToolButton>& Buttons() const { return buttons_; }
    std::vector<ToolButton>& MutableButtons() { return buttons_; }
    int ButtonCount() const { return static_cast<int>(buttons_.size()); }
    // Index of the command's button; -1 when none.
    int CommandToIndex(int command) const;
    ToolButton* ButtonOf(int command);

    void AddButton(const ToolButton& button);
    void DeleteButton(int index);
    void MoveButton(int from, int to);
    void HideButton(int command, bool hide);
    void SetDropDown(int command, bool on);

    // Button size = image size + 7 in each direction.
    void SetSizes(int imageWidth, int imageHeight);
    int ButtonWidth() const { return imageWidth_ + 7; }
    int ButtonHeight() const { return imageHeight_ + 7; }
    int ImageWidth() const { return imageWidth_; }
    int ImageHeight() const { return imageHeight_; }
    // What the bar's view makes of a button beside the image: a caption under the image may
    // widen it (without its arrow) and adds its lines to the height. Without a view that says,
    // the plain sizes.
    std::function<int(int command)> widthOf;
    int captionHeight = 0;
    int ButtonWidthOf(int command) const { return widthOf ? widthOf(command) : ButtonWidth(); }
    int RowHeight() const { return ButtonHeight() + captionHeight; }

    ImageListPtr normal, disabled, hot;

    bool floating = false;
    DockSide dock = DockSide::Top;

    // Counts the times the bar was redrawn at once.
    void Redraw();
    int RedrawCount() const { return redraws_; }
    // Told after every change (the widget rebuilds its view).
    std::function<void()> changed;

private:
    void Changed() const {
        if (changed) changed();
    }
    std::string title_;
    std::vector<ToolButton> buttons_;
    int imageWidth_ = 33, imageHeight_ = 33;
    int redraws_ = 0;
};

}  // namespace korvia::viewer::ui
