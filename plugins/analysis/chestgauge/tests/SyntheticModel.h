// A tiny appearance model of a bright blob in a square, written in the model document format, and
// images that show the blob. The pose prediction is learnt here from the model's own residuals.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "AppearanceModel.h"
#include "ModelFit.h"

namespace korvia::chestgauge::test {

inline constexpr double kHalfSide = 12.0;  // the square's half side, in model pixels
inline constexpr double kSigma = 7.0;      // the blob's width
inline constexpr int kGrid = 9;            // texture samples per side

struct ModelSpec {
    int fileVersion = 4;
    std::vector<double> x{-kHalfSide, kHalfSide, kHalfSide, -kHalfSide};
    std::vector<double> y{-kHalfSide, -kHalfSide, kHalfSide, kHalfSide};
    std::vector<Contour> contours{{"Heart", 0, 4, false, false, true},
                                  {"Right Lung", 0, 2, false, true, true},
                                  {"Left Lung", 2, 4, true, false, false}};
    std::vector<NamedPoint> named{{"LungLeft", 1}, {"LungRight", 3}};
    std::vector<Triangle> triangles{{0, 1, 2}, {0, 2, 3}};
    std::vector<WarpSample> samples;
    std::vector<double> meanTexture;
    std::vector<double> weights;
    std::vector<double> pose;  // 4 x S
    int declaredSamples = -1;  // to declare another count than the list holds
    std::string extraContourAttributes;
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

inline std::string Numbers(const std::vector<double>& v) {
    std::string out;
    char text[64];
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::snprintf(text, sizeof text, "%.9e", v[i]);
        out += text;
        if (i + 1 < v.size()) out += ',';
    }
    return out;
}

inline std::string ToXml(const ModelSpec& m) {
    const std::size_t s = m.samples.size(), n = m.x.size();
    const int declared = m.declaredSamples >= 0 ? m.declaredSamples : static_cast<int>(s);
    std::string d = "<?xml version=\"1.0\"?>\n<Model Id=\"synthetic\" Version=\"1\" FileVersion=\"" +
                    std::to_string(m.fileVersion) + "\">\n";
    d += "<SampleTable Entries=\"" + std::to_string(declared) + "\">" + Numbers(m.meanTexture) + "</SampleTable>\n";
    d += "<SampleVariances Entries=\"" + std::to_string(s) + "\">" + Numbers(m.weights) + "</SampleVariances>\n";
    d += "<MeanShape><Points Entries=\"" + std::to_string(n) + "\">";
    char text[128];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(text, sizeof text, "<Point x=\"%.6f\" y=\"%.6f\"/>", m.x[i], m.y[i]);
        d += text;
    }
    d += "</Points><Contours Entries=\"" + std::to_string(m.contours.size()) + "\">";
    for (const Contour& c : m.contours) {
        d += "<Contour Name=\"" + c.name + "\" Start=\"" + std::to_string(c.start) + "\" End=\"" +
             std::to_string(c.end) + "\" IsHollow=\"" + (c.isHollow ? "True" : "False") + "\" IsVisible=\"" +
             (c.isVisible ? "True" : "False") + "\"" + (c.isOpen ? " IsOpen=\"True\"" : m.extraContourAttributes) +
             "/>";
    }
    d += "</Contours><NamedPoints Entries=\"" + std::to_string(m.named.size()) + "\">";
    for (const NamedPoint& p : m.named) d += "<Point Name=\"" + p.name + "\" Index=\"" + std::to_string(p.index) + "\"/>";
    d += "</NamedPoints></MeanShape>\n";
    d += "<Variance Entries=\"0\"></Variance>\n";
    d += "<TextureMatrix Rows=\"" + std::to_string(s) + "\" Cols=\"0\"></TextureMatrix>\n";
    d += "<ShapeMatrix Rows=\"" + std::to_string(2 * n) + "\" Cols=\"0\"></ShapeMatrix>\n";
    d += "<ParamPrediction Rows=\"0\" Cols=\"" + std::to_string(s) + "\"></ParamPrediction>\n";
    d += "<PosePrediction Rows=\"4\" Cols=\"" + std::to_string(s) + "\">" + Numbers(m.pose) + "</PosePrediction>\n";
    d += "<Warp><WarpTriangleTable Length=\"" + std::to_string(m.triangles.size()) + "\">";
    for (const Triangle& t : m.triangles) {
        d += "<Triangle v1=\"" + std::to_string(t.v1) + "\" v2=\"" + std::to_string(t.v2) + "\" v3=\"" +
             std::to_string(t.v3) + "\"/>";
    }
    d += "</WarpTriangleTable><WarpSampleTable Length=\"" + std::to_string(s) + "\">";
    for (const WarpSample& w : m.samples) {
        std::snprintf(text, sizeof text, "<Sample triangleId=\"%d\" w1=\"%.17g\" w2=\"%.17g\" w3=\"%.17g\"/>",
                      w.triangle, w.w1, w.w2, w.w3);
        d += text;
    }
    d += "</WarpSampleTable></Warp>\n</Model>\n";
    return d;
}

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
