// Spline curves: definition, fitting through points, and sampling of points, tangents and controls.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Handles.h"
#include "SplineRecord.h"

using namespace korvia::general::spline;

namespace {

// Basis matrices: rows are the coefficients of u^k from the highest power down, columns the
// control points of a segment.
const double kLinear[2][2] = {{-1, 1}, {1, 0}};
const double kQuadratic[3][3] = {{0.5, -1, 0.5}, {-1, 1, 0}, {0.5, 0.5, 0}};
const double kCubic[4][4] = {{-1.0 / 6, 0.5, -0.5, 1.0 / 6}, {0.5, -1, 0.5, 0}, {-0.5, 0, 0.5, 0}, {1.0 / 6, 2.0 / 3, 1.0 / 6, 0}};

void cardinal(double s, double m[4][4]) {
    const double rows[4][4] = {{-s, 2 - s, s - 2, s}, {2 * s, s - 3, 3 - 2 * s, -s}, {-s, 0, s, 0}, {0, 1, 0, 0}};
    std::memcpy(m, rows, sizeof rows);
}

// The control point an index of a segment refers to.
int controlIndex(const Spline1* s, long j) {
    long n = s->n;
    if (s->closure == kClosed) return static_cast<int>(((j % n) + n) % n);
    if (n == 1) return 0;
    long period = 2 * (n - 1);
    long r = (j - (n - 1)) % period;  // sign of the dividend
    r = j < n - 1 ? r + (n - 1) : r - (n - 1);
    return static_cast<int>(r < 0 ? -r : r);
}

// Weights of the `order`-th derivative of each basis polynomial at u.
void weights(const double* matrix, int size, double u, int order, double* out) {
    for (int col = 0; col < size; ++col) {
        double value = 0;
        for (int row = 0; row < size; ++row) {
            int power = size - 1 - row;
            if (power < order) continue;
            double coefficient = matrix[row * size + col];
            for (int k = 0; k < order; ++k) coefficient *= power - k;
            value += coefficient * std::pow(u, power - order);
        }
        out[col] = value;
    }
}

struct Segment {
    int count;
    long first;  // index of the first control point of the segment
    double w[4];
};

Segment segment(const Spline1* s, double t, int order) {
    Segment g{};
    double m4[4][4];
    const double* matrix = nullptr;
    double tp = t;
    if (s->degree == 1) {
        g.count = 2;
        matrix = &kLinear[0][0];
    } else if (s->degree == 2) {
        g.count = 3;
        matrix = &kQuadratic[0][0];
        tp = t - 0.5;
    } else {
        g.count = 4;
        if (s->mode == 1) {
            cardinal(s->scale, m4);
            matrix = &m4[0][0];
        } else {
            matrix = &kCubic[0][0];
        }
    }
    double k = std::floor(tp);
    double u = tp - k;
    g.first = static_cast<long>(k) - (g.count == 4 ? 1 : 0);
    weights(matrix, g.count, u, order, g.w);
    return g;
}

template <class Point>
bool storePoints(Spline1* s, int count, const Point* points, bool cPoints) {
    int d = static_cast<int>(s->dimension);
    try {
        s->points.assign(static_cast<std::size_t>(count) * d, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < d; ++c) {
            double v;
            if constexpr (sizeof(Point) == sizeof(SplineCPoint)) {
                const SplineCPoint& p = reinterpret_cast<const SplineCPoint*>(points)[i];
                v = c == 0 ? p.x : c == 1 ? p.y : p.z;
            } else {
                v = reinterpret_cast<const double*>(points)[static_cast<std::size_t>(i) * d + c];
            }
            s->points[static_cast<std::size_t>(i) * d + c] = static_cast<float>(v);
        }
    }
    s->n = count;
    s->pointDimension = d;
    if (cPoints) {
        s->spaceFlag = 1;
        s->space = static_cast<std::uint32_t>(reinterpret_cast<const SplineCPoint*>(points)[0].space);
    } else {
        s->spaceFlag = 0;
        s->space = 0;
    }
    Invalidate(s);
    return true;
}

// Solves the (cyclic) tridiagonal interpolation system for each coordinate.
void solveControls(Spline1* s) {
    int n = s->n, d = static_cast<int>(s->dimension);
    if (n < 2 || s->degree == 1 || s->mode == 1) return;
    double a = s->degree == 2 ? 1.0 / 8 : 1.0 / 6, b = s->degree == 2 ? 3.0 / 4 : 2.0 / 3, c = a;
    std::vector<double> lower(n, a), diag(n, b), upper(n, c), rhs(n);
    bool cyclic = s->closure == kClosed && n > 2;
    if (!cyclic) {
        upper[0] = a + c;       // the reflected P(-1) is P(1)
        lower[n - 1] = a + c;   // the reflected P(n) is P(n-2)
    }
    for (int dim = 0; dim < d; ++dim) {
        for (int i = 0; i < n; ++i) rhs[i] = s->points[static_cast<std::size_t>(i) * d + dim];
        std::vector<double> x(n);
        auto thomas = [n](const std::vector<double>& lo, std::vector<double> di, const std::vector<double>& up,
                          std::vector<double> r) {
            for (int i = 1; i < n; ++i) {
                double f = lo[i] / di[i - 1];
                di[i] -= f * up[i - 1];
                r[i] -= f * r[i - 1];
            }
            std::vector<double> out(n);
            out[n - 1] = r[n - 1] / di[n - 1];
            for (int i = n - 2; i >= 0; --i) out[i] = (r[i] - up[i] * out[i + 1]) / di[i];
            return out;
        };
        if (!cyclic) {
            x = thomas(lower, diag, upper, rhs);
        } else {
            // Sherman-Morrison for the two corner terms.
            double gamma = -diag[0];
            std::vector<double> di = diag;
            di[0] -= gamma;
            di[n - 1] -= c * a / gamma;
            std::vector<double> y = thomas(lower, di, upper, rhs);
            std::vector<double> uvec(n, 0.0);
            uvec[0] = gamma;
            uvec[n - 1] = c;
            std::vector<double> z = thomas(lower, di, upper, uvec);
            double factor = (y[0] + a * y[n - 1] / gamma) / (1 + z[0] + a * z[n - 1] / gamma);
            for (int i = 0; i < n; ++i) x[i] = y[i] - factor * z[i];
        }
        for (int i = 0; i < n; ++i) s->points[static_cast<std::size_t>(i) * d + dim] = static_cast<float>(x[i]);
    }
}

int fit(Spline1* spline, int count, const void* points, bool cPoints, bool solve) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (!s->defined || count < 1 || !points) return SPLINE_BAD_ARG;
    bool ok = cPoints ? storePoints(s, count, static_cast<const SplineCPoint*>(points), true)
                      : storePoints(s, count, static_cast<const double*>(points), false);
    if (!ok) return SPLINE_NO_MEMORY;
    if (solve) solveControls(s);
    return SPLINE_OK;
}

template <class Emit>
int sample(Spline1* spline, int count, const float* parameters, bool cPoints, Emit emit) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (!s->defined || s->n < 1 || count < 1) return SPLINE_BAD_ARG;
    if (cPoints && !s->spaceFlag) return SPLINE_BAD_ARG;
    double r = Range(s);
    for (int i = 0; i < count; ++i) {
        double t;
        if (parameters)
            t = parameters[i];
        else if (s->closure == kClosed)
            t = i * r / count;
        else
            t = count == 1 ? 0 : i * r / (count - 1);
        emit(s, i, ClampParameter(s, t));
    }
    return SPLINE_OK;
}

void writeC(const Spline1* s, const double* v, SplineCPoint& p) {
    p.x = v[0];
    if (s->dimension > 1) p.y = v[1];
    if (s->dimension > 2) p.z = v[2];
    p.space = static_cast<std::int32_t>(s->space);
}

template <class Emit>
int controls(Spline1* spline, int count, const int* indices, bool cPoints, Emit emit) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (!s->defined || s->n < 1 || count < 1) return SPLINE_BAD_ARG;
    if (cPoints && !s->spaceFlag) return SPLINE_BAD_ARG;
    int n = s->n;
    if (!indices) {
        if (count > n || (count == 1 && n != 1) || (count > 1 && (n - 1) % (count - 1) != 0)) return SPLINE_BAD_ARG;
    }
    int step = count > 1 ? (n - 1) / (count - 1) : 0;
    for (int i = 0; i < count; ++i) {
        int index = indices ? indices[i] : i * step;
        index = index < 0 ? 0 : index > n - 1 ? n - 1 : index;
        double v[3] = {};
        for (std::uint32_t c = 0; c < s->dimension; ++c) v[c] = s->points[static_cast<std::size_t>(index) * s->dimension + c];
        emit(s, i, v);
    }
    return SPLINE_OK;
}

}  // namespace

namespace korvia::general::spline {

Spline1* Live(Spline1* s) { return Checked<Spline1>(s, GEN_TAG_SPLINE1); }

bool ValidDefinition(std::uint32_t closure, std::uint32_t mode, std::uint32_t degree, std::uint32_t dimension) {
    if (closure != kOpen && closure != kClosed) return false;
    if (dimension != 2 && dimension != 3) return false;
    if (mode == 0) return degree >= 1 && degree <= 3;
    if (mode == 1) return degree == 1 || degree == 3;
    return false;
}

double Range(const Spline1* s) { return s->closure == kClosed ? s->n : s->n - 1; }

double ClampParameter(const Spline1* s, double t) {
    double r = Range(s);
    if (std::isnan(t) || t < 0) return 0;
    return t >= r ? r : t;
}

void Evaluate(const Spline1* s, double t, int order, double* out) {
    int d = static_cast<int>(s->dimension);
    for (int c = 0; c < d; ++c) out[c] = 0;
    Segment g = segment(s, t, order);
    for (int j = 0; j < g.count; ++j) {
        int index = controlIndex(s, g.first + j);
        for (int c = 0; c < d; ++c) out[c] += g.w[j] * s->points[static_cast<std::size_t>(index) * d + c];
    }
}

void Tangent(const Spline1* s, double t, double* out) {
    Evaluate(s, t, 1, out);
    int d = static_cast<int>(s->dimension);
    double length = 0;
    for (int c = 0; c < d; ++c) length += out[c] * out[c];
    length = std::sqrt(length);
    if (length > 0)
        for (int c = 0; c < d; ++c) out[c] /= length;
    if (s->closure == kOpen) {
        Segment g = segment(s, t, 1);
        if (controlIndex(s, g.first + g.count - 1) < controlIndex(s, g.first))
            for (int c = 0; c < d; ++c) out[c] = -out[c];
    }
}

void Invalidate(Spline1* s) {
    s->tableValid = 0;
    s->error = -1;
}

}  // namespace korvia::general::spline

using korvia::general::spline::Live;

extern "C" {

Spline1* Spline1Create(void) {
    Spline1* s = new (std::nothrow) Spline1{};
    if (!s) return nullptr;
    s->tag = GEN_TAG_SPLINE1;
    s->closure = kOpen;
    s->samples = 16;
    s->tableFlags = 1;
    s->tolerance = 0.01;
    s->error = -1;
    korvia::general::RegisterHandle(s);
    return s;
}

int Spline1Destroy(Spline1* spline) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    korvia::general::UnregisterHandle(s);
    s->tag = 0;
    delete s;
    return SPLINE_OK;
}

int Spline1Verify(Spline1* spline) { return Live(spline) ? 0 : 1; }

int Spline1Copy(Spline1* source, Spline1* destination) {
    Spline1* from = Live(source);
    Spline1* to = Live(destination);
    if (!from || !to) return SPLINE_BAD_HANDLE;
    if (from == to) return SPLINE_OK;
    try {
        *to = *from;
    } catch (const std::bad_alloc&) {
        return SPLINE_NO_MEMORY;
    }
    if (!from->defined) {
        to->points.clear();
        to->n = 0;
    }
    if (!from->tableValid) to->table.clear();
    return SPLINE_OK;
}

int Spline1Encode(Spline1* spline, int closed, int mode, int degree, int dimension, double tension) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    std::uint32_t closure = closed == 0 ? kOpen : closed == 1 ? kClosed : 0;
    if (!ValidDefinition(closure, static_cast<std::uint32_t>(mode), static_cast<std::uint32_t>(degree),
                         static_cast<std::uint32_t>(dimension))) {
        s->defined = 0;
        return SPLINE_BAD_ARG;
    }
    s->closure = closure;
    s->mode = static_cast<std::uint32_t>(mode);
    s->degree = static_cast<std::uint32_t>(degree);
    if (s->n > 0 && s->pointDimension != dimension) {  // stored points no longer fit the curve
        s->points.clear();
        s->n = 0;
    }
    s->dimension = static_cast<std::uint32_t>(dimension);
    s->scale = (1 - tension) / 2;
    s->defined = 1;
    korvia::general::spline::Invalidate(s);
    return SPLINE_OK;
}

int Spline1Decode(Spline1* spline, int* closed, int* mode, int* degree, int* dimension, double* tension) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (!closed && !mode && !degree && !dimension && !tension) return SPLINE_BAD_ARG;
    if (!s->defined || !korvia::general::spline::ValidDefinition(s->closure, s->mode, s->degree, s->dimension)) {
        s->defined = 0;
        return SPLINE_BAD_ARG;
    }
    if (closed) *closed = s->closure == kClosed;
    if (mode) *mode = static_cast<int>(s->mode);
    if (degree) *degree = static_cast<int>(s->degree);
    if (dimension) *dimension = static_cast<int>(s->dimension);
    if (tension) *tension = 1 - 2 * s->scale;
    return SPLINE_OK;
}

int Spline1FitCPoints(Spline1* spline, int count, const SplineCPoint* points) {
    return fit(spline, count, points, true, true);
}
int Spline1FitDPoints(Spline1* spline, int count, const double* points) { return fit(spline, count, points, false, true); }
int Spline1FitCCtl(Spline1* spline, int count, const SplineCPoint* points) { return fit(spline, count, points, true, false); }
int Spline1FitDCtl(Spline1* spline, int count, const double* points) { return fit(spline, count, points, false, false); }

int Spline1CountPoints(Spline1* spline, int* count) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (!count) return SPLINE_BAD_ARG;
    *count = s->n;
    return SPLINE_OK;
}

int Spline1SetSpace(Spline1* spline, int identifier) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (s->n < 1) return SPLINE_BAD_ARG;
    s->spaceFlag = identifier != 0;
    s->space = static_cast<std::uint32_t>(identifier);
    return SPLINE_OK;
}

int Spline1GetSpace(Spline1* spline, int* identifier) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (!identifier) return SPLINE_BAD_ARG;
    *identifier = static_cast<int>(s->space);
    return SPLINE_OK;
}

int Spline1CPoint(Spline1* spline, int count, const float* parameters, SplineCPoint* out) {
    if (!out) return Live(spline) ? SPLINE_BAD_ARG : SPLINE_BAD_HANDLE;
    return sample(spline, count, parameters, true, [out](const Spline1* s, int i, double t) {
        double v[3];
        korvia::general::spline::Evaluate(s, t, 0, v);
        writeC(s, v, out[i]);
    });
}

int Spline1DPoint(Spline1* spline, int count, const float* parameters, double* out) {
    if (!out) return Live(spline) ? SPLINE_BAD_ARG : SPLINE_BAD_HANDLE;
    return sample(spline, count, parameters, false, [out](const Spline1* s, int i, double t) {
        korvia::general::spline::Evaluate(s, t, 0, out + static_cast<std::size_t>(i) * s->dimension);
    });
}

int Spline1CTangent(Spline1* spline, int count, const float* parameters, SplineCPoint* out) {
    if (!out) return Live(spline) ? SPLINE_BAD_ARG : SPLINE_BAD_HANDLE;
    return sample(spline, count, parameters, true, [out](const Spline1* s, int i, double t) {
        double v[3];
        korvia::general::spline::Tangent(s, t, v);
        writeC(s, v, out[i]);
    });
}

int Spline1DTangent(Spline1* spline, int count, const float* parameters, double* out) {
    if (!out) return Live(spline) ? SPLINE_BAD_ARG : SPLINE_BAD_HANDLE;
    return sample(spline, count, parameters, false, [out](const Spline1* s, int i, double t) {
        korvia::general::spline::Tangent(s, t, out + static_cast<std::size_t>(i) * s->dimension);
    });
}

int Spline1CCtl(Spline1* spline, int count, const int* indices, SplineCPoint* out) {
    if (!out) return Live(spline) ? SPLINE_BAD_ARG : SPLINE_BAD_HANDLE;
    return controls(spline, count, indices, true, [out](const Spline1* s, int i, const double* v) { writeC(s, v, out[i]); });
}

int Spline1DCtl(Spline1* spline, int count, const int* indices, double* out) {
    if (!out) return Live(spline) ? SPLINE_BAD_ARG : SPLINE_BAD_HANDLE;
    return controls(spline, count, indices, false, [out](const Spline1* s, int i, const double* v) {
        for (std::uint32_t c = 0; c < s->dimension; ++c) out[static_cast<std::size_t>(i) * s->dimension + c] = v[c];
    });
}

}  // extern "C"
