// A tiny appearance model of a bright blob in a square, written in the model document format, and
// images that show the blob. The pose prediction is learnt here from the model's own residuals.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "AppearanceModel.h"
#include "ModelDocument.h"
#include "ModelFit.h"

namespace korvia::chestgauge::test {

inline constexpr double kHalfSide = 12.0;  // the square's half side, in model pixels
inline constexpr double kSigma = 7.0;      // the blob's width
inline constexpr int kGrid = 9;            // texture samples per side

struct ModelSpec : ModelDocument {
    ModelSpec() {
        x = {-kHalfSide, kHalfSide, kHalfSide, -kHalfSide};
        y = {-kHalfSide, -kHalfSide, kHalfSide, kHalfSide};
        contours = {{"Heart", 0, 4, false, false, true},
                    {"Right Lung", 0, 2, false, true, true},
                    {"Left Lung", 2, 4, true, false, false}};
        named = {{"LungLeft", 1}, {"LungRight", 3}};
        triangles = {{0, 1, 2}, {0, 2, 3}};
    }
};

inline double Blob(double dx, double dy, double sigma = kSigma) {
    return std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
}

inline ModelSpec BlobSpec() {
    ModelSpec m;
    for (int j = 0; j < kGrid; ++j) {
        for (int i = 0; i < kGrid; ++i) {
            const double u = (i + 0.5) / kGrid, v = (j + 0.5) / kGrid;
            if (u >= v) {
                m.samples.push_back({0, 1 - u, u - v, v});
            } else {
                m.samples.push_back({1, 1 - v, u, v - u});
            }
            const double px = -kHalfSide + 2 * kHalfSide * u, py = -kHalfSide + 2 * kHalfSide * v;
            m.meanTexture.push_back(Blob(px, py));
            m.weights.push_back(1.0);
        }
    }
    m.pose.assign(4 * m.samples.size(), 0.0);
    return m;
}

inline std::string ToXml(const ModelSpec& m) { return WriteModel(m); }

inline AppearanceModel Parse(const std::string& document, bool* accepted = nullptr) {
    AppearanceModel model;
    const bool ok = ParseModel(document.data(), document.size(), model);
    if (accepted) *accepted = ok;
    return model;
}

// A dark image with blobs of the model's size (times `scale`) at the given centres.
inline WorkImage BlobImage(int width, int height, const std::vector<std::pair<double, double>>& centres,
                           double scale = 1.0) {
    WorkImage image;
    image.width = width;
    image.height = height;
    image.samples.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double v = 400;
            for (const auto& [cx, cy] : centres) v += 3000 * Blob(x - cx, y - cy, kSigma * scale);
            image.samples[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint16_t>(v);
        }
    }
    return image;
}

// Solves (J^T J) p = J^T r for the 4 pose values: the prediction is -(J^T J)^-1 J^T.
inline std::vector<double> LearnPosePrediction(const ModelSpec& spec) {
    AppearanceModel model = Parse(ToXml(spec));
    const WorkImage image = BlobImage(80, 80, {{40, 40}});
    const std::size_t s = spec.samples.size();
    auto residualAt = [&](int axis, double delta) {
        FitState st = model.state;
        st.scale = model.refNorm;
        st.angle = 0;
        st.tx = 40;
        st.ty = 40;
        if (axis == 0) st.scale *= 1 + delta;
        if (axis == 1) st.angle += delta;
        if (axis == 2) st.tx += delta;
        if (axis == 3) st.ty += delta;
        model.Store(st);
        std::vector<double> r;
        StateError(model, image, &r);
        return r;
    };
    const double h[4] = {0.02, 0.02, 0.5, 0.5};
    std::vector<std::vector<double>> J(4, std::vector<double>(s));
    for (int a = 0; a < 4; ++a) {
        const auto plus = residualAt(a, h[a]), minus = residualAt(a, -h[a]);
        for (std::size_t i = 0; i < s; ++i) J[a][i] = (plus[i] - minus[i]) / (2 * h[a]);
    }
    double A[4][8] = {};
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b)
            for (std::size_t i = 0; i < s; ++i) A[a][b] += J[a][i] * J[b][i];
        A[a][4 + a] = 1;
    }
    for (int c = 0; c < 4; ++c) {  // Gauss-Jordan inverse
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[pivot][c])) pivot = r;
        for (int k = 0; k < 8; ++k) std::swap(A[c][k], A[pivot][k]);
        const double d = A[c][c];
        for (int k = 0; k < 8; ++k) A[c][k] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = A[r][c];
            for (int k = 0; k < 8; ++k) A[r][k] -= f * A[c][k];
        }
    }
    // The fit multiplies the shift rows by scale / refNorm, which is 1 at the trained scale.
    std::vector<double> pose(4 * s, 0.0);
    for (int a = 0; a < 4; ++a)
        for (std::size_t i = 0; i < s; ++i) {
            double v = 0;
            for (int b = 0; b < 4; ++b) v += A[a][4 + b] * J[b][i];
            pose[a * s + i] = -v;
        }
    return pose;
}

inline ModelSpec TrainedBlobSpec() {
    ModelSpec spec = BlobSpec();
    spec.pose = LearnPosePrediction(spec);
    return spec;
}

}  // namespace korvia::chestgauge::test
