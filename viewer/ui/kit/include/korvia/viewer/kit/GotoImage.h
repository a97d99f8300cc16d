// The go-to-image rules: the number the dialog proposes, and the jump of every selected view of
// the active series window to the image of that Instance Number, or else of that index.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvia::viewer::kit {

// What the rules read and change of one series view.
class GotoView {
public:
    virtual ~GotoView() = default;
    virtual bool IsSelected() const = 0;
    virtual int ImageCount() const = 0;
    // The image's Instance Number text (atoi gives 0 for none).
    virtual std::string InstanceNumber(int index) const = 0;
    virtual int FirstImage() const = 0;
    // Shows the image first and redraws the view fully.
    virtual void ShowFirst(int index) = 0;
};

// The first selected view's first shown image: its Instance Number, or its index when that is 0.
// 0 when the window is blank or no view is selected.
int ProposedImageNumber(const std::vector<GotoView*>& views, bool blank);
// Every selected view goes to the first image of that Instance Number, else to that index;
// `notFound` is told once for each view that has neither.
void GoToImage(int number, const std::vector<GotoView*>& views, bool blank, const std::function<void()>& notFound);

}  // namespace korvia::viewer::kit
