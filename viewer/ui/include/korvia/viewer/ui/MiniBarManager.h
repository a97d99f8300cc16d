// The manager of the small second bar: seven tools whose states follow the main bar's items.
#pragma once

#include <optional>

#include "korvia/viewer/ui/ToolBarManager.h"

namespace korvia::viewer::ui {

class CMiniBarManager : public CToolBarManager {
public:
    explicit CMiniBarManager(ToolBar* toolbar, ToolBarHost* host = nullptr);
    void CreateItems();
    void ShowForModalities(ModalityMask mask) override;
};

// The small-size bitmaps of a main-bar command (colour normal, colour disabled, grey normal, grey
// disabled) and the twelve resource ids that MakeItem takes for them.
std::array<int, 4> SmallBitmapsOf(int command);
std::array<int, 12> TwelveOf(const std::array<int, 4>& small);
// Whose bitmap a resource id is: the command and the place among its four small bitmaps (0
// colour, 1 colour disabled, 2 grey, 3 grey disabled); none for an id of no button.
struct BitmapOwner {
    int command;
    int variant;
};
std::optional<BitmapOwner> OwnerOfBitmap(int resourceId);

}  // namespace korvia::viewer::ui
