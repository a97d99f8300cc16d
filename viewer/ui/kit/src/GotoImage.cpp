/*
 * Proposes an image number for a go-to prompt and moves the selected views to the number entered.
 */
#include "korvia/viewer/kit/GotoImage.h"

#include <cstdlib>

namespace korvia::viewer::kit {

int ProposedImageNumber(const std::vector<GotoView*>& views, bool blank) {
    if (blank) return 0;
    for (GotoView* view : views) {
        if (!view || !view->IsSelected()) continue;
        const int first = view->FirstImage();
        const int number = std::atoi(view->InstanceNumber(first).c_str());
        // Text without a leading number reads as 0, so the index stands in for it.
        return number != 0 ? number : first;
    }
    return 0;
}

void GoToImage(int number, const std::vector<GotoView*>& views, bool blank, const std::function<void()>& notFound) {
    if (blank) return;
    for (GotoView* view : views) {
        if (!view || !view->IsSelected()) continue;
        const int count = view->ImageCount();
        int target = -1;
        for (int i = 0; i < count && target < 0; ++i)
            if (std::atoi(view->InstanceNumber(i).c_str()) == number) target = i;
        // Without a match the number is taken as a zero-based index: among images 5, 6 and 7,
        // entering 7 finds index 2 and entering 1 also leads to index 1.
        if (target < 0 && number >= 0 && number < count) target = number;
        if (target < 0) {
            if (notFound) notFound();
            // The remaining selected views are still tried, so notFound can run more than once.
            continue;
        }
        view->ShowFirst(target);
    }
}

}  // namespace korvia::viewer::kit
