// Line breaks in the main bar so that the docked bar fits the frame.
#include "korvia/viewer/ui/KorviaToolBarManager.h"

#include <utility>
#include <vector>

namespace korvia::viewer::ui {

namespace {
int ArrowWidth(int buttonSize) {
    switch (buttonSize) {
    case 2: return 12;
    case 3: return 15;
    default: return 10;
    }
}
}  // namespace

void CKorviaToolBarManager::WrapButtons(int length, bool horizontal) {
    ToolBar* bar = Bar();
    if (!bar) return;
    for (CToolBarItem* item : TopLevelItems())
        if (item->HasSubItems()) bar->SetDropDown(item->commandId, true);
    if (length < 1) return;
    auto& buttons = bar->MutableButtons();
    int count = bar->ButtonCount();
    auto at = [&](int i) -> ToolButton& { return buttons[static_cast<std::size_t>(i)]; };

    if (horizontal) {
        int a = ArrowWidth(GetButtonSize());
        // A frame shown or resized often wraps the bar as it was: the view is then not made again.
        std::vector<std::pair<bool, bool>> before;
        before.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            ToolButton& b = at(i);
            before.emplace_back(b.wrap, b.dropDown);
            if (!b.separator)
                if (CToolBarItem* item = GetItem(b.command); item && item->HasSubItems()) b.dropDown = true;
            b.wrap = false;
        }
        bool marked = false;
        int x = 0;
        for (int i = 0; i < count; ++i) {
            const ToolButton& b = at(i);
            if (b.separator) x += 10;
            else if (!b.hidden) x += bar->ButtonWidthOf(b.command) + (b.dropDown ? a : 0);
            if (x < length) continue;
            // The row ends here; it may not be followed by a row that begins with a separator.
            int j = -1;
            for (int k = i; k <= count - 2; ++k)
                if (!at(k + 1).separator) {
                    j = k;
                    break;
                }
            x = 0;
            if (j >= 0) {
                at(j).wrap = true;
                marked = true;
                i = j;
            }
        }
        bool same = true;
        for (int i = 0; i < count && same; ++i) same = before[static_cast<std::size_t>(i)] == std::pair(at(i).wrap, at(i).dropDown);
        if (marked && !same) bar->Redraw();
        return;
    }

    int h = bar->RowHeight();
    int s = 0;
    for (int i = 0; i < count; ++i) {
        at(i).wrap = false;
        if (at(i).separator || at(i).hidden) ++s;
    }
    int r = h > 0 ? length / h - 1 : 0;
    int v = count - s;
    if (r > 0 && v > 0) {
        int q = v / r;
        int m = v - q * r;
        // Rows 0..m-1 take q+1, rows m..r-2 take q, each ending on a mark; the last row takes the rest.
        int marks = q == 0 ? v - 1 : r - 1;
        int row = 0, inRow = 0;
        for (int i = 0; i < count && row < marks; ++i) {
            ToolButton& b = at(i);
            if (b.separator || b.hidden) continue;
            ++inRow;
            int size = q == 0 ? 1 : (row < m ? q + 1 : q);
            if (inRow >= size) {
                b.wrap = true;
                ++row;
                inRow = 0;
            }
        }
    }
    bar->Redraw();
}

}  // namespace korvia::viewer::ui
