// One series' small picture for the thumbnail panel: its description, a fixed 200 x 200 bitmap
// that starts as a placeholder and is rendered once by the generator thread from the series'
// representative image, and the frame flags the panel sets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvia/viewer/PreloadImage.h"
#include "korvia/viewer/StudyNode.h"

class CGrayscalePipeline;

namespace korvia::viewer {
class CImage;
class CSeriesNode;
}

namespace korvia::viewer::thumbnails {

// The text without white space at either end, as the stored attributes are compared.
std::string Trim(const std::string& s);

// The description of one series; also the element of the list of displayed series.
class CThumbnailInfo {
public:
    std::string studyTextA, patientKey, studyUID, studyTextB, studyTextC, seriesUID, label, echoText, studyTextD,
        studyTextE, studyKeyText;
    std::uint32_t seriesReference = 0;
};

// What the host lends the thumbnails: the placeholder's text painter, the audit log, the
// "ProgressPercent" setting and whether the display is palette-based.
struct ThumbnailEnvironment {
    // Draws "Loading ..." into a bottom-up bitmap of 200 x 200 at 8 or 32 bits; none: stays black.
    std::function<void(unsigned char* bits, int bitsPerPixel)> drawPlaceholder;
    // Draws the reason an image cannot be loaded the same way, in its place for good.
    std::function<void(unsigned char* bits, int bitsPerPixel, const std::string& why)> drawFailure;
    // Called on the generator thread, at most once per thumbnail.
    std::function<void(std::uint32_t event, const std::string& studyUID, const std::string& accession,
                       const std::string& patientID, const std::string& patientName)>
        audit;
    std::function<std::string()> progressPercentSetting;  // empty: the percent mode is off
    bool palettedDisplay = false;
};
ThumbnailEnvironment& Environment();

// Whether an image still streaming is good enough for its thumbnail. Percent mode: the value up
// to the first "%" must be at least 10; else the second piece after "(" or ":" must be at most
// 250 (10000 when the first piece is empty). An empty text waits for the transfer's end.
bool ProgressAllowsRender(const std::string& progress, bool percentMode, bool transferFinished);

// How a streaming image stands; the local sources deliver full quality at once.
struct StreamState {
    bool fullQuality = true;
    bool transferFinished = true;
    std::string progress;
};

// The label under the picture in `width` pixels: cut and ended with "..." when wider.
std::string FitLabel(const std::string& text, int width, const std::function<int(const std::string&)>& measure);
// The label with its echo text.
std::string FullLabel(const CThumbnailInfo& info);

// The thumbnail's lookup table from stored values to 8-bit grey.
class CThumbnailLUT {
public:
    explicit CThumbnailLUT(CImage* image);
    ~CThumbnailLUT();
    bool Prepare();
    const unsigned char* Table() const { return table_.empty() ? nullptr : table_.data(); }

private:
    bool EnsurePipeline();
    bool ComputeTable(float width, float centre, int mode, double alpha);
    CImage* image_;
    std::vector<unsigned char> table_;
    std::unique_ptr<CGrayscalePipeline> pipeline_;
};

inline constexpr int kThumbnailEdge = 200;
inline constexpr std::uint32_t kHoverColour = 0xDC8080, kNormalColour = 0xC0C0C0, kDisplayedColour = 0x64FF64;  // 0xBBGGRR
inline constexpr int kFrameWidth = 5;

struct CellRect {
    int left = 0, top = 0, right = kThumbnailEdge, bottom = kThumbnailEdge;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class CThumbnail : public viewer::CThumbnail, public CTNLoadCallback, public CThumbnailInfo {
public:
    CThumbnail() = default;
    ~CThumbnail() override;

    bool Initialize(int reserved, CImage* image, const std::string& studyTextA, const std::string& studyUID,
                    const std::string& studyTextB, const std::string& studyTextC, const std::string& studyTextD,
                    const std::string& seriesUID, const std::string& label, const std::string& studyTextE,
                    const std::string& patientKey, const std::string& studyKeyText);
    // Generator thread: tries to make the picture final; nonzero when it did.
    virtual int Update();

    bool SetRect(int left, int top, int right, int bottom);
    const CellRect& Rect() const { return rect_; }

    // The bitmap: 200 x 200, bottom-up rows, 8 bits of grey or 32 bits BGRX.
    int BitsPerPixel() const { return bits_; }
    std::vector<unsigned char> Pixels() const;
    bool HasPalette() const { return !palette_.empty(); }
    const std::vector<std::uint32_t>& Palette() const { return palette_; }

    bool IsRendered() const { return rendered_.load(std::memory_order_acquire); }
    bool IsAudited() const { return audited_; }
    bool IsLoadRequested() const { return loadRequested_; }
    void ClearLoadRequested() { loadRequested_ = false; }
    bool IsSelected() const { return selected_; }
    void SetSelected(bool on) { selected_ = on; }
    bool IsHovered() const { return hover_; }
    void SetHovered(bool on) { hover_ = on; }
    bool IsDisplayed() const { return displayed_; }
    void SetDisplayed(bool on) { displayed_ = on; }
    bool IsInUse() const { return inUse_; }
    void SetInUse(bool on) { inUse_ = on; }
    bool IsPercentMode() const { return percentMode_; }
    void SetLoadCookie(std::uint32_t cookie) { cookie_ = cookie; }
    std::uint32_t LoadCookie() const { return cookie_; }
    // The image the picture is made of: the chosen one, or another of its series once the chosen
    // one could not be read.
    CImage* GetImage() const { return image_.load(); }
    CImage* ChosenImage() const { return chosen_; }
    // Images of the series to show instead, in turn, when the chosen one cannot be read; set
    // while the generator is stopped.
    void SetAlternates(std::vector<CImage*> images) { alternates_ = std::move(images); }
    // How the image streams; unset: full quality.
    std::function<StreamState(const CImage&)> streamState;

private:
    int Render();
    std::atomic<CImage*> image_{nullptr};
    CImage* chosen_ = nullptr;
    std::vector<CImage*> alternates_;
    int reserved_ = 0;
    CellRect rect_;
    int bits_ = 8;
    mutable std::mutex pixelsLock_;  // the picture is swapped in whole; painters copy it
    std::vector<unsigned char> pixels_;
    std::vector<std::uint32_t> palette_;
    std::unique_ptr<CThumbnailLUT> lut_;
    std::atomic<bool> rendered_{false}, audited_{false}, loadRequested_{false};
    std::atomic<bool> selected_{false}, hover_{false}, displayed_{false}, inUse_{false};
    bool percentMode_ = false;
    std::atomic<std::uint32_t> cookie_{0};
};

// The four sources whose images get thumbnails.
bool IsThumbnailSource(const std::string& identifier);

}  // namespace korvia::viewer::thumbnails
