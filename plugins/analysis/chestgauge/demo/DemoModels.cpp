/*
 * Builds appearance models from a synthetic radiograph and returns them as document texts. The
 * phantom is rendered and prepared once; Build then turns a Geometry from millimetres into pixels
 * of the decimated image, cuts its lattice into triangles with sample positions and reads the mean
 * texture there. LearnPose disturbs the pose to learn how the residual answers. The order matters:
 * lattice before outlines, texture before pose. Build and LearnPose both pass the unfinished
 * document through WriteModel and ParseModel, so they work on a model loaded from text.
 */
#include "DemoModels.h"

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "ChestPhantom.h"
#include "ChestSearch.h"
#include "ModelDocument.h"
#include "ModelFit.h"

namespace korvia::chestgauge::demo {
namespace {

// The training radiograph: 400 mm square at 0.4 mm, the chest in its middle.
constexpr double kSpacing = 0.4, kSide = 400.0, kCentre = 200.0;
constexpr int kCellSamples = 5;

// Points in millimetres from the chest's centre: a lattice first (the warp's triangles), then
// whatever outlines the model carries.
struct Geometry {
    int nx = 0, ny = 0;
    std::vector<double> x, y;
    std::vector<Contour> contours;
    std::vector<NamedPoint> named;

    // Point (i, j) gets index j * columns + i counted from 0, and Build numbers its triangle
    // corners that way, so the lattice has to go into an empty Geometry. Both counts must be at
    // least 2, since the spacing divides by count - 1: 9 columns from -155 to 155 lie 38.75 apart.
    void Lattice(double x0, double x1, int columns, double y0, double y1, int rows) {
        nx = columns, ny = rows;
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < columns; ++i) {
                x.push_back(x0 + (x1 - x0) * i / (columns - 1));
                y.push_back(y0 + (y1 - y0) * j / (rows - 1));
            }
    }
    // An outline of `count` points on the ellipse, the first at angle 0; the point index of angle k.
    int Outline(const char* name, const Ellipse& e, int count) {
        const int first = static_cast<int>(x.size());
        for (int k = 0; k < count; ++k) {
            double px, py;
            e.At(2 * std::numbers::pi * k / count, px, py);
            x.push_back(px);
            y.push_back(py);
        }
        contours.push_back({name, first, first + count, false, false, true});
        return first;
    }
};

WorkImage TrainingImage() {
    const ChestPhantom phantom;
    const int side = static_cast<int>(kSide / kSpacing);
    const std::vector<std::uint16_t> pixels = phantom.Image(side, side, kSpacing, kCentre, kCentre);
    return *PrepareImage(side, side, false, false, kSpacing, pixels.data());
}

// -(J^T J + ridge)^-1 J^T of the residual's derivatives by relative scale, angle and shifts.
std::vector<double> LearnPose(const ModelDocument& doc, const WorkImage& image, double tx, double ty) {
    const std::string text = WriteModel(doc);
    AppearanceModel model;
    ParseModel(text.data(), text.size(), model);
    const std::size_t s = doc.samples.size();
    auto residualAt = [&](int axis, double delta) {
        // Each call starts from the same undisturbed pose, so the disturbances do not add up. The
        // scale is the shape's norm and not a factor, hence refNorm for the undisturbed size.
        FitState st = model.state;
        st.scale = model.refNorm;
        st.angle = 0;
        st.tx = tx;
        st.ty = ty;
        if (axis == 0) st.scale *= 1 + delta;
        if (axis == 1) st.angle += delta;
        if (axis == 2) st.tx += delta;
        if (axis == 3) st.ty += delta;
        model.Store(st);
        std::vector<double> r;
        StateError(model, image, &r);
        r.resize(s, 0.0);
        return r;
    };
    // Steps of 2 percent in scale, 0.02 in angle and one pixel of the decimated image; the central
    // difference divides by twice the step.
    const double h[4] = {0.02, 0.02, 1.0, 1.0};
    std::vector<std::vector<double>> J(4, std::vector<double>(s));
    for (int a = 0; a < 4; ++a) {
        const auto plus = residualAt(a, h[a]), minus = residualAt(a, -h[a]);
        for (std::size_t i = 0; i < s; ++i) J[a][i] = (plus[i] - minus[i]) / (2 * h[a]);
    }
    // The left half becomes J J^T (J holds one row per parameter), the right half is the identity.
    // Reducing the left half to the identity leaves the inverse on the right.
    double A[4][8] = {};
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b)
            for (std::size_t i = 0; i < s; ++i) A[a][b] += J[a][i] * J[b][i];
        A[a][4 + a] = 1;
    }
    // A border patch says little about the position along the border: keep that step small.
    double trace = 0;
    for (int a = 0; a < 4; ++a) trace += A[a][a];
    // The ridge is a thousandth of the mean diagonal: with 4, 2, 1 and 1 the trace is 8 and each
    // entry grows by 0.002. The trace is summed beforehand so that all four get the same amount.
    for (int a = 0; a < 4; ++a) A[a][a] += 1e-3 * trace / 4;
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
    std::vector<double> pose(4 * s, 0.0);
    for (int a = 0; a < 4; ++a)
        for (std::size_t i = 0; i < s; ++i) {
            double v = 0;
            for (int b = 0; b < 4; ++b) v += A[a][4 + b] * J[b][i];
            // One row of s values per parameter, in the order scale, angle, x, y. The minus makes
            // a row's product with a residual a step that reduces it.
            pose[a * s + i] = -v;
        }
    return pose;
}

// The model of the geometry at 1/`level` of the working resolution, its texture sampled from the
// training image and its pose prediction learnt there.
std::string Build(const Geometry& g, int level, const WorkImage& work, const char* id) {
    const WorkImage image = Decimate(work, level);
    const double k = 1.0 / (kMillimetresPerWorkPixel * level);
    ModelDocument doc;
    doc.id = id;
    doc.contours = g.contours;
    doc.named = g.named;
    const std::size_t n = g.x.size();
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mx += (kCentre + g.x[i]) * k;
        my += (kCentre + g.y[i]) * k;
    }
    // Points are stored around their mean, and the mean becomes the position in the image.
    // ParseModel takes refNorm before it centres, so points left off centre would come back
    // enlarged.
    mx /= double(n), my /= double(n);
    for (std::size_t i = 0; i < n; ++i) {
        doc.x.push_back((kCentre + g.x[i]) * k - mx);
        doc.y.push_back((kCentre + g.y[i]) * k - my);
    }
    for (int j = 0; j + 1 < g.ny; ++j)
        for (int i = 0; i + 1 < g.nx; ++i) {
            const int a = j * g.nx + i, b = a + 1, c = a + g.nx + 1, d = a + g.nx;
            const int upper = static_cast<int>(doc.triangles.size());
            doc.triangles.push_back({a, b, c});
            doc.triangles.push_back({a, c, d});
            for (int q = 0; q < kCellSamples; ++q)
                for (int p = 0; p < kCellSamples; ++p) {
                    // u and v place the sample in the cell, and the corner weights, which add up
                    // to 1, give that place back. For p = 3 and q = 1, u is 0.7 and v is 0.3:
                    // triangle abc with weights 0.3, 0.4 and 0.3. Samples on the diagonal go to
                    // abc alone.
                    const double u = (p + 0.5) / kCellSamples, v = (q + 0.5) / kCellSamples;
                    if (u >= v) doc.samples.push_back({upper, 1 - u, u - v, v});
                    else doc.samples.push_back({upper + 1, 1 - v, u, v - u});
                }
        }
    const std::size_t s = doc.samples.size();
    doc.weights.assign(s, 1.0);
    // Placeholders of full length: a texture shorter than the sample table would leave the interim
    // model not Usable.
    doc.meanTexture.assign(s, 0.0);
    doc.pose.assign(4 * s, 0.0);
    {
        const std::string text = WriteModel(doc);
        AppearanceModel model;
        ParseModel(text.data(), text.size(), model);
        FitState st = model.state;
        st.tx = mx, st.ty = my;
        model.Store(st);
        doc.meanTexture = SampleTexture(model, image);
        doc.meanTexture.resize(s, 0.0);
    }
    doc.pose = LearnPose(doc, image, mx, my);
    return WriteModel(doc);
}

}  // namespace

std::map<int, std::string> MakeDemoModels() {
    const ChestPhantom p;
    const WorkImage work = TrainingImage();
    std::map<int, std::string> models;

    Geometry chest;
    chest.Lattice(-155, 155, 9, -135, 120, 9);
    chest.Outline("Heart", p.heart, 24);
    chest.Outline("Right Lung", p.rightLung, 16);
    chest.Outline("Left Lung", p.leftLung, 16);
    const std::pair<int, int> levels[] = {{104, 1}, {103, 2}, {102, 4}, {101, 8}};
    for (auto [id, level] : levels) models[id] = Build(chest, level, work, "chest");

    // A lung with the point where its outer border is widest (angle pi on the image's left lung).
    auto lung = [&](const Ellipse& e, const char* name, int outer) {
        Geometry g;
        g.Lattice(e.cx - 80, e.cx + 80, 7, e.cy - 130, e.cy + 130, 9);
        const int first = g.Outline(name, e, 16);
        // The 7 by 9 lattice takes indices 0 to 62, so outer 8 names point 71 at angle pi, the
        // leftmost, and outer 0 names point 63, the rightmost. LungLeft and LungRight go by the
        // side of the image, unlike the contour names.
        g.named.push_back({outer == 0 ? "LungRight" : "LungLeft", first + outer});
        return g;
    };
    models[106] = Build(lung(p.rightLung, "Right Lung", 8), 1, work, "lung");
    models[105] = Build(lung(p.leftLung, "Left Lung", 0), 1, work, "lung");

    // The outer border alone, its point in the middle.
    auto border = [&](double x, double y, const char* name) {
        Geometry g;
        g.Lattice(x - 24, x + 24, 5, y - 36, y + 36, 5);
        // Index 12 is row 2, column 2 of the 5 by 5 lattice (2 * 5 + 2), which is (x, y) itself.
        g.named.push_back({name, 12});
        return g;
    };
    models[119] = Build(border(p.rightLung.cx - p.rightLung.rx, p.rightLung.cy, "LungLeft"), 1, work, "border");
    models[120] = Build(border(p.leftLung.cx + p.leftLung.rx, p.leftLung.cy, "LungRight"), 1, work, "border");
    return models;
}

}  // namespace korvia::chestgauge::demo
