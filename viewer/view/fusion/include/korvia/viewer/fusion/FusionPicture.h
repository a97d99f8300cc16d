// The fused picture of one record of a fusion series: the base and overlay images nearest to the
// record's plane, each windowed as the views of its series show it, their overlap found, both
// brought to 8-bit grey at the smaller image's resolution (bicubic) and blended by the fusion
// display settings into the record's RGB pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "korvia/viewer/Geometry.h"
#include "korvia/viewer/view/ViewHost.h"

namespace korvia::viewer {
class CImage;
class CSeriesNode;
class CSeriesSettings;
class FusionSeries;
}  // namespace korvia::viewer

namespace korvia::viewer::fusion {

struct FusionDisplaySettings;

// left, top, right, bottom; right and bottom exclusive
struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const PixelRect&) const = default;
};

// 1e10 when either is missing or the planes are more than 5 degrees apart.
float PlaneDistance(const CImage* a, const CImage* b);
// The pixel (column, row) under a point of the image's plane; rows above the first and columns
// left of the first come out negative.
POINT ProjectToPixel(const CVector& point, const CImage& image);
// The overlap of the smaller image s and the larger l, in the pixels of each.
bool ComputeOverlap(const CImage& s, const CImage& l, PixelRect& rs, PixelRect& rl);

// A window as the views apply it: stored values through the rescale to 0-255.
struct Window {
    double width = 0, centre = 0;
};
// The 8-bit grey of the source rectangle of the image's pixels scaled to w x h (bicubic when the
// sizes differ). False when the image has no pixels or the rectangle lies outside them.
bool RenderToGrey(const CImage& image, const PixelRect& source, const Window& window, int w, int h,
                  std::vector<std::uint8_t>& out);

class FusionPicture : public view::FusionRenderer {
public:
    struct Hooks {
        // The pixels of a source image, loaded now; false when they cannot be had.
        std::function<bool(CImage&)> load;
        // The settings of a view that shows the series (not the fused view, not a volume); null: none.
        std::function<CSeriesSettings*(CSeriesNode*)> settingsOf;
        FusionDisplaySettings* settings = nullptr;  // null: the process's
    };
    explicit FusionPicture(Hooks hooks);
    ~FusionPicture() override;

    bool Initialize(CSeriesNode* fusionSeries) override;
    void Refresh() override {}
    bool Render(int imageIndex) override;
    bool Uses(const CSeriesNode* series) const override;
    std::string Unreadable() const override { return unreadable_; }

    bool RenderRecord(CImage& record);
    // Base and overlay change places, with their image lists.
    bool SwapSeries();
    FusionSeries* Series() const { return series_; }
    CSeriesNode* Base() const;
    CSeriesNode* Overlay() const;

    // Each picture has its own number; Find gives the picture of a number while it lives, so that
    // what follows a picture (the method dialog) never keeps one that its view deleted.
    std::uint64_t Serial() const { return serial_; }
    static FusionPicture* Find(std::uint64_t serial);

private:
    CImage* Nearest(CSeriesNode* series, const CImage& record) const;
    Window WindowOf(CSeriesNode* series, const CImage& image) const;
    FusionDisplaySettings& Settings() const;

    Hooks hooks_;
    std::uint64_t serial_;
    FusionSeries* series_ = nullptr;
    std::vector<std::uint8_t> small_, large_;
    std::string unreadable_;  // the source image the last picture could not be made of
};

}  // namespace korvia::viewer::fusion
