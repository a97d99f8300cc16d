// The curve picker: lists the grayscale curves of the current image and applies the chosen one
// to it in its series view; stays open so further curves can be tried.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace korvia::viewer {

// What the picker needs of the main frame: the current image (of the first selected active view)
// and applying a curve to it there. Implemented by the shell.
class LUTPickerHost {
public:
    virtual ~LUTPickerHost() = default;
    // The curve names of the current image; none without one.
    virtual std::vector<std::string> CurrentImageCurveNames() = 0;
    // Applies the curve to the current image in its view, rebuilds its VOI table with the view's
    // window and redraws the view; false without a current image.
    virtual bool ApplyCurveToCurrentImage(const std::string& curve) = 0;
};

class CXMLLUTPicker {
public:
    explicit CXMLLUTPicker(LUTPickerHost* mainFrame) : host_(mainFrame) {
        if (!host_) throw std::invalid_argument("Cannot create XML LUT Picker dialog without pointer to MainFrame");
    }
    void OnInitDialog() { names_ = host_->CurrentImageCurveNames(); }
    const std::vector<std::string>& Names() const { return names_; }
    // The Select button or a double click on a row (-1: none selected).
    void Apply(int row) {
        if (row < 0 || row >= static_cast<int>(names_.size())) return;
        applied_ = names_[static_cast<std::size_t>(row)];
        if (!applied_.empty()) host_->ApplyCurveToCurrentImage(applied_);
    }
    const std::string& Applied() const { return applied_; }

private:
    LUTPickerHost* host_;
    std::vector<std::string> names_;
    std::string applied_;
};

}  // namespace korvia::viewer
