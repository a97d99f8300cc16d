// Placing an appearance model on an image: the fit, the grid (level) search, the final refinement,
// the pyramid search and the window search. Not thread-safe: the model's state changes throughout.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "AppearanceModel.h"

namespace korvia::chestgauge {

inline constexpr double kNoFit = std::numeric_limits<double>::max();

struct WorkImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> samples;

    std::uint16_t At(int x, int y) const { return samples[static_cast<std::size_t>(y) * width + x]; }
};

// Every `factor`-th pixel in both axes.
WorkImage Decimate(const WorkImage& image, int factor);

struct LevelSettings {
    int kept = 1;
    std::vector<double> scaleFactors{1.2, 1.0, 0.8};
    std::vector<double> angles{0.0};
    float stepX = 4.0f;
    float stepY = 4.0f;
};

struct SearchWindow {
    int x = 0, y = 0, width = 0, height = 0;
};

// The shape instance of the model's current state (rebuilding the cached part when needed).
Shape ShapeInstance(AppearanceModel& model);
bool Inside(const Shape& shape, int width, int height);

// Normalises in place: zero mean, unit norm when the norm is above 1e-6.
void Normalise(std::vector<double>& v);

// The texture under the current state's shape, empty when the shape is not inside the image.
std::vector<double> SampleTexture(AppearanceModel& model, const WorkImage& image);

// Error of the current state; the residual is empty when nothing could be sampled.
double StateError(AppearanceModel& model, const WorkImage& image, std::vector<double>* residual);

// Refined fit (step factors 1, 0.5, 0.25) of at most `iterations` prediction steps.
double Fit(AppearanceModel& model, const WorkImage& image, int iterations);

using Candidates = std::vector<FitState>;

void GridSearch(AppearanceModel& model, const WorkImage& image, const LevelSettings& settings,
                const SearchWindow& window, Candidates& list);

struct SearchResult {
    double error = kNoFit;
    std::optional<Shape> shape;  // none when no candidate was found
};

SearchResult FinalRefinement(AppearanceModel& model, const WorkImage& image, const LevelSettings& settings,
                             const Candidates& list);

SearchWindow LimitWindow(SearchWindow w, int width, int height);

struct PyramidLevel {
    double scale;
    AppearanceModel* model;
};

// `levels` in ascending order of scale; the last is the coarsest.
SearchResult PyramidSearch(const std::vector<PyramidLevel>& levels, const WorkImage& image,
                           const LevelSettings& settings);

// A full level search in a window of side `side` whose corner is (cx - offset, cy - offset).
SearchResult WindowSearch(AppearanceModel& model, const WorkImage& image, const LevelSettings& settings, double cx,
                          double cy, int side, double offset);

}  // namespace korvia::chestgauge
