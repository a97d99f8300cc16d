// The cardiothoracic-ratio layer between the ratio tool and the chest segmentation plug-in: the
// process-wide subsystem (the plug-in library, the tool's texts and limits), the suitability test
// of an image, the bound search entry, the result data with its ratio, and the errors.
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::blas {

// Start x, start y, end x, end y; the direction is end minus start.
struct line2d {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool operator==(const line2d&) const = default;
};

}  // namespace korvia::viewer::blas

namespace korvia::viewer::CTR {

class exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class subsystem_initialize_error : public exception {
public:
    subsystem_initialize_error() : exception("CTR subsytem initialized") {}
};
class dll_load_error : public exception {
public:
    dll_load_error() : exception("CTR DLL load failed") {}
};
class parameter_error : public exception {
public:
    parameter_error() : exception("CTR: call parameter error") {}
};
class resource_error : public exception {
public:
    resource_error() : exception("CTR: no resources") {}
};
class compute_error : public exception {
public:
    using exception::exception;
};

using Axis = std::array<double, 2>;
using Lines = std::vector<blas::line2d>;

// The plug-in's export: the image record's seven fields, then twelve line values (millimetres),
// the ratio and the detection level. 0 success, 1 no resources, 2 parameters refused.
using SearchEntry = std::int32_t (*)(std::int32_t nx, std::int32_t ny, std::int32_t pixelType,
                                     std::int32_t photoInterpretation, double pixelSpacing,
                                     const std::uint16_t* pixelData, std::int32_t reserved, double* lines,
                                     double* ratio, double* detectionLevel);

struct CTRImage {
    std::int32_t nx = 0, ny = 0;
    std::int32_t pixelType = 1;            // 1 signed, 0 unsigned 16-bit samples
    std::int32_t photoInterpretation = 0;  // 0 MONOCHROME1, 1 MONOCHROME2
    double pixelSpacing = 0.0;             // row spacing, millimetres
    const std::uint16_t* pixelData = nullptr;
    std::int32_t reserved = 0;
};

class IData {
public:
    virtual ~IData() = default;
    virtual std::unique_ptr<IData> Clone() const = 0;
    virtual bool IsValid() const { return valid; }
    virtual void SetAxes(Axis first, Axis second) = 0;
    // Appends three lines of four values each.
    virtual void Assign(const double* values) = 0;
    virtual void Validate() = 0;
    virtual double ComputeRatio() const = 0;
    virtual double ComputeDetectionLevel() const = 0;

    Lines lines;
    bool valid = false;
    bool stale = false;
    double ratio = 0.0;
    double detectionLevel = 0.0;
};

class CData : public IData {
public:
    static constexpr std::size_t kLineCount = 3;

    std::unique_ptr<IData> Clone() const override { return std::make_unique<CData>(*this); }
    bool IsValid() const override { return valid; }
    void SetAxes(Axis first, Axis second) override { firstAxis = first, secondAxis = second; }
    void Assign(const double* values) override;
    void Validate() override { valid = lines.size() == kLineCount; }
    double ComputeRatio() const override;
    double ComputeDetectionLevel() const override { return 0.0; }
    // Replaces the lines by the twelve values and keeps the two numbers: valid, not stale.
    void SetResult(const double* values, double newRatio, double newDetectionLevel);

    Axis firstAxis{1.0, 0.0};
    Axis secondAxis{0.0, 1.0};
};

// (e1 + e2) / e3 of the first three lines' extents along `axis`; compute_error for a degenerate line.
double compute_ratio(const Axis& axis, const Lines& lines);

class IOperation {
public:
    class function_load_error : public std::runtime_error {
    public:
        function_load_error() : std::runtime_error("CTR: could not get CTRSearch function from DLL") {}
    };
    virtual ~IOperation() = default;
    // The new result, owned by the caller; parameter_error or resource_error on the plug-in's refusal.
    virtual std::unique_ptr<IData> Execute(const CTRImage& image) = 0;

protected:
    SearchEntry entry = nullptr;
};

class COperation : public IOperation {
public:
    // Binds CTRSearch of the loaded library; function_load_error when there is none.
    COperation();
    std::unique_ptr<IData> Execute(const CTRImage& image) override;
};

// The subsystem. The library is only taken from the installation's plug-in folder, as a regular
// file of that folder that only its owner (this user or the system) can change.
void Initialize();
void Shutdown();
bool IsInitialized();
void* GetModule();
// <install>/lib/Plugins/ChestGauge.so unless a test names another file.
std::filesystem::path LibraryPath();
void SetLibraryPath(const std::filesystem::path& path);

double GetDetectionThreshold();
double GetRatioUpperBound();
double GetRatioLowerBound();
std::string GetRatioFormat();
std::string GetRatioErrorText();
std::string GetDefaultLinesText();
std::string GetComputeFailedText();
std::string GetDetectionExceededText();
std::string GetInvalidImageText();
std::string GetRequiredTagsText();
// Reads the texts and the threshold again (the subsystem does so at each start).
void LoadTexts();

// Four lines of two points, fractions of width and height; separators are taken whatever they are,
// and what cannot be read stays 0.
std::array<blas::line2d, 4> ReadDefaultLines(const std::string& text);

bool IsImageSuitable(const CImage& image);

// Text ids of the ratio's messages.
inline constexpr unsigned kTextComputeFailed = 587, kTextDefaultLines = 588, kTextThreshold = 589,
                          kTextRatioFormat = 590, kTextDetectionExceeded = 591, kTextInvalidImage = 595,
                          kTextRatioError = 603, kTextRequiredTags = 604;

}  // namespace korvia::viewer::CTR
