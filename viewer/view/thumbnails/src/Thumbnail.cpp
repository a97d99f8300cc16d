/*
 * Turns one image into a small square bitmap and keeps it for painting. Initialize sets the texts,
 * the bit depth and a placeholder; after that, repeated Update calls request the pixels, wait for
 * enough of them, build the lookup table and call Render. A thumbnail ends with rendered_ set,
 * either with the image or with a failure picture. The bitmap is shared between the updating
 * thread and the painter under pixelsLock_, while the image's own pixel lock covers loading and
 * rendering. Environment holds optional hooks that are tested before they are called.
 */
#include "korvia/viewer/thumbnails/Thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "korvia/audit/AuditEvents.h"
#include "korvia/graycurves/GrayscalePipeline.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/CurveDocument.h"
#include "korvia/viewer/DIMPLRenderer.h"
#include "korvia/viewer/Image.h"

namespace korvia::viewer::thumbnails {

namespace {
constexpr const char* kKnownSources[] = {"{2DC1E741-C299-4681-8ED0-C5185F30D11A}", "{E0763D32-B28B-42dd-9817-20EFA762BED9}",
                                         "{ACA0FC12-A3D8-459d-BF8C-907035643B58}", "{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}"};

// The result is between 1 and 16, which bounds the shifts and the table size built from it. Stored
// 12 of allocated 16 gives 12, stored 0 of allocated 16 gives 16, and 0 or 32 in both gives 8.
int StoredBits(const CImage& image) {
    return image.bitsStored > 0 && image.bitsStored <= 16 ? image.bitsStored
           : image.bitsAllocated > 0 && image.bitsAllocated <= 16 ? image.bitsAllocated
                                                                  : 8;
}
}  // namespace

// One instance for the process, made at the first call. Its fields have no lock here, and Update
// reads them on whatever thread it runs, so hooks should be set before updating begins.
ThumbnailEnvironment& Environment() {
    static ThumbnailEnvironment environment;
    return environment;
}

// The comparison is exact, letter case included. Initialize returns false for an image whose
// factory is not in the list.
bool IsThumbnailSource(const std::string& identifier) {
    return std::any_of(std::begin(kKnownSources), std::end(kKnownSources),
                       [&](const char* known) { return identifier == known; });
}

// Tells whether enough of a streamed image has come to draw it. Without progress text the transfer
// must be finished.
bool ProgressAllowsRender(const std::string& progress, bool percentMode, bool transferFinished) {
    if (progress.empty()) return transferFinished;
    if (percentMode) {
        // "37%" passes, "9.5%" does not, and a lone "%" is refused as blank. Text that is not a
        // number reads as 0 and is refused too.
        const std::string value = progress.substr(0, progress.find('%'));
        if (Trim(value).empty()) return false;
        return std::atof(value.c_str()) >= 10.0;
    }
    // "first(second" or "first:second": the second piece is the remaining delay
    const std::size_t cut = progress.find_first_of("(:");
    const std::string first = progress.substr(0, cut);
    // Starts above the limit below, so text without a first piece is refused: "(180" stays at
    // 10000. "5(180" gives 180 and passes, "5:900" does not, and "5" without a separator passes at
    // once.
    double value = 10000;
    if (!first.empty()) {
        if (cut == std::string::npos) return true;
        // A further separator ends the number, so "5(180:3" still reads 180.
        const std::size_t end = progress.find_first_of("(:", cut + 1);
        value = std::atof(progress.substr(cut + 1, end == std::string::npos ? std::string::npos : end - cut - 1).c_str());
    }
    return value <= 250;
}

std::string FullLabel(const CThumbnailInfo& info) {
    return info.echoText.empty() ? info.label : info.label + ", Echo: " + info.echoText;
}

std::string FitLabel(const std::string& text, int width, const std::function<int(const std::string&)>& measure) {
    const int textWidth = measure(text);
    if (textWidth <= width || text.empty()) return text;
    // A first guess from the average character width, less three characters for the dots: 20
    // characters measuring 200 in a width of 100 keep 100 * 20 / 200 - 3 = 7. The loop below
    // corrects the guess for wide characters. When no character is left, the dots alone are
    // returned.
    const long keep = static_cast<long>(width) * static_cast<long>(text.size()) / textWidth - 3;
    std::string cut = text.substr(0, static_cast<std::size_t>(std::max(0L, keep)));
    // never wider than the cell, whatever the font's widths
    while (!cut.empty() && measure(cut + "...") > width) cut.pop_back();
    return cut + "...";
}

// ---- lookup table ------------------------------------------------------------------------------

CThumbnailLUT::CThumbnailLUT(CImage* image) : image_(image) {}
CThumbnailLUT::~CThumbnailLUT() = default;

// Builds the pipeline once and reuses it. The image header is tried first; if that throws or is
// refused, a pipeline is filled from the image's own fields.
bool CThumbnailLUT::EnsurePipeline() {
    if (!image_) return false;
    if (pipeline_) return true;
    const int bits = StoredBits(*image_);
    try {
        pipeline_ = std::make_unique<CGrayscalePipeline>(CurveDocumentForPipelines(), App().InstallDir, image_->GetHeader());
        if (pipeline_->CreatePipeline(0, (1 << bits) - 1, 255, nullptr)) return true;
    } catch (...) {
        // the default pipeline below
    }
    try {
        // The pipeline is still there when CreatePipeline refused or threw, and missing when the
        // constructor itself threw; then one is made without a header.
        if (!pipeline_)
            pipeline_ = std::make_unique<CGrayscalePipeline>(CurveDocumentForPipelines(), App().InstallDir, nullptr);
        CTransferPipeline r;
        // Read, changed and written back, so settings not named here keep their values.
        pipeline_->GetPipeline(r);
        r.m_modalityKind = 0;
        r.m_rescaleSlope = image_->rescaleSlope;
        r.m_rescaleIntercept = image_->rescaleIntercept;
        r.m_modalityIsData = false;
        r.m_voiFunction = 0;
        r.m_windowWidth = static_cast<int>(image_->windowWidth);
        r.m_windowCentre = static_cast<int>(image_->windowCentre);
        r.m_presentationIsData = false;
        r.m_presentationIsIdentity = true;
        r.m_outputMax = 255;
        r.m_gammaMax = 65535;
        // MONOCHROME1 means that low values are shown bright. The text is trimmed because DICOM
        // pads its values to even length.
        r.m_invert = Trim(image_->photometric) == "MONOCHROME1";
        // Shifts signed values so that the lowest lands on 0: with 12 bits the bias is 2048 and
        // the input runs from 0 to 4095.
        r.m_valueBias = image_->pixelRepresentation ? 1 << (bits - 1) : 0;
        r.m_inputMax = (1 << bits) - 1;
        pipeline_->UpdatePipeline(r);
        pipeline_->SetName(LUT_MODALITY, "DCM");
        pipeline_->SetName(LUT_VOI, "DCM");
        return true;
    } catch (...) {
        // Dropped so that the next call tries again; a pipeline left here would be taken as ready
        // by the check at the top.
        pipeline_.reset();
        return false;
    }
}

// Fills table_ for the given window. table_ must already have one entry for each stored value,
// which Prepare sees to.
bool CThumbnailLUT::ComputeTable(float width, float centre, int mode, double alpha) {
    if (!EnsurePipeline()) return false;
    const int bits = StoredBits(*image_);
    // With a data table as the VOI step the window is opened to the whole range, for 12 bits a
    // width of 4096 and a centre of 2048.
    if (pipeline_->GetVOILUTIndex() >= 0 && pipeline_->IsVOIDataLUT(pipeline_->GetVOILUTIndex())) {
        width = static_cast<float>(1 << bits);
        centre = width / 2;
    }
    pipeline_->SetWindowWidthCentre(static_cast<int>(width), static_cast<int>(centre));
    // The width is cut to a whole number first, so 0.5 counts as no window.
    pipeline_->SetWindowProvided(static_cast<int>(width) != 0);
    if (image_->pixelRepresentation) pipeline_->SetZAZAVBias(1 << (bits - 1));
    pipeline_->SetAlpha(alpha);
    // Either reason is enough to invert, and both together still invert once.
    pipeline_->SetDispLUTInvert(mode == 1 || Trim(image_->photometric) == "MONOCHROME1");
    return pipeline_->CalculateLUT(table_.data(), (1 << bits) - 1);
}

// Sizes the table before ComputeTable writes into it. The table is filled again at each call, so a
// window that changed since the last one is picked up.
bool CThumbnailLUT::Prepare() {
    if (!image_) return false;
    const std::size_t size = std::size_t{1} << StoredBits(*image_);
    if (table_.size() != size) table_.assign(size, 0);
    float width = image_->windowWidth, centre = image_->windowCentre;
    // A width below 1 is no usable window, so one is worked out from the pixels, which must be
    // loaded by now. The result stays in the local variables and the image keeps its own values.
    // Without a CAutoWL the window goes on unchanged.
    if (static_cast<int>(width) < 1) {
        if (CAutoWL* auto_ = image_->GetAutoWL()) {
            auto_->SetPixels(CImage::GetPixelData(image_));
            auto_->GetWindowLevel(&width, &centre, 16);
        }
    }
    return ComputeTable(width, centre, 0, 0.0);
}

// ---- thumbnail ----------------------------------------------------------------------------------

CThumbnail::~CThumbnail() = default;

// Returns false for a null image, which changes nothing, and for an image from an unknown source,
// which still leaves the texts set and a blank bitmap in place.
bool CThumbnail::Initialize(int reserved, CImage* image, const std::string& a, const std::string& study,
                            const std::string& b, const std::string& c, const std::string& d, const std::string& series,
                            const std::string& label_, const std::string& e, const std::string& patient,
                            const std::string& key) {
    if (!image) return false;
    image_ = image;
    chosen_ = image;
    image->ReadImageTags();
    reserved_ = reserved;
    studyTextA = Trim(a), studyUID = Trim(study), studyTextB = Trim(b), studyTextC = Trim(c), studyTextD = d;
    // Trimmed, as studyUID is, because the generator and the sheet compare these texts for
    // equality.
    seriesUID = Trim(series), label = Trim(label_), studyTextE = Trim(e), patientKey = Trim(patient);
    studyKeyText = Trim(key);
    // Fixes the bitmap's format: 4 bytes a pixel for colour, 1 for gray. Every buffer size and
    // stride below is derived from it.
    bits_ = image->IsRGB() || image->IsYBR() ? 32 : 8;
    if (Environment().palettedDisplay && palette_.empty()) {
        palette_.resize(236);
        for (int i = 0; i < 236; ++i) {
            // Spreads 236 steps over 0 to 255: step 0 gives 0, step 100 gives 108 and step 235
            // gives 255, the same value in all three colour bytes.
            const auto v = static_cast<std::uint32_t>(static_cast<double>(i) / 235 * 255);
            palette_[static_cast<std::size_t>(i)] = v << 16 | v << 8 | v;
        }
    }
    {
        std::lock_guard<std::mutex> hold(pixelsLock_);
        pixels_.assign(static_cast<std::size_t>(kThumbnailEdge) * kThumbnailEdge * bits_ / 8, 0);
    }
    if (!image->factory || !IsThumbnailSource(image->factory->GetIdentifier())) return false;
    // Read once here, so a later change of the setting does not reach this thumbnail until it is
    // initialized again.
    if (Environment().progressPercentSetting) percentMode_ = !Environment().progressPercentSetting().empty();
    if (Environment().drawPlaceholder) {
        // Drawn into a buffer of its own and then moved in, so the hook runs without the lock and
        // a painter does not see a half-drawn placeholder.
        std::vector<unsigned char> placeholder(static_cast<std::size_t>(kThumbnailEdge) * kThumbnailEdge * bits_ / 8, 0);
        Environment().drawPlaceholder(placeholder.data(), bits_);
        std::lock_guard<std::mutex> hold(pixelsLock_);
        pixels_ = std::move(placeholder);
    }
    return true;
}

// An empty or inverted rectangle is refused and the previous one stays.
bool CThumbnail::SetRect(int left, int top, int right, int bottom) {
    if (right - left < 1 || bottom - top < 1) return false;
    rect_ = {left, top, right, bottom};
    return true;
}

// Returns a copy, since the updating thread may replace the bitmap while the caller still paints.
std::vector<unsigned char> CThumbnail::Pixels() const {
    std::lock_guard<std::mutex> hold(pixelsLock_);
    return pixels_;
}

// Moves the thumbnail one step on. 0 means that it is not done and should be called again; any
// other value means that a picture is in place.
int CThumbnail::Update() {
    CImage* const image = image_.load();
    if (!image) return 0;
    // Held until rendering is over, so code that takes the same lock cannot change the pixels
    // meanwhile. The mutex is recursive, so calls made from here may lock it again on this thread.
    std::unique_lock<std::recursive_mutex> hold(image->GetPixelLock());
    const bool loaded = CImage::GetPixelData(image) != nullptr;
    const bool inUse = inUse_;
    // Asked for once; loadRequested_ stops the later passes from asking again. An image without a
    // factory is asked for only while it is in use.
    if (!loaded && !loadRequested_ && (inUse || image->factory)) {
        try {
            if (CPreloadImage* preloader = Display().preloader) {
                // The pixels may come at a later pass. Without a preloader the image is loaded
                // right here, and a LoadImage result other than 1 marks it as failed.
                preloader->RequestImage(image, 2, 0, 0, this, cookie_, true);
            } else {
                image->LoadAttributes();
                image->loadFailed = image->LoadImage(0, 0, 0, 0) != 1;
            }
        } catch (...) {
            image->loadFailed = true;
        }
        // Set after an exception too, so a failing load is not repeated at each pass.
        loadRequested_ = true;
    }
    // A damaged image of a series: the series is shown by the next of its other images.
    if (!CImage::GetPixelData(image) && loadRequested_ && (!image->loadFailure.empty() || image->loadFailed) &&
        !alternates_.empty()) {
        image_.store(alternates_.front());
        alternates_.erase(alternates_.begin());
        // Takes out further copies of the image now in use, so it cannot come up again if it fails
        // as well: B, C, B leaves B as the image and C as the one alternate.
        alternates_.erase(std::remove(alternates_.begin(), alternates_.end(), image_.load()), alternates_.end());
        loadRequested_ = false;
        // The table was built for the image just given up and points to it. With loadRequested_
        // cleared as well, the next pass starts afresh with the new image.
        lut_.reset();
        return 0;
    }
    // An image its source cannot give (another station holds it): the reason takes the
    // placeholder's place, and the thumbnail is done.
    if (!CImage::GetPixelData(image) && loadRequested_ && !image->loadFailure.empty()) {
        if (Environment().drawFailure) {
            std::vector<unsigned char> picture(static_cast<std::size_t>(kThumbnailEdge) * kThumbnailEdge * bits_ / 8, 0);
            Environment().drawFailure(picture.data(), bits_, CImage::LoadFailureWords(image->loadFailure));
            std::lock_guard<std::mutex> pixels(pixelsLock_);
            pixels_ = std::move(picture);
        }
        // Set even without a drawFailure hook, in which case the old picture stays. Release order
        // makes the bitmap written before it visible to a thread that reads the flag with acquire.
        rendered_.store(true, std::memory_order_release);
        return 1;
    }
    // Not there yet: tried again at the next pass. The table is made only from the attributes
    // that come with the image's file (rescale, window), or it would keep the index's record.
    if (!CImage::GetPixelData(image)) {
        // A load that failed is not waited for: the picture says the image cannot be read.
        if (loadRequested_ && image->loadFailed && Environment().drawFailure) {
            std::vector<unsigned char> picture(static_cast<std::size_t>(kThumbnailEdge) * kThumbnailEdge * bits_ / 8, 0);
            Environment().drawFailure(picture.data(), bits_, "Unable to display image");
            {
                std::lock_guard<std::mutex> pixels(pixelsLock_);
                pixels_ = std::move(picture);
            }
            rendered_.store(true, std::memory_order_release);
            return 1;
        }
        return 0;
    }
    image->LoadAttributes();
    const StreamState state = streamState ? streamState(*image) : StreamState{};
    // Full quality skips the progress check. Without a streamState hook the default StreamState
    // decides.
    if (!state.fullQuality && !ProgressAllowsRender(state.progress, percentMode_, state.transferFinished)) return 0;
    if (!lut_) lut_ = std::make_unique<CThumbnailLUT>(image);
    // Colour images need no gray table. For gray ones a failed table leaves the thumbnail open for
    // another pass.
    if (!image->IsRGB() && !image->IsYBR() && !lut_->Prepare()) return 0;
    const int result = Render();
    if (!result) return 0;
    rendered_.store(true, std::memory_order_release);
    // Given up before the audit hook runs, so a slow hook does not hold back others who wait for
    // this image's pixels.
    hold.unlock();
    // The exchange lets one render of this thumbnail through, however often it is drawn again. It
    // comes before the test for the hook, so a hook set after that render gets no event.
    if (!audited_.exchange(true) && Environment().audit) {
        // An image whose pixels came before its header texts is named by its study's texts.
        auto either = [](const std::string& own, const std::string& study) { return own.empty() ? study : own; };
        Environment().audit(audit::kAuditEventInstancesAccessed, either(image->studyInstanceUID, studyUID),
                            either(image->accessionNumber, studyTextD), either(image->patientID, patientKey),
                            either(image->patientsName, studyTextE));
    }
    return result;
}

// Called by Update with the pixel lock held and the table prepared. pixels_ changes only on
// success, so a failure leaves the earlier picture.
int CThumbnail::Render() {
    CImage* const image = image_.load();
    unsigned char* pixels = CImage::GetPixelData(image);
    if (!pixels || image->rows <= 0 || image->columns <= 0) return 0;
    CDIMPLRenderer renderer;
    if (renderer.CreateSession(nullptr) != 1) return 0;
    const CImage& im = *image;
    const int samples = std::max(1, im.samplesPerPixel);
    // The lower bound of 1 keeps the stride above zero for images with fewer than 8 bits
    // allocated.
    const int bytes = std::max(1, im.bitsAllocated / 8);
    PixelBufferDesc source;
    source.rows = im.rows;
    source.columns = im.columns;
    source.bitsAllocated = im.bitsAllocated;
    source.bitsStored = StoredBits(im);
    source.pixelRepresentation = im.pixelRepresentation;
    source.photometric = im.photometric;
    source.pixels = pixels;
    const bool planar = im.planarConfiguration == 1;
    // Bytes from one row to the next: 512 columns of 8-bit RGB take 1536 when the samples are
    // interleaved and 512 when each colour has its own plane.
    source.rowStride = planar ? bytes * im.columns : samples * bytes * im.columns;
    source.planes = planar ? 3 : 1;
    source.colourKind = samples == 1 && !planar ? 0 : im.photometric.find("YBR_FULL") != std::string::npos ? 3 : 1;
    // A planar flag on a gray image has no meaning, but the lines above would treat it as three
    // colour planes; this puts it back to one gray plane.
    if (planar && im.photometric.find("MONOCHROME") != std::string::npos) source.colourKind = 0, source.planes = 1;
    // Colour is described by whole pixels, so three samples give 24 bits.
    if (source.colourKind != 0) source.bitsAllocated = 8 * samples;

    std::vector<unsigned char> bitmap(static_cast<std::size_t>(kThumbnailEdge) * kThumbnailEdge * bits_ / 8, 0);
    PixelBufferDesc target;
    target.rows = target.columns = kThumbnailEdge;
    target.rowStride = kThumbnailEdge * bits_ / 8;
    target.bitsAllocated = target.bitsStored = bits_;
    target.planes = 1;
    target.colourKind = bits_ > 8 ? 1 : 0;
    target.pixels = bitmap.data();

    CSliceGeometry geometry;
    geometry.zoom = 1.0;
    geometry.tile = {0, 0, kThumbnailEdge, kThumbnailEdge};
    geometry.scaled = true;
    geometry.interpolation = 2;
    // Points into the table that lut_ owns, so lut_ must stay untouched while the renderer runs.
    geometry.displayLUT = lut_ ? lut_->Table() : nullptr;
    int result = 0;
    try {
        result = renderer.Render(geometry, source, target);
    } catch (...) {
        result = 0;
    }
    if (result) {
        std::lock_guard<std::mutex> hold(pixelsLock_);
        pixels_ = std::move(bitmap);
    }
    return result;
}

// Text of nothing but blanks gives an empty string; past that check a last character is sure to be
// found.
std::string Trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace korvia::viewer::thumbnails
