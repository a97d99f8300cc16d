// The value histogram of a volume and the editors' view of it: a visible window on the value
// axis with zoom and pan, and a 32-bit picture (grid and bars) the editors draw their curves on.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Bands.h"

namespace korvia::render3d {

class CValueHistogram {
public:
    int firstValue = 0;
    int endValue = 0;
    float peakCount = 0;
    int valueCount = 2000;
    int valueOffset = 32768;
    PresetContext context{"", "", 0, 0.0f, 0.0f, 0, 0, 0, 0};

    void Clear();
    void Append(float count) { counts_.push_back(count); }
    void SetAt(int index, float count);
    float GetAt(int index) const;
    int GetSize() const { return static_cast<int>(counts_.size()); }
    void SetPresetContext(const PresetContext& c) { context = c; }
    // Imports a volume's histogram in modality values; 0 when there is none.
    int CopyFrom(const CValueHistogram* source);

protected:
    std::vector<float> counts_;
};

// The picture is a W x H frame of 0xAARRGGBB pixels, stored bottom row first.
class CTransferCurveView : public CValueHistogram {
public:
    // The frame's client size stands for the window; 0 x 0 is no window.
    std::int32_t Attach(int width, int height);
    std::int32_t SetHistogram(const CValueHistogram* source);
    std::int32_t SetBands(const CColorOpacityPreset& bands);
    int SetColorMode(int mode);
    int SetGrayWindow(int width, int centre);
    std::int32_t ZoomIn();
    std::int32_t ZoomOut();
    std::int32_t PanLeft();
    std::int32_t PanRight();
    bool CanZoomIn() const { return valuesPerPixel_ > 1.0f; }
    bool CanZoomOut() const { return visibleCount_ < GetSize(); }
    bool CanPanLeft() const { return centre_ - visibleCount_ / 2 > 0; }
    bool CanPanRight() const { return visibleCount_ / 2 + centre_ + 1 < GetSize(); }
    int GetLeftValue() const;
    int GetRightValue() const;
    void Render();
    // Copies the picture rows top row first; E_FAIL when nothing was rendered yet.
    std::int32_t Paint(std::vector<std::uint32_t>& topDown, int& width, int& height) const;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Centre() const { return centre_; }
    int VisibleCount() const { return visibleCount_; }
    float ValuesPerPixel() const { return valuesPerPixel_; }
    const CColorOpacityPreset& Bands() const { return bands_; }
    int ColorMode() const { return colorMode_; }
    std::uint32_t PixelAt(int x, int rowFromTop) const;

private:
    void ResetWindow(int visible);
    std::uint32_t GrayColumnColor(int v) const;
    std::uint32_t BandColumnColor(int v) const;

    bool attached_ = false;
    int width_ = 0, height_ = 0;
    int centre_ = 0;
    int visibleCount_ = 0;
    float valuesPerPixel_ = 1.0f;
    float zoomStep_ = 0.25f;
    int panStep_ = 100;
    mutable std::mutex pictureLock_;
    int pictureWidth_ = 0, pictureHeight_ = 0;
    std::vector<std::uint32_t> pixels_;  // bottom row first
    CColorOpacityPreset bands_;
    int colorMode_ = 1;
    int grayWidth_ = 1;
    int grayCentre_ = 0;
};

}  // namespace korvia::render3d
