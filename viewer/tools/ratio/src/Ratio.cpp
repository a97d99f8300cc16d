/*
 * Opens the chest plug-in's library, calls its search entry and turns the answer into three lines
 * with a ratio. Initialize reads the texts and loads the library; a COperation built after that
 * looks up the entry, and its Execute passes an image record through and hands back a new CData.
 * The process-wide state lives in the one object behind State(), and the text getters fill it on
 * first use, so they work without the plug-in. Shutdown unloads the library, so an entry bound
 * before it must not be called afterwards.
 */
#include "korvia/viewer/ratio/Ratio.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "korvia/platform/DataRoot.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::CTR {

namespace {

namespace fs = std::filesystem;

// started and textsLoaded are separate because texts may be asked for before, or without, a
// successful start.
struct Subsystem {
    bool started = false;
    void* library = nullptr;
    fs::path path;  // empty: the installation's
    double detectionThreshold = 2.1;
    std::string ratioFormat, ratioError, defaultLines, computeFailed, detectionExceeded, invalidImage, requiredTags;
    bool textsLoaded = false;
};

Subsystem& State() {
    static Subsystem s;
    return s;
}

// An empty answer from ViewerText counts as a missing text, so the English one stands in.
std::string TextOr(unsigned id, const char* english) {
    std::string text = ViewerText(id);
    return text.empty() ? std::string(english) : text;
}

void EnsureTexts() {
    if (!State().textsLoaded) LoadTexts();
}

// A descriptor of the library when it is a regular file of its folder, no link out of it, that
// only its owner (this user or the system) can change; -1 otherwise.
int OpenTrusted(const fs::path& path) {
    std::error_code ec, folderEc;
    // canonical resolves links and fails for a missing file. The folder is resolved as well, so
    // the installation may itself be reached through a link, while a library link that leads to
    // another folder fails the comparison.
    const fs::path real = fs::canonical(path, ec);
    const fs::path folder = fs::canonical(path.parent_path(), folderEc);
    if (ec || folderEc || real.parent_path() != folder) return -1;
    // The path is already resolved, so a link found here means the file was replaced in between,
    // and O_NOFOLLOW refuses it.
    const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st {};
    // The checks ask the open descriptor and not the path, so they describe the very file that
    // LoadTrusted goes on to load.
    const bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!trusted) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void* LoadTrusted(const fs::path& path) {
    const int fd = OpenTrusted(path);
    if (fd < 0) return nullptr;
    // Loading through the descriptor's entry in /proc keeps to the checked file even if the path
    // now names another. RTLD_NOW makes an unresolved symbol fail here instead of at the first
    // call. The descriptor can be closed afterwards because the mapping stays.
    void* module = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    return module;
}

// The length of the line's projection on u, whatever its direction: (100,50)-(40,70) along (1,0)
// gives 60.
double Extent(const blas::line2d& l, const Axis& u) {
    return std::fabs((l.x2 - l.x1) * u[0] + (l.y2 - l.y1) * u[1]);
}

}  // namespace

void CData::Assign(const double* values) {
    for (int i = 0; i < 3; ++i)
        lines.push_back({values[4 * i], values[4 * i + 1], values[4 * i + 2], values[4 * i + 3]});
}

// Only the first axis enters the ratio.
double CData::ComputeRatio() const { return compute_ratio(firstAxis, lines); }

void CData::SetResult(const double* values, double newRatio, double newDetectionLevel) {
    // Assign appends, so without this a second result would leave six lines and Validate would
    // refuse them.
    lines.clear();
    Assign(values);
    ratio = newRatio;
    detectionLevel = newDetectionLevel;
    valid = true;
    stale = false;
}

double compute_ratio(const Axis& axis, const Lines& lines) {
    constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
    // A missing line counts as a degenerate one.
    const double e1 = lines.size() > 0 ? Extent(lines[0], axis) : 0.0;
    const double e2 = lines.size() > 1 ? Extent(lines[1], axis) : 0.0;
    const double e3 = lines.size() > 2 ? Extent(lines[2], axis) : 0.0;
    // Written as a negated comparison so that a NaN extent is refused along with zero.
    if (!(e1 > kEpsilon)) throw compute_error("CTR: compute_ratio - improper line 1");
    if (!(e2 > kEpsilon)) throw compute_error("CTR: compute_ratio - improper line 2");
    if (!(e3 > kEpsilon)) throw compute_error("CTR: compute_ratio - line 3: divide-by-zero");
    // Extents of 60, 90 and 300 give 150 / 300 = 0.5. The unit cancels out, so millimetres and
    // square pixels give the same ratio.
    return (e1 + e2) / e3;
}

COperation::COperation() {
    void* module = State().library;
    // The library must be loaded by now; a null module ends in the same error as a missing export.
    entry = module ? reinterpret_cast<SearchEntry>(::dlsym(module, "CTRSearch")) : nullptr;
    if (!entry) throw function_load_error();
}

std::unique_ptr<IData> COperation::Execute(const CTRImage& image) {
    double values[12] = {};
    double ratio = 0.0, detectionLevel = 0.0;
    const std::int32_t status = entry(image.nx, image.ny, image.pixelType, image.photoInterpretation,
                                      image.pixelSpacing, image.pixelData, image.reserved, values, &ratio,
                                      &detectionLevel);
    if (status == 2) throw parameter_error();
    if (status == 1) throw resource_error();
    // Any other answer is not a result either.
    if (status != 0) throw parameter_error();
    auto data = std::make_unique<CData>();
    data->SetResult(values, ratio, detectionLevel);
    return data;
}

void Initialize() {
    Subsystem& s = State();
    if (s.started) throw subsystem_initialize_error();
    // The texts come before the library, so that the messages are there even when loading throws.
    LoadTexts();
    if (!s.library) s.library = LoadTrusted(LibraryPath());
    if (!s.library) throw dll_load_error();
    // Set last: after a failed load the subsystem counts as not started and Initialize can be
    // called again.
    s.started = true;
}

void Shutdown() {
    Subsystem& s = State();
    if (s.library) ::dlclose(s.library);
    s.library = nullptr;
    s.started = false;
}

bool IsInitialized() { return State().started; }
void* GetModule() { return State().library; }

fs::path LibraryPath() {
    const Subsystem& s = State();
    return s.path.empty() ? platform::InstallDir() / "lib" / "Plugins" / "ChestGauge.so" : s.path;
}

void SetLibraryPath(const fs::path& path) { State().path = path; }

void LoadTexts() {
    Subsystem& s = State();
    const std::string threshold = TextOr(kTextThreshold, "2.1");
    char* end = nullptr;
    // strtod leaves end at the start when it finds no number, and the threshold then keeps its
    // earlier value. Trailing characters are ignored: "2.5 x" gives 2.5.
    const double value = std::strtod(threshold.c_str(), &end);
    if (end != threshold.c_str()) s.detectionThreshold = value;
    s.ratioFormat = TextOr(kTextRatioFormat, "Cardiothoracic Ratio = %4.2lf");
    s.ratioError = TextOr(kTextRatioError, "Cardiothoracic Ratio = #Error");
    s.defaultLines = TextOr(kTextDefaultLines, "{(0.40,0.50),(0.50,0.50),(0.50,0.55),(0.75,0.55), "
                                                "(0.40,0.50),(0.75,0.55),(0.10,0.70),(0.90,0.70)}");
    s.computeFailed = TextOr(kTextComputeFailed,
                             "An error occured while computing the Cardiothoracic Ratio.\nThe lines have been set to "
                             "default positions.\nPlease position the lines manually.");
    s.detectionExceeded = TextOr(kTextDetectionExceeded,
                                 "The detection level has exceeded the threshold.\nThe estimate of the ratio may be "
                                 "inaccurate.\nPlease position the lines manually.");
    s.invalidImage = TextOr(kTextInvalidImage,
                            "The Cardiothoracic Ratio function cannot be performed on the selected image because its "
                            "attributes are invalid.  Please see the details for more information.");
    s.requiredTags = TextOr(kTextRequiredTags,
                            "The following DICOM tags must be present, correct and valid:\n  - Modality (CR or DX "
                            "only)\n  - Pixel Spacing or Imager Pixel Spacing (present and non-zero)\n  - Photometric "
                            "Interpretation (MONOCHROME1 or MONOCHROME2)\n  - Bits Allocated (16)");
    s.textsLoaded = true;
}

double GetDetectionThreshold() {
    EnsureTexts();
    return State().detectionThreshold;
}
double GetRatioUpperBound() { return 0.95; }
double GetRatioLowerBound() { return 0.05; }
std::string GetRatioFormat() { return EnsureTexts(), State().ratioFormat; }
std::string GetRatioErrorText() { return EnsureTexts(), State().ratioError; }
std::string GetDefaultLinesText() { return EnsureTexts(), State().defaultLines; }
std::string GetComputeFailedText() { return EnsureTexts(), State().computeFailed; }
std::string GetDetectionExceededText() { return EnsureTexts(), State().detectionExceeded; }
std::string GetInvalidImageText() { return EnsureTexts(), State().invalidImage; }
std::string GetRequiredTagsText() { return EnsureTexts(), State().requiredTags; }

std::array<blas::line2d, 4> ReadDefaultLines(const std::string& text) {
    std::array<blas::line2d, 4> lines{};
    if (text.empty()) return lines;
    // Each separator read skips blanks and takes one character. For "{(0.40,0.50),(0.50,0.50),"
    // the brace goes first, then each point takes its bracket, two numbers, the comma between them
    // and the closing bracket, and the loop takes the comma after it.
    std::istringstream in(text);
    char separator = 0;
    auto point = [&](double& x, double& y) {
        double px = 0, py = 0;
        if (!(in >> separator >> px >> separator >> py >> separator)) return false;
        x = px, y = py;
        return true;
    };
    in >> separator;
    for (blas::line2d& l : lines) {
        // A failed read ends the loop but keeps the points already stored, so a line may have its
        // start set and its end still at 0.
        if (!point(l.x1, l.y1) || !(in >> separator) || !point(l.x2, l.y2) || !(in >> separator)) break;
    }
    return lines;
}

bool IsImageSuitable(const CImage& image) {
    // Only the row spacing is tested; ScaleToPixels falls back on it when the column spacing is
    // missing.
    return (image.modality == "CR" || image.modality == "DX") && image.rowSpacing > 1e-06 &&
           (image.photometric == "MONOCHROME1" || image.photometric == "MONOCHROME2") && image.bitsAllocated == 16;
}

}  // namespace korvia::viewer::CTR
