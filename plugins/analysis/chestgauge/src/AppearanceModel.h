// A trained appearance model: mean shape with named contours and points, mean texture with weights,
// shape and texture modes, the two prediction matrices of the fit and the warp table; and the fit
// state that the searches leave in it. Not thread-safe: models are shared by one search at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvia::chestgauge {

struct Contour {
    std::string name;
    int start = 0;
    int end = 0;  // one past the last point
    bool isHollow = false;
    bool isOpen = false;
    bool isVisible = false;
};

struct NamedPoint {
    std::string name;
    int index = 0;
};

struct Triangle {
    int v1 = 0, v2 = 0, v3 = 0;
};

struct WarpSample {
    int triangle = 0;
    double w1 = 0, w2 = 0, w3 = 0;
};

struct Matrix {
    int rows = 0;
    int cols = 0;
    std::vector<double> values;  // row-major

    bool Fits(int r, int c) const { return rows == r && cols == c && values.size() == std::size_t(r) * c; }
};

// Points as all x, then all y, with the contours and named points that go with them.
struct Shape {
    std::vector<double> xy;
    std::vector<Contour> contours;
    std::vector<NamedPoint> namedPoints;

    std::size_t PointCount() const { return xy.size() / 2; }
    double X(std::size_t i) const { return xy[i]; }
    double Y(std::size_t i) const { return xy[PointCount() + i]; }
};

struct FitState {
    double error = 0;
    double scale = 0;
    double angle = 0;
    std::vector<double> params;
    double tx = 0, ty = 0;
    double centreX = 0, centreY = 0;  // candidates only: the shape centre when placed on the grid
};

struct AppearanceModel {
    std::string id;
    Shape meanShape;
    std::vector<Triangle> triangles;
    std::vector<WarpSample> samples;
    std::vector<double> meanTexture;
    std::vector<double> sampleWeights;
    std::vector<double> modeVariances;
    Matrix textureModes;
    Matrix shapeModes;
    Matrix paramPrediction;
    Matrix posePrediction;
    double refNorm = 0;
    double instanceNorm = 0;
    FitState state;
    std::vector<double> cachedInstance;  // centred, before pose
    bool rebuild = true;

    // A model that can be fitted: a texture of as many samples as the warp table has, and weights.
    bool Usable() const;
    void Store(const FitState& s) {
        state = s;
        rebuild = true;
    }
};

// Parses one model document into `model` (which should be empty). False when the document was not
// accepted; a number list of the wrong length is left empty and the parse goes on.
bool ParseModel(const char* buffer, std::size_t size, AppearanceModel& model);

}  // namespace korvia::chestgauge
