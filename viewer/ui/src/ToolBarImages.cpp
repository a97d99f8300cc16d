// The button images of a manager's bar.
#include "korvia/viewer/ui/ButtonImages.h"
#include "korvia/viewer/ui/ToolBarManager.h"

namespace korvia::viewer::ui {

ButtonSizeInfo CToolBarManager::GetButtonSizeInfo() const { return ImageSizeOfIndex(buttonSize_ - 1); }

void CToolBarManager::DrawButtonMark(Pixels& pixels, int mark, bool grey, int size) const {
    if (size == 0) size = buttonSize_;
    if (size < 1 || size > 3) return;
    ButtonSizeInfo s = ImageSizeOfIndex(size - 1);
    if (pixels.size() != static_cast<std::size_t>(s.width * s.height)) return;
    DrawMarkLines(pixels, s.width, s.height, mark, grey);
}

void CToolBarManager::BuildButtonBitmaps(const CToolBarItem* item, Pixels& normal, Pixels& disabled, Pixels& hot) const {
    int sizeIndex = buttonSize_ - 1;
    bool colour = !grayscale_;
    normal = item->Image(true, sizeIndex, colour);
    disabled = item->Image(false, sizeIndex, colour);
    if (int mark = MarkOfType(item->type)) {
        DrawButtonMark(normal, mark, false);
        DrawButtonMark(disabled, mark, true);
    }
    hot = normal;
}

bool CToolBarManager::ReplaceButtonImage(ImageList& list, Pixels bitmap, int index) const {
    int last = list.Add(std::move(bitmap));
    if (index < 0 || index >= last) {
        list.Remove(last);
        return false;
    }
    std::swap(list.images[static_cast<std::size_t>(index)], list.images[static_cast<std::size_t>(last)]);
    return list.Remove(last);
}

void CToolBarManager::RefreshButtonImages(int command) {
    if (!toolbar_) return;
    ButtonSizeInfo size = GetButtonSizeInfo();
    toolbar_->SetSizes(size.width, size.height);
    if (command != -1) {
        CToolBarItem* item = GetItem(command);
        ToolButton* button = toolbar_->ButtonOf(command);
        if (item && item->mainItem && button && toolbar_->normal && toolbar_->disabled && toolbar_->hot) {
            Pixels normal, disabled, hot;
            BuildButtonBitmaps(item, normal, disabled, hot);
            ReplaceButtonImage(*toolbar_->normal, std::move(normal), button->image);
            ReplaceButtonImage(*toolbar_->disabled, std::move(disabled), button->image);
            ReplaceButtonImage(*toolbar_->hot, std::move(hot), button->image);
        }
    } else {
        // Built whole into fresh lists, so the bar never shows a half-built set.
        ImageListPtr normalList = MakeImageList(size.width, size.height);
        ImageListPtr disabledList = MakeImageList(size.width, size.height);
        ImageListPtr hotList = MakeImageList(size.width, size.height);
        for (CToolBarItem* item : TopLevelItems()) {
            if (!item->mainItem) continue;
            Pixels normal, disabled, hot;
            BuildButtonBitmaps(item, normal, disabled, hot);
            normalList->Add(std::move(normal));
            disabledList->Add(std::move(disabled));
            hotList->Add(std::move(hot));
        }
        toolbar_->normal = normalList;
        toolbar_->disabled = disabledList;
        toolbar_->hot = hotList;
    }
    toolbar_->Redraw();
}

void CToolBarManager::SetButtonSize(int size) {
    if (size < 1 || size > 3 || size == buttonSize_) return;
    buttonSize_ = size;
    RefreshButtonImages(-1);
}

void CToolBarManager::SetGrayscale(bool on) {
    if (on == grayscale_) return;
    grayscale_ = on;
    RefreshButtonImages(-1);
}

}  // namespace korvia::viewer::ui
