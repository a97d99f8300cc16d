/*
 * Builds an image from its header, fetches its pixels on demand, and releases them again.
 * Construction reads the identifying tags; LoadImage then passes a request to the data source's
 * manager, records a failure or converts YBR_FULL pixels to RGB, and prepares the automatic
 * window/level object. UnloadImage frees the buffer and puts the photometric text back, so that a
 * later load starts from the source's own colour model. The pixel lock is shared by the failure
 * record, the unloading and the manager that fills the buffer. The remaining functions answer
 * questions about geometry, value range, pixel sum, presets and dates.
 */
#include "korvia/viewer/Image.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "korvia/dsx/DSXLocalHeader.h"
#include "korvia/graycurves/GrayscalePipeline.h"
#include "korvia/viewer/DIMPLRenderer.h"
#include "korvia/viewer/Overlay.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DSXPluginManager.h"

namespace korvia::viewer {

namespace {

// One value for the whole program, atomic because the static setter and getter take no lock.
std::atomic<WindowHandle> activeSeriesWindow{0};

bool IsOneOf(const std::string& id, std::initializer_list<const char*> ids) {
    for (const char* candidate : ids)
        if (id == candidate) return true;
    return false;
}

// DICOM pads texts to an even length, so "RGB " has to lose its blank before an exact comparison.
std::string Trimmed(std::string s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
}

}  // namespace

// The key object id must be set before ReadIdentifyingTags, which uses it to choose the series
// description. A SOP instance UID found in the header replaces the one passed in. Slope 1 and
// intercept 0 leave pixel values unchanged until LoadAttributes finds other numbers.
CImage::CImage(const std::string& sopInstanceUID_, DSXHeader* header, int deviceID_, DSXObjectFactory* factory_,
               int frame, const std::string& keyObjectImageId_)
    : header_(header) {
    sopInstanceUID = sopInstanceUID_;
    deviceID = deviceID_;
    factory = factory_;
    frameNumber = frame;
    keyObjectImageId = keyObjectImageId_;
    SetGeometrySource(this);
    LoadGreyscaleConfiguration(this);
    ReadIdentifyingTags();
    rescaleSlope = 1.0f;
    rescaleIntercept = 0;
}

// Only the bases are copied. header_ belongs to CImage itself and is not in the initialiser list,
// so the copy does not take over the other image's header.
CImage::CImage(const CImage& other) : CTransform(other), ImageGeometry(other), CImageValues(other) {
    SetGeometrySource(this);
    LoadGreyscaleConfiguration(this);
    lossyCompression = 0;
    sourceMark = 0;
    sourceLoadResult = 0;
    obliquePlane = false;
    shutterShapeBits = 0;
    windowText.clear();
    presetMap.clear();
}

CImage::~CImage() {
    // Forced, because an unload without force returns early while the use count is above zero and
    // would leave the buffer allocated.
    UnloadImage(true);
    ClearWLPresets();
    tagCache.clear();
}

void CImage::SetGrayscalePipeline(std::unique_ptr<CGrayscalePipeline> pipeline) { pipeline_ = std::move(pipeline); }

// The renderer and its session are made at the first call. The image keeps ownership, so callers
// must not delete the pointer.
CDIMPLRenderer* CImage::GetRenderer() {
    if (!renderer_) {
        renderer_ = std::make_unique<CDIMPLRenderer>();
        renderer_->CreateSession(nullptr);
    }
    return renderer_.get();
}

void CImage::SetActiveSeriesWindow(WindowHandle window) { activeSeriesWindow = window; }
WindowHandle CImage::GetActiveSeriesWindow() { return activeSeriesWindow; }

std::string CImage::Identifier() const { return factory ? factory->GetIdentifier() : std::string(); }

std::string CImage::FrameKey() const { return sopInstanceUID + "." + std::to_string(frameNumber); }

// Turns a status name into a sentence for the user. Exact names are tried before prefixes, since
// DSX_STATUS_DK_BAD_COMPRESSED_DATA would otherwise get the general DICOM sentence. Text that
// matches nothing is returned without its trailing blanks and line ends.
std::string CImage::LoadFailureWords(const std::string& reason) {
    static const std::pair<const char*, const char*> kWords[] = {
        {"DSX_STATUS_FILE_NOT_OPEN", "The image file could not be opened."},
        {"DSX_STATUS_INVALID_IMAGE_PARAMS", "The image's size or pixel layout is not valid."},
        {"DSX_STATUS_NULL_PARAM", "The image could not be read."},
        {"DSX_STATUS_BAD_PIXEL_DATA", "The pixel data is damaged or cut short."},
        {"DSX_STATUS_INVALID_FRAME", "The image has no such frame."},
        {"DSX_STATUS_TRANSFER_SYNTAX_NOT_SUPORTED", "The image's compression is not supported."},
        {"DSX_STATUS_PHOTOMETRIC_INTERPRETATION_NOT_SUPPORTED", "The image's colour model is not supported."},
        {"DSX_STATUS_DK_BAD_COMPRESSED_DATA", "The compressed pixel data is damaged."},
    };
    std::string text = reason;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    for (const auto& [name, words] : kWords)
        if (text == name) return words;
    if (text.starts_with("DSX_STATUS_DK_")) return "The image's DICOM data could not be read.";
    // The prefix is 17 characters long, so "DSX_STATUS_ERROR=12" ends in "(error 12)."
    if (text.starts_with("DSX_STATUS_ERROR=")) return "The image could not be read (error " + text.substr(17) + ").";
    // the toolkit's own words for a damaged compressed stream
    if (text.find("ompressed pixeldata is bad") != std::string::npos) return "The compressed pixel data is damaged.";
    return text;
}

// The reason follows a colon, hence the small first letter. Instance 5 of series 2 with
// DSX_STATUS_INVALID_FRAME gives "Image 5 of series 2 cannot be read: the image has no such
// frame."
std::string CImage::UnreadableText() const {
    std::string why = LoadFailureWords(loadFailure.empty() ? std::string("DSX_STATUS_NULL_PARAM") : loadFailure);
    if (why.starts_with("The ")) why[0] = 't';
    if (!why.empty() && why.back() != '.') why += '.';
    std::string which = "Image";
    if (!instanceNumber.empty()) which += " " + instanceNumber;
    if (!seriesNumber.empty()) which += " of series " + seriesNumber;
    return which + " cannot be read: " + why;
}

// True only after a load that recorded a reason; an image nobody has tried to load yet gives
// false.
bool CImage::CannotBeRead() const {
    std::lock_guard<std::recursive_mutex> hold(pixelLock_);
    return !pixels_ && !loadFailure.empty();
}

// Returns 1 when it runs to the end and 0 when the manager refuses or throws. With pixels already
// present it skips the fetch but still deciphers the name and renews the window/level object.
int CImage::LoadImage(int loadOption1, int loadOption2, WindowHandle noticeWindow, int noticeParameter) {
    const std::string id = Identifier();
    // 1. The file behind a local header.
    if (IsOneOf(id, {dsx_source::kLocalDatabase, dsx_source::kRemoteDevices, dsx_source::kOutside}))
        if (auto* local = dynamic_cast<DSXLocalHeader*>(header_)) sourceFilePath = local->GetFilePath();

    // 2. A YBR_FULL source comes back as YBR_FULL until its pixels are converted again.
    photometric = Trimmed(photometric);
    // The flag has to outlive the conversion: photometric then says RGB, but after an unload the
    // source delivers YBR_FULL samples again.
    if (photometric == "YBR_FULL") ybrFullSource = true;
    if (!pixels_ && ybrFullSource) photometric = "YBR_FULL";

    bool loadedNow = false;
    if (!pixels_) {
        std::unique_ptr<DSXImageManager> manager(factory ? factory->CreateDSXImageManager() : nullptr);
        ImageLoadRequest request;
        request.studyUID = studyInstanceUID;
        request.seriesUID = seriesInstanceUID;
        request.sopInstanceUID = sopInstanceUID;
        request.rows = rows;
        request.columns = columns;
        request.bitsAllocated = bitsAllocated;
        // Fields passed by address let the manager correct the image's own values, so code after
        // the load must read the members afresh.
        request.bitsStored = &bitsStored;
        request.highBit = &highBit;
        request.samplesPerPixel = &samplesPerPixel;
        request.pixelRepresentation = &pixelRepresentation;
        request.planarConfiguration = &planarConfiguration;
        request.photometricInterpretation = &photometric;
        // UnloadImage releases this buffer with delete[], so it has to be allocated with new[].
        request.pixelBuffer = &pixels_;
        request.frameNumber = frameNumber;
        request.numberOfFrames = numberOfFrames;
        request.loadOption1 = loadOption1;
        request.compressionText = &compressionText;
        request.deviceID = deviceID;
        request.loadOption2 = loadOption2;
        sourceLoadResult = 0;
        sourceMark = 0;
        request.loadedMark = &sourceLoadResult;
        request.sourceMark = &sourceMark;
        request.pixelLock = &pixelLock_;
        request.noticeWindow = noticeWindow ? noticeWindow : GetActiveSeriesWindow();
        request.noticeParameter = noticeParameter;
        std::string failure;
        try {
            // A refusal without an exception records no reason, so CannotBeRead does not change
            // because of it.
            if (manager && !manager->LoadPixels(&request)) return 0;
        } catch (const std::exception& e) {
            // The text is copied because the exception object is gone once the handler ends.
            failure = e.what();
        } catch (...) {
            failure = "The image could not be read.";
        }
        if (!failure.empty()) {
            std::lock_guard<std::recursive_mutex> hold(pixelLock_);
            loadFailure = failure;
            loadFailed = true;
            return 0;
        }
        {
            std::lock_guard<std::recursive_mutex> hold(pixelLock_);
            loadFailure.clear();
        }
        loadedNow = true;
        if (IsOneOf(id, {dsx_source::kLocalDatabase, dsx_source::kRemoteDevices, dsx_source::kOutside,
                         dsx_source::kTrellis})) {
            RELAYENTRY entry{FrameKey(), 1, 0};
            DSXWindow window = noticeWindow;
            DSXPluginManager::RelayWindowMessage(&window, &entry);
        }
    } else if (loadOption1 && id == dsx_source::kStreaming && factory) {
        // The pixels are already here, so a streaming source is only told that the image was asked
        // for again.
        std::unique_ptr<DSXImageManager> manager(factory->CreateDSXImageManager());
        if (manager) manager->ImageRequestedAgain(studyInstanceUID, sopInstanceUID);
    }

    // 5. A ciphered patient's name is deciphered once; the marker goes with it.
    bool hex = false, table = false;
    if (ParseCipherMarker(patientsName, hex, table)) {
        StripCipherMarker(patientsName);
        CEncryptInfo::Application().Decrypt(patientsName, hex, table);
    }

    // Unless the data source delivered them as RGB already (its decoder converted them).
    if (loadedNow && pixels_ && ybrFullSource && Trimmed(photometric) == "YBR_FULL") {
        // Set before the conversion, which uses it as its upper limit: 8 stored bits give 255.
        maxPixelValue = static_cast<std::uint16_t>((1u << bitsStored) - 1);
        ConvertYBRFullToRGB();
        photometric = "RGB";
    }

    // Built last so that it receives the final photometric text and the pixels after conversion.
    autoWL_ = std::make_unique<CAutoWL>(rows, columns, pixelRepresentation, highBit, photometric, rescaleSlope,
                                        rescaleIntercept, modality, pixels_);
    return 1;
}

// Without force, an image in use is left alone and the result is false. Force sets the use count
// to zero first, whoever still holds a use.
bool CImage::UnloadImage(bool force) {
    {
        std::lock_guard<std::recursive_mutex> hold(pixelLock_);
        if (force) useCount_ = 0;
        if (useCount_ != 0) return false;
        delete[] pixels_;
        pixels_ = nullptr;
        // The converted pixels are gone, so the text must describe what the next load will bring.
        if (ybrFullSource) photometric = "YBR_FULL";
        sourceMark = 0;
    }
    delete[] voiTable_;
    voiTable_ = nullptr;
    voiRamp_.reset();
    voiTableSize_ = 0;
    voiMadeFirst_ = 0, voiMadeLast_ = 0x10000;
    heldOf_ = nullptr;
    return true;
}

// Lowers the count but never below zero. A forced unload may already have set it to 0; a plain
// decrement would then give -1, and UnloadImage would refuse from then on. A failed exchange
// refreshes n before the next try.
void CImage::ReleaseUse() {
    int n = useCount_.load();
    while (n > 0 && !useCount_.compare_exchange_weak(n, n - 1)) {
    }
}

// Converts in place, one byte per sample, so the buffer must hold three samples for each pixel.
void CImage::ConvertYBRFullToRGB() {
    const long n = static_cast<long>(rows) * columns;
    if (n < 1 || !pixels_) return;
    const int ceiling = maxPixelValue < 255 ? maxPixelValue : 255;
    auto clamp = [ceiling](double v) {
        int i = static_cast<int>(v);
        return static_cast<unsigned char>(i < 0 ? 0 : i > ceiling ? ceiling : i);
    };
    // Three planes Y, Cb, Cr, or the three samples of each pixel side by side as the file has them.
    const bool planes = planarConfiguration != 0;
    unsigned char* Y = pixels_;
    unsigned char* Cb = pixels_ + (planes ? n : 1);
    unsigned char* Cr = pixels_ + (planes ? 2 * n : 2);
    // Side by side, i advances 0, 3, 6 and the three pointers start one byte apart; as planes, i
    // advances by 1 and they start n bytes apart.
    const long step = planes ? 1 : 3;
    for (long i = 0; i < n * step; i += step) {
        // All three samples are read before any is written, because the results overwrite them. Y
        // 100, Cb 128, Cr 200 gives R 200, G 48, B 100, with fractions cut off.
        double y = Y[i], b = Cb[i] - 128.0, r = Cr[i] - 128.0;
        double R = y + 1.402 * r, G = y - 0.3441 * b - 0.7141 * r, B = y + 1.772 * b;
        Y[i] = clamp(R);
        Cb[i] = clamp(G);
        Cr[i] = clamp(B);
    }
}

bool CImage::IsProjectionXRay() const {
    return sopClassUID == "1.2.840.10008.5.1.4.1.1.1.2" || sopClassUID == "1.2.840.10008.5.1.4.1.1.1" ||
           sopClassUID == "1.2.840.10008.5.1.4.1.1.1.1" || sopClassUID == "1.2.840.10008.5.1.4.1.1.12.1";
}

// Dividing by the normal's length keeps the distance right when the direction vectors are not
// exactly of unit length. The two directions must be non-zero and not parallel.
double CImage::DistanceToPlane(const CVector& p) const {
    CVector n = rowDirection.Cross(columnDirection);
    return std::fabs(DotProduct(p - imagePosition, n)) / VectorLength(n);
}

// Puts the largest 16-bit value through the rescale: slope 1 and intercept -1024 give 64511. A
// slope of 0 is treated as 1.
int CImage::GetMaxModalityValue() const {
    double s = rescaleSlope, c = rescaleIntercept;
    return static_cast<int>(std::fabs(s) == 0 ? c + 65535 : c + s * 65535);
}

// The sum is kept after the first count, and recompute forces a new one. Without pixels the 0 is
// not kept, so a call after loading still counts.
int CImage::GetPixelSum(bool recompute) {
    if (pixelSumValid && !recompute) return pixelSum;
    if (!pixels_) return 0;
    const long n = static_cast<long>(rows) * columns;
    std::uint32_t sum = 0;  // wraps as the 32-bit sum it is
    switch (bitsAllocated / 8) {
        case 1:
            // Bytes are taken as signed, so a stored 255 adds -1.
            for (long i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(static_cast<signed char>(pixels_[i]));
            break;
        case 2:
            for (long i = 0; i < n; ++i) {
                std::int16_t v;
                // Copied by memcpy because the buffer is an array of bytes and need not be read
                // through a 16-bit pointer.
                std::memcpy(&v, pixels_ + 2 * i, 2);
                sum += static_cast<std::uint32_t>(v);
            }
            break;
        default:
            break;
    }
    pixelSum = static_cast<int>(sum);
    pixelSumValid = 1;
    return pixelSum;
}

int CImage::GetWLPreset(int key) const {
    auto it = presetMap.find(key);
    return it == presetMap.end() ? -1 : it->second;
}

// The normal of a plane along the patient axes has only the components 0 and 1 or -1. Row (1,0,0)
// with column (0,1,0) gives (0,0,1), not oblique. The comparison is exact, so even a slight tilt
// counts as oblique.
bool IsObliquePlane(const CVector& row, const CVector& column) {
    CVector n = row.Cross(column);
    for (double c : {n.x, n.y, n.z}) {
        double a = std::fabs(c);
        if (a != 0.0 && a != 1.0) return true;
    }
    return false;
}

// The month is checked before it indexes the table. By the Gregorian rule 2000 has a 29 February
// and 1900 does not; year 0 is accepted.
bool IsValidDate(int year, int month, int day) {
    if (year < 0 || month < 1 || month > 12 || day < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = days[month - 1];
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) last = 29;
    return day <= last;
}

bool FindTagText(const TagTextMap& map, std::uint32_t tag, std::string& text) {
    auto it = map.find(tag);
    if (it == map.end()) return false;
    text = it->second;
    return true;
}

}  // namespace korvia::viewer
