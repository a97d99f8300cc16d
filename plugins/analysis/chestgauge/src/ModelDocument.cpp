/*
 * Builds the XML text of a model from a ModelDocument in one pass, section by section, in a fixed
 * order. The counts are taken from the lists themselves, apart from the sample count, which the
 * document may override. The variation matrices are written empty, so such a model can change in
 * pose but not in shape or texture.
 */
#include "ModelDocument.h"

#include <cstdio>

namespace korvia::chestgauge {
namespace {

// Comma-separated without a trailing comma, ten significant digits each; an empty list gives empty
// text.
std::string Numbers(const std::vector<double>& v) {
    std::string out;
    char text[64];
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::snprintf(text, sizeof text, "%.9e", v[i]);
        out += text;
        if (i + 1 < v.size()) out += ',';
    }
    return out;
}

}  // namespace

std::string WriteModel(const ModelDocument& m) {
    const std::size_t s = m.samples.size(), n = m.x.size();
    // The override reaches only the SampleTable entry. The other sections use the real count, so a
    // document with contradictory counts can be made.
    const int declared = m.declaredSamples >= 0 ? m.declaredSamples : static_cast<int>(s);
    std::string d = "<?xml version=\"1.0\"?>\n<Model Id=\"" + m.id + "\" Version=\"1\" FileVersion=\"" +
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
        // The extra attributes are inserted as they stand, need their own leading space, and are
        // left out for an open contour.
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
    // Two rows per point, one for each coordinate, although there are no columns.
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
        // Seventeen significant digits bring the weights back exactly when read. The buffer holds
        // the longest case: 41 fixed characters, three numbers of up to 24 and an index of up to
        // 11 make 124.
        std::snprintf(text, sizeof text, "<Sample triangleId=\"%d\" w1=\"%.17g\" w2=\"%.17g\" w3=\"%.17g\"/>",
                      w.triangle, w.w1, w.w2, w.w3);
        d += text;
    }
    d += "</WarpSampleTable></Warp>\n</Model>\n";
    return d;
}

}  // namespace korvia::chestgauge
