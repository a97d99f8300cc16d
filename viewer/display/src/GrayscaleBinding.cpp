// An image's grayscale pipeline: the process's curve document, the pipeline built from its curves
// or from the image's own rescale and window ("DCM"), the display table for a window, the header's
// VOI LUTs, named curves, and frame averaging for subtraction masks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <sstream>

#include "korvia/graycurves/GrayscalePipeline.h"
#include "korvia/graycurves/XmlUtil.h"
#include "korvia/viewer/CurveDocument.h"
#include "korvia/platform/TextResources.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/PreloadImage.h"

namespace korvia::viewer {

namespace {

// The curve document of the process. Image constructors run on worker threads too.
struct CurveDocument {
    std::mutex lock;
    std::u16string text;
    bool loaded = false;
    bool messagePending = true;
};
CurveDocument& Curves() {
    static CurveDocument document;
    return document;
}

// The open batches of this thread, and whether one of their images found the file missing.
thread_local int lookupBatches = 0;
thread_local bool missedInBatch = false;

// With no readable configuration the images still get the plain DICOM curves from their headers.
const std::u16string& BuiltInDocument() {
    static const std::u16string document = xmlutil::StringToWstring(
        "<?xml version=\"1.0\"?><GreyscalePipeline>"
        "<Modality><LUT><Curve name=\"DCM\"><CurveType>DICOMModality</CurveType></Curve></LUT></Modality>"
        "<VOI><LUT><Curve name=\"DCM\"><CurveType>DICOMVOI</CurveType></Curve></LUT></VOI>"
        "<Presentation><LUT><Curve name=\"DCM\"><CurveType>Identity</CurveType></Curve></LUT></Presentation>"
        "</GreyscalePipeline>");
    return document;
}

std::u16string DocumentForPipelines() {
    CurveDocument& d = Curves();
    std::lock_guard<std::mutex> hold(d.lock);
    return d.loaded ? d.text : BuiltInDocument();
}

std::string Text(unsigned id, const char* fallback) {
    static const platform::TextTable table = platform::TextTable::Load("Korvia", static_cast<unsigned>(App().ViewerLanguageID));
    auto text = table.Find(id);
    return text ? *text : fallback;
}

void LutMessage(const std::string& thrown) {
    ShowDisplayMessage("Korvia LUT Exception",
                       "Exception occurred while creating LUTs:\n" + thrown + "\nReverting to normal LUT processing...", 0x40);
}

std::string Trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace

DisplayContext& Display() {
    static DisplayContext context;
    return context;
}

void ShowDisplayMessage(const std::string& caption, const std::string& text, int icon) {
    auto& sink = Display().messageBox;
    if (sink) sink(caption, text, icon);
    else sitebase::Log(caption + ": " + text, 8);
}

void CImage::LoadGreyscaleConfiguration(CImage* image) {
    CurveDocument& d = Curves();
    std::string path;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        if (d.loaded) return;
        if (missedInBatch) {
            if (image) image->grayscaleConfigMissing = 1;
            return;  // told, if at all, by the batch's first image
        }
        path = App().InstallDir + "/" + sitebase::GetRegLocalMachineStr("Greyscale Configuration File Name", 1);
        std::error_code error;
        std::ifstream in;
        if (std::filesystem::is_regular_file(path, error)) in.open(path);
        if (in.is_open()) {
            // Lines are joined without separators, as the curve manager expects; a line is read
            // whole, however long.
            std::string line, text;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                text += line;
            }
            d.text = xmlutil::StringToWstring(text);
            d.loaded = true;
            return;
        }
        if (image) image->grayscaleConfigMissing = 1;
        if (lookupBatches > 0) missedInBatch = true;
        if (!d.messagePending) return;
        d.messagePending = false;
    }
    char message[1024];
    std::snprintf(message, sizeof message,
                  Text(181, "The grayscale configuration file %s cannot be read.\nDynamic lookup tables will be created for "
                            "the rest of this session.").c_str(),
                  path.c_str());
    ShowDisplayMessage("Korvia", message, 0x30);
}

CImage::GreyscaleLookupBatch::GreyscaleLookupBatch() { ++lookupBatches; }

CImage::GreyscaleLookupBatch::~GreyscaleLookupBatch() {
    if (--lookupBatches == 0) missedInBatch = false;
}

std::u16string CurveDocumentForPipelines() { return DocumentForPipelines(); }

void CImage::ResetGreyscaleConfiguration() {
    CurveDocument& d = Curves();
    std::lock_guard<std::mutex> hold(d.lock);
    d.text.clear();
    d.loaded = false;
    d.messagePending = true;
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Sixteen samples at a time; returns how many it took.
__attribute__((target("avx2"))) std::size_t ScanRangeWide(const std::uint16_t* v, std::size_t count, std::uint16_t mask,
                                                           std::uint16_t& low, std::uint16_t& high) {
    const __m256i m = _mm256_set1_epi16(static_cast<short>(mask));
    __m256i mn = _mm256_set1_epi16(-1), mx = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i x = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i)), m);
        mn = _mm256_min_epu16(mn, x);
        mx = _mm256_max_epu16(mx, x);
    }
    alignas(32) std::uint16_t a[16], b[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), mn);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), mx);
    for (int k = 0; k < 16; ++k) low = std::min(low, a[k]), high = std::max(high, b[k]);
    return i;
}
#endif

// The smallest and largest of `count` samples masked to `mask`.
std::pair<std::uint16_t, std::uint16_t> ScanRange(const std::uint16_t* v, std::size_t count, std::uint16_t mask) {
    std::uint16_t low = 0xFFFF, high = 0;
    std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) i = ScanRangeWide(v, count, mask, low, high);
#endif
    for (; i < count; ++i) {
        const std::uint16_t x = v[i] & mask;
        low = std::min(low, x), high = std::max(high, x);
    }
    return {low, high};
}

}  // namespace

// The table entries a 16-bit grey frame's samples index (signed ones come moved up by the value
// bias); none where any entry may be read: no pixels, colour, or an XA frame, whose subtraction
// makes values the frame does not hold.
std::optional<std::pair<int, int>> CImage::HeldTableIndexes() const {
    if (!pixels_ || bitsAllocated != 16 || samplesPerPixel > 1 || rows <= 0 || columns <= 0 || modality == "XA")
        return std::nullopt;
    const std::uint16_t mask = static_cast<std::uint16_t>(MaximumStoredValue());
    const auto [low, high] = ScanRange(reinterpret_cast<const std::uint16_t*>(pixels_),
                                       static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), mask);
    return std::pair<int, int>{low, high};
}

bool CImage::VOITableCoversPixels() {
    const int maximum = MaximumStoredValue();
    if (voiMadeFirst_ <= 0 && voiMadeLast_ >= maximum) return true;
    const auto held = HeldTableIndexes();
    if (held) heldOf_ = pixels_, heldCache_ = *held;
    else heldOf_ = nullptr;
    return held && held->first >= voiMadeFirst_ && held->second <= voiMadeLast_;
}

int CImage::MaximumStoredValue() const {
    const int bits = bitsStored > 0 && bitsStored <= 16 ? bitsStored : (bitsAllocated > 0 && bitsAllocated <= 16 ? bitsAllocated : 8);
    return (1 << bits) - 1;
}

bool CImage::InvertedDisplay() const { return Trimmed(photometric) == "MONOCHROME1"; }

int CImage::CreateGrayscalePipeline(const char* curveName) {
    LoadAttributes();
    if (pipeline_) return 1;
    const int mode = Display().hasMainFrame ? Display().voiCurveMode.load() : 0;
    const int maximum = MaximumStoredValue();
    try {
        pipeline_ = std::make_unique<CGrayscalePipeline>(DocumentForPipelines(), App().InstallDir, header_);
    } catch (const char* thrown) {
        LutMessage(thrown);
        return -1;
    } catch (const std::string& thrown) {
        LutMessage(thrown);
        return -1;
    }
    // The plain DICOM curves from the image's own rescale and window.
    auto dcm = [&] {
        CTransferPipeline r;
        pipeline_->GetPipeline(r);
        r.m_modalityKind = 0;
        r.m_rescaleSlope = rescaleSlope;
        r.m_rescaleIntercept = rescaleIntercept;
        r.m_modalityIsData = false;
        r.m_voiFunction = mode;
        r.m_windowWidth = static_cast<int>(windowWidth);
        r.m_windowCentre = static_cast<int>(windowCentre);
        r.m_alpha = 4.0;
        r.m_reserved = 0.0;
        r.m_presentationIsData = false;
        r.m_presentationIsIdentity = true;
        r.m_outputMax = 255;
        r.m_invert = InvertedDisplay();
        r.m_gammaOutput = false;
        r.m_gamma = App().DisplayGamma;
        r.m_gammaMax = 65535;
        r.m_valueBias = pixelRepresentation ? maximum / 2 + 1 : 0;
        r.m_inputMax = maximum;
        pipeline_->UpdatePipeline(r);
        pipeline_->SetName(LUT_MODALITY, "DCM");
        pipeline_->SetName(LUT_VOI, "DCM");
        return 0;
    };
    if (grayscaleConfigMissing) return dcm();
    try {
        if (pipeline_->CreatePipeline(mode, maximum, 255, curveName)) return 1;
    } catch (const char* thrown) {
        LutMessage(thrown);
    } catch (const std::string& thrown) {
        LutMessage(thrown);
    }
    return dcm();
}

void CImage::SetVOILUTTable(int voiLutIndex, float width, float centre, int invert, float alpha, float, int mode) {
    LoadAttributes();
    const int maximum = MaximumStoredValue();
    maxPixelValue = static_cast<std::uint16_t>(maximum);
    halfMaxPixelValue = static_cast<std::uint16_t>(maximum / 2);
    if (!voiTable_ || voiTableSize_ < static_cast<std::size_t>(maximum) + 1) {
        delete[] voiTable_;
        voiTableSize_ = static_cast<std::size_t>(maximum) + 1;
        voiTable_ = new unsigned char[voiTableSize_]();
    }
    if (CreateGrayscalePipeline(nullptr) == -1) return;
    if (mode == -1) mode = Display().hasMainFrame ? Display().voiCurveMode.load() : 0;
    CGrayscalePipeline& p = *pipeline_;
    p.SetVOILUTIndex(voiLutIndex);
    p.SetWindowWidthCentre(static_cast<int>(width), static_cast<int>(centre));
    p.SetWindowProvided(static_cast<int>(width) != 0);
    if (pixelRepresentation) p.SetZAZAVBias(maximum / 2 + 1);
    p.SetAlpha(alpha);
    p.SetDispLUTInvert(invert == 0 ? InvertedDisplay() : !InvertedDisplay());
    // Only the entries the frame's values reach are made: a 16-bit frame holds a few thousand
    // values of the 65,536, and a drag makes the table at every step. The range is the one the
    // last look at these pixels found (a draw without a change of window looks again).
    std::optional<std::pair<int, int>> held;
    if (pixels_ && pixels_ == heldOf_) held = heldCache_;
    else if ((held = HeldTableIndexes())) heldOf_ = pixels_, heldCache_ = *held;
    int first = 0, last = maximum;
    if (held) first = held->first, last = held->second;
    // A drag's passes compute a linear window rather than look every pixel up, on the same bytes;
    // values past the held ones (an interpolation's overshoot) are computed the same way.
    auto ramp = p.Ramp(maximum);
    if (!held) {
        // The images of a series mostly share their table: one made for an image before is copied.
        if (const auto table = p.SharedLUT(maximum)) std::memcpy(voiTable_, table->data(), table->size());
    } else if (ramp) {
        // A linear window's entries are all alike at and past each of its ends: only those between
        // are worked out (air and bone are most of a CT's held span).
        const int a = std::clamp(ramp->lowEnd, first, last), b = std::clamp(ramp->highEnd, first, last);
        p.CalculateLUT(voiTable_, a, b);
        std::memset(voiTable_ + first, voiTable_[a], static_cast<std::size_t>(a - first));
        std::memset(voiTable_ + b + 1, voiTable_[b], static_cast<std::size_t>(last - b));
    } else {
        p.CalculateLUT(voiTable_, first, last);
    }
    const bool fits = ramp && ramp->Fit(voiTable_, first, last);
    if (held) {
        if (!fits) {
            // Looked up instead: some 30% of the held span more on each side is made too, as an
            // interpolation between samples (bicubic's lobes included) overshoots them by less.
            const int margin = (last - first) * 3 / 10 + 1;
            const int below = std::max(0, first - margin), above = std::min(maximum, last + margin);
            if (below < first) p.CalculateLUT(voiTable_, below, first - 1);
            if (above > last) p.CalculateLUT(voiTable_, last + 1, above);
            first = below, last = above;
        }
        std::memset(voiTable_, voiTable_[first], static_cast<std::size_t>(first));
        std::memset(voiTable_ + last + 1, voiTable_[last], static_cast<std::size_t>(maximum - last));
    }
    voiMadeFirst_ = first, voiMadeLast_ = last;
    if (!fits) voiRamp_.reset();
    else if (voiRamp_) *voiRamp_ = *ramp;
    else voiRamp_ = std::make_unique<CDisplayRamp>(*ramp);
    curveDescription = p.GetCurveDescription();
    curveModeUsed = mode;
    windowWidthInUse = width;
    windowCentreInUse = centre;
}

bool CImage::ApplyCurve(const std::string& curveName, DisplayView* view) {
    const int half = MaximumStoredValue() / 2;
    pipeline_.reset();
    if (CreateGrayscalePipeline(curveName.c_str()) == -1 || !pipeline_) return false;
    CGrayscalePipeline& p = *pipeline_;
    if (pixelRepresentation) p.SetZAZAVBias(half + 1);
    if (p.IsWindowProvided()) {
        windowWidth = static_cast<float>(p.GetWindowWidth());
        windowCentre = static_cast<float>(p.GetWindowCentre());
        if (view) {
            view->SetWindowWidth(windowWidth);
            view->SetWindowCenter(windowCentre);
            view->SetDefaultWindowLevelFlag(false);
        }
    } else if (static_cast<int>(headerWindowCentre) != 0 && static_cast<int>(headerWindowWidth) != 0) {
        windowWidth = headerWindowWidth;
        windowCentre = headerWindowCentre;
        if (view) p.SetWindowWidthCentre(static_cast<int>(view->GetWindowWidth()), static_cast<int>(view->GetWindowCenter()));
        p.SetWindowProvided(true);
    } else {
        windowWidth = headerWindowWidth;
        windowCentre = headerWindowCentre;
        if (view) {
            view->SetWindowWidth(headerWindowWidth);
            view->SetWindowCenter(headerWindowCentre);
            view->SetDefaultWindowLevelFlag(true);
        }
    }
    p.SetAlpha(view ? view->GetCurveParameter() : 4.0);
    return true;
}

bool CImage::SelectVOILUT(int index) {
    CreateGrayscalePipeline(nullptr);
    if (!pipeline_ || index < 0 || index >= pipeline_->GetVOILUTNum()) return false;
    const bool chosen = pipeline_->SetVOILUTIndex(index);
    if (chosen) {
        windowWidth = static_cast<float>(pipeline_->GetWindowWidth());
        windowCentre = static_cast<float>(pipeline_->GetWindowCentre());
    }
    return chosen;
}

int CImage::GetVOILUTCount() {
    CreateGrayscalePipeline(nullptr);
    return pipeline_ ? pipeline_->GetVOILUTNum() : 0;
}

std::string CImage::GetVOILUTExplanation(int index) {
    CreateGrayscalePipeline(nullptr);
    return pipeline_ ? pipeline_->GetVOILUTExplanation(index) : std::string();
}

std::string CImage::GetVOILUTIDName(int index) {
    CreateGrayscalePipeline(nullptr);
    return pipeline_ ? pipeline_->GetVOILUTIDName(index) : std::string();
}

int CImage::GetWindowWidth() {
    CreateGrayscalePipeline(nullptr);
    return pipeline_ ? pipeline_->GetWindowWidth() : 0;
}

int CImage::GetWindowCentre() {
    CreateGrayscalePipeline(nullptr);
    return pipeline_ ? pipeline_->GetWindowCentre() : 0;
}

bool CImage::IsVOIDataLUT(int index) {
    CreateGrayscalePipeline(nullptr);
    if (!pipeline_) return false;
    return pipeline_->IsVOIDataLUT(index < 0 ? pipeline_->GetVOILUTIndex() : index);
}

int CImage::GetVOILUTIndex() const { return pipeline_ ? pipeline_->GetVOILUTIndex() : 0; }

int CImage::GetVOILUTIndexByName(const std::string& name) const {
    return pipeline_ ? pipeline_->GetVOILUTIndex(name) : 0;
}

int CImage::GetLUTNames(std::vector<std::string>& names) {
    if (!pipeline_) return 0;
    std::vector<std::string> found;
    int count = 0;
    std::string failure;
    try {
        count = pipeline_->GetLUTNames(LUT_VOI, found);
    } catch (const char* thrown) {
        failure = thrown;
    } catch (const std::string& thrown) {
        failure = thrown;
    }
    names.insert(names.end(), found.begin(), found.end());
    if (failure.empty()) return count;
    ShowDisplayMessage("Korvia LUT Exception",
                       "Exception occurred while enumerating the curve names:\n" + failure +
                           "\nThe list of curves could not be built and the system may be in an unstable state.",
                       0x30);
    return 0;
}

std::vector<std::uint16_t> CImage::AverageFrames(const SubtractionFrames& settings) {
    const long long words = static_cast<long long>(bitsAllocated) * rows * columns * samplesPerPixel / 16;
    std::vector<std::uint16_t> average(static_cast<std::size_t>(words > 0 ? words : 0), 0);
    DisplayView* view = settings.view;
    if (!view || average.empty()) return average;
    const int start = view->GetCurrentImageIndex();
    const int count = std::min(settings.extraFrames + 1, view->GetImageCount() - start);
    // Summed in 32 bits: 16-bit sums wrap after a few bright frames.
    std::vector<std::uint32_t> sum(average.size(), 0);
    int used = 0;
    for (int i = 0; i < count; ++i) {
        CImage* image = view->GetImage(start + i);
        if (!image) continue;
        try {
            if (!GetPixelData(image)) {
                bool loaded = false;
                if (Display().hasMainFrame) {
                    CPreloadImage* preloader = Display().preloader;
                    if (preloader)
                        loaded = preloader->RequestImage(image, 1, 0, 0, nullptr,
                                                         static_cast<std::uint32_t>(Display().activeSeriesWindow.load()), true);
                } else {
                    image->LoadAttributes();
                    loaded = image->LoadImage(0, 0, 0, 1) == 1;
                }
                if (!loaded || !GetPixelData(image)) continue;
            }
        } catch (...) {
            continue;
        }
        const long long theirs = static_cast<long long>(image->bitsAllocated) * image->rows * image->columns * image->samplesPerPixel / 16;
        if (theirs != words) continue;
        const unsigned char* p = GetPixelData(image);
        for (std::size_t k = 0; k < sum.size(); ++k) {
            std::uint16_t w;
            std::memcpy(&w, p + 2 * k, 2);
            sum[k] += w;
        }
        ++used;
    }
    // No usable frame leaves the zeros.
    if (used > 0)
        for (std::size_t k = 0; k < sum.size(); ++k) average[k] = static_cast<std::uint16_t>(sum[k] / static_cast<unsigned>(used));
    return average;
}

}  // namespace korvia::viewer
