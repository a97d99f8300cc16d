// The chest search engine: settings and log, the eight models, the image preparation and the driver
// behind CTRSearch. One engine per process; not thread-safe (calls must not overlap).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppearanceModel.h"
#include "ChestLines.h"
#include "ModelFit.h"

namespace korvia::chestgauge {

struct ChestSettings {
    int debugLevel = 0;
    std::string logFile = "ChestGaugeLog.txt";
    std::string dumpDir;  // empty: no diagnostic images
    bool debugOut = false;
};

// HKLM "Software\Halvren\ChestGauge"; only string values count.
ChestSettings ReadChestSettings();

class ChestLog {
public:
    explicit ChestLog(ChestSettings settings) : settings_(std::move(settings)) {}
    static bool Passes(int category, int level);
    void Write(int category, const char* format, ...) __attribute__((format(printf, 3, 4)));
    const ChestSettings& Settings() const { return settings_; }

private:
    ChestSettings settings_;
};

// Resampled to 1.6 mm per pixel, dark low. Inputs narrower or lower than 2 pixels give nothing.
std::optional<WorkImage> PrepareImage(int nx, int ny, bool isSigned, bool monochrome1, double pixelSpacing,
                                      const std::uint16_t* pixels);

inline constexpr std::array<int, 8> kModelIds = {101, 102, 103, 104, 105, 106, 119, 120};

// The document of a model id, or nothing when it cannot be had.
using ModelSource = std::function<std::optional<std::string>(int id)>;
// <share>/ChestGauge/<id>.xml
ModelSource InstalledModels();

class ChestSearchEngine {
public:
    ChestSearchEngine(ChestSettings settings, const ModelSource& source);

    int32_t Search(int32_t nx, int32_t ny, int32_t pixelType, int32_t photoInterpretation, double pixelSpacing,
                   const std::uint16_t* pixelData, double* ctrLines, double* ratio, double* detectionLevel);

    AppearanceModel& Model(int id) { return models_[id]; }
    const LevelSettings& ChestLevel() const { return chest_; }
    const LevelSettings& LungLevel() const { return lung_; }
    double ExtentX() const { return extentX_; }
    double ExtentY() const { return extentY_; }
    ChestLog& Log() { return log_; }
    // The scale factors the last whole-chest search ran with.
    const std::vector<double>& LastChestScales() const { return lastChestScales_; }

private:
    bool SmallImageRule(const WorkImage& image);
    void RestoreScales();
    void Dump(const char* name, const WorkImage& image, const Shape* shape, const Point* marker, double value);

    ChestLog log_;
    std::map<int, AppearanceModel> models_;
    LevelSettings chest_;
    LevelSettings lung_;
    std::vector<double> defaultScales_{1.2, 1.0, 0.8};
    double extentX_ = 0;
    double extentY_ = 0;
    std::vector<double> lastChestScales_;
    int dumpCounter_ = 0;
};

ChestSearchEngine& TheEngine();

}  // namespace korvia::chestgauge
