// The volume build dialog's behaviour without its window: the view's images split into
// sub-series that can each form a volume (one plane, one series, one column direction, and
// optionally one acquisition sweep), each sorted along its stacking axis; the From-To range and
// the excluded slices; the memory estimate against what is free, the slice spacing to build with
// and whether Create is offered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::volumeview {

class SliceChooser {
public:
    struct Slice {
        CImage* image = nullptr;  // not owned
        int inRange = 1;
        int included = 1;
    };
    struct SubSeries {
        std::vector<Slice> slices;
        std::string plane;  // "Ax", "Cor" or "Sag"
        std::string label;
    };
    // The interpolation levels of the combo box, in order.
    static const std::vector<std::string>& Levels();

    // Texts of the list labels (59394 axial, 59395 coronal, 59396 sagittal; one %d).
    explicit SliceChooser(bool pluginMode = false);

    // Splits the images (their attributes loaded) and makes the one holding `current` current.
    void Build(const std::vector<CImage*>& images, const CImage* current, bool byAcquisitionTime);
    const std::vector<std::unique_ptr<SubSeries>>& List() const { return list_; }
    int CurrentIndex() const { return current_; }
    SubSeries* Current() const { return current_ >= 0 ? list_[static_cast<std::size_t>(current_)].get() : nullptr; }
    void Select(int index);

    // The range (1-based, snapped so that From <= To) and the estimate. Available: bytes free.
    void SetRange(int from, int to);
    int From() const { return from_; }
    int To() const { return to_; }
    void SetLevel(const std::string& level) { level_ = level; }
    const std::string& Level() const { return level_; }
    void SetIncluded(int slice, bool on);
    void ResetSelection();
    void Update(double availableBytes);
    // Plug-in mode: what the renderer needs for the slices in range (their distances from the
    // From slice along the stacking axis) and a depth of extent / pixel spacing voxels.
    std::function<double(const std::vector<CImage*>& slices, const std::vector<double>& distances, int depth)>
        rendererEstimate;

    int Total() const { return total_; }
    double Extent() const { return extent_; }
    double RequiredBytes() const { return required_; }
    double AvailableBytes() const { return available_; }
    double InterpolationSpacing() const { return spacing_; }
    // "%.1fMB" texts as the dialog shows them (required with its 1.2 margin).
    std::string RequiredText() const;
    std::string AvailableText() const;
    bool CreateEnabled() const;

    // The slices in range and included, in order.
    std::vector<CImage*> Chosen() const;

    // What OK finds: a Bits Allocated other than 16 (its value, else 0), or the 1-based index of
    // the first in-range slice that lies closer to the one before it than the spacing (else 0).
    struct OkCheck {
        bool missingImage = false;
        int badBitsAllocated = 0;
        int gapSlice = 0;
    };
    OkCheck CheckOk() const;

    // The coordinate along the plane's stacking axis (z, y or x of the image position).
    static double AxisCoordinate(const CImage& image, const std::string& plane);
    // "12.50 F" and the like: the slice's position along the axis of its plane.
    static std::string PositionText(const CImage& image, const std::string& plane);
    // The labels of the low and high end of the plane's axis ("F"/"H", "A"/"P", "R"/"L").
    static std::pair<std::string, std::string> AxisEnds(const std::string& plane);

private:
    void Relabel(SubSeries& s) const;
    bool pluginMode_;
    std::vector<std::unique_ptr<SubSeries>> list_;
    int current_ = -1;
    int from_ = 1, to_ = 1;
    int total_ = 0;
    double extent_ = 0, pixelSpacing_ = 0, spacing_ = 0;
    double required_ = 0, available_ = 0;
    double sliceBytes_ = 0;
    std::string level_ = "Auto";
};

// Bytes the build may take: 95% of what the system reports free.
double AvailableMemoryBytes();

}  // namespace korvia::viewer::volumeview
