/*
 * Turns raw radiograph pixels into the chest lines and ratio, using settings from the registry and
 * models loaded when the engine is built. A search resamples the image, fits the whole chest over
 * a three-level pyramid and starts one lung fit at the centre of each fitted lung contour. Each
 * lung fit yields a named point, around which a further model is searched, and the better-placed
 * shapes go to LinesAndRatio. The fits leave their state in the engine's models, and a small image
 * changes the shared scale factors, which have to be restored before the next call.
 */
#include "ChestSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "ChestLines.h"
#include "DumpImage.h"
#include "korvia/chestgauge/CTRSearch.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"

namespace korvia::chestgauge {
namespace {

constexpr double kTargetSpacing = 1.6;
constexpr double kLungAcceptError = 100.0;

// Text without a leading number gives 0, so "2 verbose" counts as 2 and "on" as 0.
int LeadingDigits(const std::string& text) {
    return std::atoi(text.c_str());
}

}  // namespace

ChestSettings ReadChestSettings() {
    ChestSettings s;
    try {
        const auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, "Software\\Halvren\\ChestGauge");
        if (!key) return s;
        // Values are read as the 260-byte buffers they were: longer texts are cut.
        auto text = [&](const char* name) -> std::optional<std::string> {
            auto v = key->Get(name);
            if (!v || v->type != platform::ValueType::String) return std::nullopt;
            // The text ends at its first NUL, so a terminator or padding stored with the value
            // does not become part of a path.
            std::string t = v->data.substr(0, v->data.find('\0'));
            if (t.size() > 259) t.resize(259);
            return t;
        };
        if (auto v = text("Debug")) s.debugLevel = LeadingDigits(*v);
        // An empty text is accepted here and turns the log file off, because Write tests for an
        // empty name. A missing value keeps the default name.
        if (auto v = text("File")) s.logFile = *v;
        if (auto v = text("DumpDir"); v && !v->empty()) {
            // Dump joins directory and file name without a separator, so the slash has to be added
            // here. The test for empty text above also makes back() valid.
            s.dumpDir = *v;
            if (s.dumpDir.back() != '/') s.dumpDir += '/';
        }
        if (auto v = text("DebugOut")) s.debugOut = LeadingDigits(*v) > 0;
    } catch (const std::exception&) {
    }
    // After an exception, the values read before it are kept and the rest have their defaults.
    return s;
}

// The level needed depends on the category: 2 passes from level 1, 1 from level 2, 0 from level 3,
// and 3 only from 1024. At level 2, for instance, the search trace of category 1 is written but
// the messages of category 0 are not.
bool ChestLog::Passes(int category, int level) {
    switch (category) {
    case 0: return level >= 3;
    case 1: return level >= 2;
    case 2: return level >= 1;
    case 3: return level >= 1024;
    default: return level >= 4;
    }
}

void ChestLog::Write(int category, const char* format, ...) {
    // No category passes below level 1, so the default level 0 writes nothing, even with debugOut
    // set. Testing before formatting keeps disabled messages cheap.
    if (!Passes(category, settings_.debugLevel)) return;
    const bool toFile = settings_.debugLevel > 0 && !settings_.logFile.empty();
    if (!toFile && !settings_.debugOut) return;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // The text is formatted once and used for both outputs, since args cannot be walked twice
    // without a copy. Messages over 2047 characters are cut.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (toFile) {
        if (FILE* f = std::fopen(settings_.logFile.c_str(), "a+")) {
            std::fputs(buffer, f);
            std::fputc('\n', f);
            std::fclose(f);
        }
    }
    if (settings_.debugOut) {
        std::fputs(buffer, stderr);
        std::fputs("\n", stderr);
    }
}

std::optional<WorkImage> PrepareImage(int nx, int ny, bool isSigned, bool monochrome1, double pixelSpacing,
                                      const std::uint16_t* pixels) {
    // The negated comparison also rejects a NaN spacing, which a plain <= 0 would let through.
    if (nx < 2 || ny < 2 || !(pixelSpacing > 0)) return std::nullopt;
    // f is the number of source pixels per work pixel: a spacing of 0.2 gives 8, so 2000 columns
    // become 250. It is below 1 for spacings above 1.6, and the image is then enlarged.
    const double f = kTargetSpacing / pixelSpacing;
    const double w = std::trunc(nx / f), h = std::trunc(ny / f);
    // Checked while still double, because converting an oversized or infinite value to int would
    // be undefined.
    if (w < 2 || h < 2 || w > 65536 || h > 65536) return std::nullopt;
    auto p = [&](int x, int y) -> double {
        const std::uint16_t raw = pixels[static_cast<std::size_t>(y) * nx + x];
        return isSigned ? static_cast<double>(static_cast<std::int16_t>(raw)) : static_cast<double>(raw);
    };
    const std::size_t count = static_cast<std::size_t>(nx) * ny;
    // The smallest value becomes 0 in the output, which brings signed input into the unsigned
    // sample range.
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    for (std::size_t i = 0; i < count; ++i) {
        const double v = isSigned ? static_cast<double>(static_cast<std::int16_t>(pixels[i])) : pixels[i];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const double span = hi - lo;
    WorkImage out;
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.samples.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        double sy = y * f;
        // Interpolation reads row iy + 1, so a position on or past the last row moves up by one.
        // With ny = 10 and f = 0.5, output row 19 maps to 9.5 and is read at 8.5. Columns are
        // treated the same way below.
        if (std::trunc(sy) >= ny - 1) sy -= 1;
        const int iy = std::clamp(static_cast<int>(std::trunc(sy)), 0, ny - 2);
        const double fy = sy - iy;
        for (int x = 0; x < out.width; ++x) {
            double sx = x * f;
            if (std::trunc(sx) >= nx - 1) sx -= 1;
            const int ix = std::clamp(static_cast<int>(std::trunc(sx)), 0, nx - 2);
            const double fx = sx - ix;
            const double left = p(ix, iy) + (p(ix, iy + 1) - p(ix, iy)) * fy;
            const double right = p(ix + 1, iy) + (p(ix + 1, iy + 1) - p(ix + 1, iy)) * fy;
            double v = left + (right - left) * fx - lo;
            // Inverted against the image's own range, not the full 16 bits: with values from 10 to
            // 250 the span is 240, and an offset value of 100 becomes 140.
            if (monochrome1) v = span - v;
            out.samples[static_cast<std::size_t>(y) * out.width + x] =
                static_cast<std::uint16_t>(std::clamp(std::trunc(v), 0.0, 65535.0));
        }
    }
    return out;
}

ModelSource InstalledModels() {
    return [](int id) -> std::optional<std::string> {
        const auto path = platform::ShareDir() / "ChestGauge" / (std::to_string(id) + ".xml");
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
}

ChestSearchEngine::ChestSearchEngine(ChestSettings settings, const ModelSource& source) : log_(std::move(settings)) {
    chest_.stepX = chest_.stepY = 4.0f;
    lung_.stepX = lung_.stepY = 2.0f;
    for (int id : {101, 102, 103, 104, 106, 105, 120, 119}) {
        // The entry is created before the document is read, so a model that fails to load still
        // exists, empty, and Search can pass it to the fits, which test Usable().
        AppearanceModel& model = models_[id];
        const std::optional<std::string> document = source ? source(id) : std::nullopt;
        if (!document) {
            log_.Write(0, "Model %d cannot be read", id);
            continue;
        }
        if (!ParseModel(document->data(), document->size(), model)) {
            log_.Write(0, "Model %d is not a model document of version 4", id);
            // A failed parse may have filled part of the model, so it is replaced by an empty one.
            model = AppearanceModel{};
        }
    }
    // The extents come from the model of the finest pyramid level and are reduced to 80 percent.
    // Without points they stay 0, which disables SmallImageRule.
    const Shape& finest = models_[104].meanShape;
    if (finest.PointCount() > 0) {
        double minX = kNoFit, maxX = -kNoFit, minY = kNoFit, maxY = -kNoFit;
        for (std::size_t i = 0; i < finest.PointCount(); ++i) {
            minX = std::min(minX, finest.X(i));
            maxX = std::max(maxX, finest.X(i));
            minY = std::min(minY, finest.Y(i));
            maxY = std::max(maxY, finest.Y(i));
        }
        extentY_ = (maxY - minY + 1) * 0.8;
        extentX_ = (maxX - minX + 1) * 0.8;
    }
}

// Compares the room on the coarsest level with the chest model's size there. If the model only
// just fits, smaller scale factors are set and true is returned; the caller must then call
// RestoreScales after its last fit.
bool ChestSearchEngine::SmallImageRule(const WorkImage& image) {
    if (extentX_ <= 0 || extentY_ <= 0) return false;
    constexpr int kLevels = 3;
    const double P = std::pow(2.0, kLevels - 1);
    // Estimates the usable length on the coarsest level when starts lie on a grid of the given
    // step. m is the distance from the middle to the nearest grid position and is lost on both
    // sides. Size 210 with step 4 gives n = 52, q = 25, m = 1 and a room of 47.
    auto room = [&](int size, double step) {
        const double n = std::trunc(size / P);
        const double q = std::floor((n - 2) / 2);
        double r = std::fmod(q, step);
        if (r < 0) r += step;
        const double m = std::min(r, std::fabs(r - step));
        return n - 3 - 2 * m;
    };
    const double k = std::min(room(image.height, chest_.stepY) / (extentY_ / P),
                              room(image.width, chest_.stepX) / (extentX_ / P));
    // A room of 47 against an extent of 188 / 4 = 47 gives k = 1, so the chest is tried at 0.9
    // only. The lungs keep the three usual factors and gain 0.9 as a fourth.
    if (k > 0 && k <= 1.025) {
        chest_.scaleFactors = {0.9 * k};
        lung_.scaleFactors = {1.2, 1.0, 0.8, 0.9 * k};
        return true;
    }
    return false;
}

void ChestSearchEngine::RestoreScales() {
    chest_.scaleFactors = defaultScales_;
    lung_.scaleFactors = defaultScales_;
}

void ChestSearchEngine::Dump(const char* name, const WorkImage& image, const Shape* shape, const Point* marker,
                             double value) {
    // Counted even if the write fails, so file numbers can have gaps. The counter is also what
    // keeps the two pictures named SearchResult in one search apart.
    ++dumpCounter_;
    char file[64];
    std::snprintf(file, sizeof file, "%s_%d.png", name, dumpCounter_);
    const std::string path = log_.Settings().dumpDir + file;
    if (WriteDiagnosticPng(path, image, shape, marker, value)) log_.Write(2, "Image Dumped in %s", path.c_str());
}

int32_t ChestSearchEngine::Search(int32_t nx, int32_t ny, int32_t pixelType, int32_t photoInterpretation,
                                  double pixelSpacing, const std::uint16_t* pixelData, double* ctrLines,
                                  double* ratio, double* detectionLevel) {
    static const char* const kLineNames[3] = {"Heart Right-Midline", "Heart Midline-Left", "Thorax"};
    log_.Write(1, "#################################CTRSearch()#####################################");
    log_.Write(1, "---CTRImage------------");
    log_.Write(1, "nx = %d", nx);
    log_.Write(1, "ny = %d", ny);
    log_.Write(1, "photoInterpretation = %s", photoInterpretation == 0 ? "Monochrome1" : "Monochrome2");
    log_.Write(1, "pixelType = %s", pixelType == 0 ? "Unsigned16Bit" : "Signed16Bit");
    log_.Write(1, "pixelSpacing = %f", pixelSpacing);

    bool bad = false;
    // Records a failure without returning, so that one call logs all of its bad parameters. The
    // outputs are not touched until every check has passed.
    auto check = [&](bool failed, const char* message) {
        if (failed) {
            log_.Write(0, "%s", message);
            bad = true;
        }
    };
    check(ctrLines == nullptr, "ctrLines input parameter is NULL\n");
    check(ratio == nullptr, "ratio input parameter is NULL\n");
    check(detectionLevel == nullptr, "detectionLevel input parameter is NULL\n");
    check(nx <= 0, "Image width is <= 0\n");
    check(ny <= 0, "Image height is <= 0\n");
    check(!(pixelSpacing > 0), "Image pixelSpacing is <= 0\n");
    check(pixelData == nullptr, "Image pixelData is NULL\n");
    if (bad) return CTR_BAD_PARAMETER;

    const std::optional<WorkImage> image =
        PrepareImage(nx, ny, pixelType != 0, photoInterpretation == 0, pixelSpacing, pixelData);
    if (!image) {
        log_.Write(0, "Image is too small to search\n");
        return CTR_BAD_PARAMETER;
    }

    const bool changed = SmallImageRule(*image);
    // Copied before RestoreScales can overwrite the factors this search really used.
    lastChestScales_ = chest_.scaleFactors;
    // Finest level first: PyramidSearch starts at the last entry and works back to index 0.
    const std::vector<PyramidLevel> pyramid = {{1.0, &models_[104]}, {2.0, &models_[103]}, {4.0, &models_[102]}};
    const SearchResult chest = PyramidSearch(pyramid, *image, chest_);
    *detectionLevel = chest.error;

    std::optional<Shape> left, right;
    if (chest.shape) {
        const Point c1 = ContourCentre(*chest.shape, "Right Lung");
        log_.Write(0, "Left Centre %f %f\n", c1.x, c1.y);
        // The integer division 3 / 2 gives an offset of 1. A centre at 50 therefore starts the
        // window at 49, and with step 2 the positions 49 and 51 are tried on each axis.
        const SearchResult l1 = WindowSearch(models_[106], *image, lung_, c1.x, c1.y, 3, 3 / 2);
        const Point p1 = l1.shape ? NamedPointOf(*l1.shape, "LungLeft") : Point{-1, -1};
        const Point c2 = ContourCentre(*chest.shape, "Left Lung");
        const SearchResult r1 = WindowSearch(models_[105], *image, lung_, c2.x, c2.y, 3, 3 / 2);
        const Point p2 = r1.shape ? NamedPointOf(*r1.shape, "LungRight") : Point{-1, -1};
        // The second stage looks around the named point of the first: for a point at 50 the window
        // starts at 42 and, with step 2, has eight positions per axis up to 56.
        const SearchResult r2 = WindowSearch(models_[120], *image, lung_, p2.x, p2.y, 15, 15 * 0.5);
        const SearchResult l2 = WindowSearch(models_[119], *image, lung_, p1.x, p1.y, 15, 15 * 0.5);
        // Only after the last WindowSearch, because all four lung searches use the adjusted
        // factors.
        if (changed) RestoreScales();
        // A second-stage fit counts only with an error below 100; otherwise the first-stage shape
        // of the same lung is used.
        right = r2.error < kLungAcceptError ? r2.shape : r1.shape;
        left = l2.error < kLungAcceptError ? l2.shape : l1.shape;

        const LinesResult lines =
            LinesAndRatio(*chest.shape, left ? &*left : nullptr, right ? &*right : nullptr, ctrLines, ratio);
        if (!log_.Settings().dumpDir.empty()) {
            Dump("WholeModel", *image, &*chest.shape, nullptr, *ratio);
            Dump("LeftLung", *image, l1.shape ? &*l1.shape : nullptr, nullptr, -1);
            Dump("RightLung", *image, r1.shape ? &*r1.shape : nullptr, nullptr, -1);
            Dump("SearchResult", *image, l2.shape ? &*l2.shape : nullptr, &p1, -1);
            Dump("SearchResult", *image, r2.shape ? &*r2.shape : nullptr, &p2, -1);
        }
        if (lines != LinesResult::Measured) {
            log_.Write(0, "%s", lines == LinesResult::NoHeart ? "No heart outline was found\n"
                                                               : "No lung border point was found\n");
        }
        log_.Write(1, "---CTRLines------------");
        log_.Write(1, "ratio = %f", *ratio);
        log_.Write(1, "detection level = %lf", *detectionLevel);
        for (int i = 0; i < 3; ++i) {
            log_.Write(1, "%s:\tStart = ( %f, %f ) End = ( %f, %f )", kLineNames[i], ctrLines[4 * i],
                       ctrLines[4 * i + 1], ctrLines[4 * i + 2], ctrLines[4 * i + 3]);
        }
        return lines == LinesResult::Measured ? CTR_OK : CTR_NOT_FOUND;
    }

    // No whole-chest candidate: the model's left-over state says nothing about this image.
    if (changed) RestoreScales();
    // The outputs are cleared so that a caller does not read values from an earlier call. The
    // detection level has already been set from the failed search.
    std::fill(ctrLines, ctrLines + 12, 0.0);
    *ratio = 0.0;
    log_.Write(0, "No chest outline was found\n");
    return CTR_NOT_FOUND;
}

ChestSearchEngine& TheEngine() {
    // Built on the first call, and C++ makes that initialisation happen once even with concurrent
    // callers. If the constructor throws, the next call tries again.
    static ChestSearchEngine engine(ReadChestSettings(), InstalledModels());
    return engine;
}

}  // namespace korvia::chestgauge
