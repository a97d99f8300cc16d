/*
 * Turns a model document held in memory into an AppearanceModel. Reader walks the XML forwards
 * once, and ParseModel asks for the sections in document order: textures, mean shape, modes,
 * prediction matrices, warp tables. A section that is looked for and not there uses up the rest of
 * the input, so those after it stay empty too. The shape is centred on the way, and the indices
 * are checked at the end before the fit state is set. Being accepted is weaker than being Usable,
 * which has to be asked separately.
 */
#include "AppearanceModel.h"

#include <libxml/parser.h>
#include <algorithm>
#include <libxml/xmlreader.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace korvia::chestgauge {
namespace {

// Node types as libxml2's text reader numbers them.
constexpr int kElementStart = 1;
constexpr int kAttribute = 2;
constexpr int kElementEnd = 15;

// The forward-only reader and the primitives the document format is read with.
class Reader {
public:
    Reader(const char* buffer, std::size_t size)
        : reader_(xmlReaderForMemory(buffer, static_cast<int>(size), "", nullptr, XML_PARSE_NONET)) {}
    ~Reader() {
        if (reader_) {
            xmlTextReaderClose(reader_);
            xmlFreeTextReader(reader_);
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool Ok() const { return reader_ != nullptr; }
    bool Read() { return xmlTextReaderRead(reader_) == 1; }

    bool Find(const char* name, int type = kElementStart) {
        while (Read()) {
            if (xmlTextReaderNodeType(reader_) == type && NameIs(name)) return true;
        }
        return false;
    }
    bool FindEnd(const char* name) { return Find(name, kElementEnd); }
    // Takes the next element whatever its name, so the loops in ParseModel depend on Entries or
    // Length matching the children that follow.
    bool NextElement() {
        while (Read()) {
            if (xmlTextReaderNodeType(reader_) == kElementStart) return true;
        }
        return false;
    }

    // A missing attribute gives an empty string, which Int and Double turn into 0 and Bool into
    // false. The reader stays on the attribute; the next Read goes on from its element.
    std::string Text(const char* attribute) {
        if (xmlTextReaderMoveToAttribute(reader_, reinterpret_cast<const xmlChar*>(attribute)) == 1 &&
            xmlTextReaderNodeType(reader_) == kAttribute) {
            const xmlChar* value = xmlTextReaderConstValue(reader_);
            return value ? reinterpret_cast<const char*>(value) : "";
        }
        return {};
    }
    int Int(const char* attribute) { return std::atoi(Text(attribute).c_str()); }
    double Double(const char* attribute) {
        const std::string t = Text(attribute);
        double v = 0;
        ParseNumber(t.c_str(), t.c_str() + t.size(), &v);
        return v;
    }
    bool Bool(const char* attribute) { return Text(attribute) == "True"; }

    // The element's text as numbers, each followed by one separator but the last.
    bool Numbers(std::size_t expected, std::vector<double>& out) {
        out.clear();
        out.reserve(expected);
        bool ok = false;
        if (Read()) {
            const xmlChar* raw = xmlTextReaderConstValue(reader_);
            if (raw) {
                const char* p = reinterpret_cast<const char*>(raw);
                const char* end = p + std::strlen(p);
                while (p < end) {
                    double v = 0;
                    const char* stop = ParseNumber(p, end, &v);
                    if (stop == p) break;  // not a number: the list is malformed
                    out.push_back(v);
                    p = stop;
                    if (p >= end) break;
                    // One character is skipped, whatever it is, and further blanks are left to
                    // ParseNumber. So 1, 2 gives two numbers, while 1,,2 stops after the first and
                    // fails the count.
                    ++p;  // the separator
                }
            }
            Read();
        }
        ok = out.size() == expected;
        if (!ok) out.clear();
        return ok;
    }

    // Reads from `begin`; returns where the number ends (begin when there is none).
    static const char* ParseNumber(const char* begin, const char* end, double* v) {
        const char* p = begin;
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
        // from_chars takes neither leading blanks nor a plus sign, so both are passed over first.
        // It ignores the locale, so the decimal sign is a dot on every machine.
        if (p < end && *p == '+') ++p;
        const auto result = std::from_chars(p, end, *v);
        // A number out of a double's range also counts as none.
        return result.ec == std::errc() ? result.ptr : begin;
    }

private:
    bool NameIs(const char* name) {
        const xmlChar* n = xmlTextReaderConstName(reader_);
        return n && std::strcmp(reinterpret_cast<const char*>(n), name) == 0;
    }

    xmlTextReaderPtr reader_;
};

double Norm(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

// On a wrong count the dimensions stay and only the values are emptied, so Matrix::Fits is what
// tells whether the matrix can be used. Negative dimensions become 0 by 0 before they are
// multiplied as unsigned sizes.
bool ReadMatrix(Reader& r, const char* name, Matrix& m) {
    if (!r.Find(name)) return false;
    m.rows = r.Int("Rows");
    m.cols = r.Int("Cols");
    if (m.rows < 0 || m.cols < 0) m.rows = m.cols = 0;
    return r.Numbers(std::size_t(m.rows) * std::size_t(m.cols), m.values);
}

// Indices that point outside the shape or the triangle table would be read out of bounds by the fit.
bool IndicesValid(const AppearanceModel& m) {
    // Contour ranges and named points are not looked at here; ContourPoints and HasNamedPoint
    // bound those when they read them. Empty tables pass.
    const int n = static_cast<int>(m.meanShape.PointCount());
    for (const Triangle& t : m.triangles) {
        if (t.v1 < 0 || t.v2 < 0 || t.v3 < 0 || t.v1 >= n || t.v2 >= n || t.v3 >= n) return false;
    }
    for (const WarpSample& s : m.samples) {
        if (s.triangle < 0 || s.triangle >= static_cast<int>(m.triangles.size())) return false;
    }
    return true;
}

}  // namespace

// ParseModel can accept a model that fails here, for instance when a texture list had the wrong
// length. A refNorm of 0 means no points or all of them at the origin, which leaves no size to
// scale by.
bool AppearanceModel::Usable() const {
    return !samples.empty() && meanTexture.size() == samples.size() && sampleWeights.size() == samples.size() &&
           refNorm > 0;
}

bool ParseModel(const char* buffer, std::size_t size, AppearanceModel& model) {
    bool accepted = false;
    {
        Reader r(buffer, size);
        if (r.Ok() && r.Find("Model")) {
            model.id = r.Text("Id");
            // Any other version leaves just the id filled in and returns false.
            if (r.Int("FileVersion") == 4) {
                if (r.Find("SampleTable")) r.Numbers(static_cast<std::size_t>(std::max(0, r.Int("Entries"))), model.meanTexture);
                if (r.Find("SampleVariances")) {
                    r.Numbers(static_cast<std::size_t>(std::max(0, r.Int("Entries"))), model.sampleWeights);
                }
                r.Find("MeanShape");
                if (r.Find("Points")) {
                    const int n = std::max(0, r.Int("Entries"));
                    // With n = 3 the second point's x goes to index 1 and its y to index 4. Both
                    // halves have their full length from the start, even when fewer children
                    // follow.
                    model.meanShape.xy.assign(2 * std::size_t(n), 0.0);
                    for (int i = 0; i < n && r.NextElement(); ++i) {
                        model.meanShape.xy[std::size_t(i)] = r.Double("x");
                        model.meanShape.xy[std::size_t(n + i)] = r.Double("y");
                    }
                }
                if (r.Find("Contours")) {
                    const int c = std::max(0, r.Int("Entries"));
                    for (int i = 0; i < c && r.NextElement(); ++i) {
                        Contour k;
                        k.name = r.Text("Name");
                        k.start = r.Int("Start");
                        k.end = r.Int("End");
                        k.isHollow = r.Bool("IsHollow");
                        k.isOpen = r.Bool("IsOpen");
                        k.isVisible = r.Bool("IsVisible");
                        model.meanShape.contours.push_back(std::move(k));
                    }
                }
                if (r.Find("NamedPoints")) {
                    const int k = std::max(0, r.Int("Entries"));
                    for (int i = 0; i < k && r.NextElement(); ++i) {
                        model.meanShape.namedPoints.push_back({r.Text("Name"), r.Int("Index")});
                    }
                }
                r.FindEnd("MeanShape");
                if (r.Find("Variance")) r.Numbers(static_cast<std::size_t>(std::max(0, r.Int("Entries"))), model.modeVariances);
                ReadMatrix(r, "TextureMatrix", model.textureModes);
                ReadMatrix(r, "ShapeMatrix", model.shapeModes);
                ReadMatrix(r, "ParamPrediction", model.paramPrediction);
                ReadMatrix(r, "PosePrediction", model.posePrediction);

                Shape& mean = model.meanShape;
                // The norm is taken before centring, and the centred shape is stretched back to
                // it. Points (1, 0) and (3, 0) have norm 3.162; centred they lie at -1 and 1 with
                // norm 1.414, so the factor 2.236 puts them at -2.236 and 2.236. A shape already
                // centred keeps its points.
                model.refNorm = Norm(mean.xy);
                const std::size_t n = mean.PointCount();
                if (n > 0) {
                    double mx = 0, my = 0;
                    for (std::size_t i = 0; i < n; ++i) {
                        mx += mean.xy[i];
                        my += mean.xy[n + i];
                    }
                    mx /= double(n);
                    my /= double(n);
                    for (std::size_t i = 0; i < n; ++i) {
                        mean.xy[i] -= mx;
                        mean.xy[n + i] -= my;
                    }
                    const double centred = Norm(mean.xy);
                    // With all points in one place there is nothing to stretch, and the norm would
                    // be a zero divisor.
                    if (centred > 0) {
                        for (double& v : mean.xy) v *= model.refNorm / centred;
                    }
                }

                if (r.Find("Warp") && r.Find("WarpTriangleTable")) {
                    const int t = std::max(0, r.Int("Length"));
                    for (int i = 0; i < t && r.NextElement(); ++i) {
                        model.triangles.push_back({r.Int("v1"), r.Int("v2"), r.Int("v3")});
                    }
                    if (r.Find("WarpSampleTable")) {
                        const int s = std::max(0, r.Int("Length"));
                        for (int i = 0; i < s && r.NextElement(); ++i) {
                            model.samples.push_back({r.Int("triangleId"), r.Double("w1"), r.Double("w2"), r.Double("w3")});
                        }
                    }
                }
                // Checked once both tables are in, since samples refer to triangles and triangles
                // to points.
                if (IndicesValid(model)) {
                    model.instanceNorm = model.refNorm;
                    model.state = FitState{};
                    model.state.scale = model.refNorm;
                    // One parameter per column of the texture modes, all 0 to start from the mean.
                    model.state.params.assign(static_cast<std::size_t>(model.textureModes.cols), 0.0);
                    model.rebuild = true;
                    accepted = true;
                } else {
                    model = AppearanceModel{};  // a model that would index outside itself stays empty
                }
            }
        }
    }
    return accepted;
}

}  // namespace korvia::chestgauge
