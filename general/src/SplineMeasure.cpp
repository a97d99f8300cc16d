// Spline arc length table, accuracy, decimation, linear transforms and the packet form.
#include <cmath>
#include <cstring>
#include <new>

#include "SplineRecord.h"

using namespace korvia::general::spline;

struct SplineLX {
    std::uint32_t order;
    std::vector<float> values;  // offset (k), then the matrix row after row (k x k)
};

namespace {

double speed(const Spline1* s, double t) {
    double d[3];
    Evaluate(s, t, 1, d);
    double sum = 0;
    for (std::uint32_t c = 0; c < s->dimension; ++c) sum += d[c] * d[c];
    return std::sqrt(sum);
}

// Composite midpoint rule on the speed over [from, to] with steps no wider than h.
double integrate(const Spline1* s, double from, double to, double h) {
    double width = to - from;
    if (width <= 0) return 0;
    int steps = static_cast<int>(std::ceil(width / h));
    if (steps < 1) steps = 1;
    double step = width / steps, sum = 0;
    for (int i = 0; i < steps; ++i) sum += speed(s, from + (i + 0.5) * step);
    return sum * step;
}

double speedCurvatureBound(const Spline1* s) {
    if (s->degree == 1) return 0;
    double k = 0;
    int d = static_cast<int>(s->dimension);
    for (int i = 0; i < s->n; ++i) {
        double p1[3], p2[3], p3[3] = {0, 0, 0};
        Evaluate(s, i, 1, p1);
        Evaluate(s, i, 2, p2);
        if (s->degree >= 3) Evaluate(s, i, 3, p3);
        double d11 = 0, d22 = 0, d13 = 0, d12 = 0;
        for (int c = 0; c < d; ++c) {
            d11 += p1[c] * p1[c];
            d22 += p2[c] * p2[c];
            d13 += p1[c] * p3[c];
            d12 += p1[c] * p2[c];
        }
        if (d11 < 1e-5) continue;
        double value = (d22 + d13 - d12 * d12 / d11) / std::sqrt(d11);
        if (std::fabs(value) > k) k = std::fabs(value);
    }
    return k;
}

void intervalCoefficients(double t0, double l0, double t1, double l1, double t2, double l2, float* out) {
    double q = (t2 - t1) * (l1 - l0) - (l2 - l1) * (t1 - t0);
    double co[4];
    if (1e-10 * ((t1 - t0) * (t1 - t0) + (l1 - l0) * (l1 - l0)) * ((t2 - t1) * (t2 - t1) + (l2 - l1) * (l2 - l1)) >= q * q) {
        double wt = t2 - t0, wl = l2 - l0;
        double m = wt * l1 - wl * t1;
        if (1e-10 * (wt * wt + wl * wl) * (t1 * t1 + l1 * l1) >= m * m) {
            co[0] = -l1, co[1] = t1, co[2] = 0, co[3] = 0;
        } else {
            co[0] = -wl / m, co[1] = wt / m, co[2] = 0, co[3] = 1;
        }
    } else {
        double e0 = t0 * l0 - t1 * l1, e1 = t1 * l1 - t2 * l2;
        double p = (e0 * (t2 - t1) - e1 * (t1 - t0)) / q;
        double qq = (e1 * (l1 - l0) - e0 * (l2 - l1)) / q;
        double k = (t1 + p) * (l1 + qq);
        if (std::fabs(k) <= 1e-5) {
            co[0] = qq, co[1] = p, co[2] = 1, co[3] = -p * qq;
        } else {
            co[0] = qq / k, co[1] = p / k, co[2] = 1 / k, co[3] = 1 - p * qq / k;
        }
    }
    for (int i = 0; i < 4; ++i) out[i] = static_cast<float>(co[i]);
}

std::uint32_t findInterval(const float* breaks, std::uint32_t samples, double value) {
    std::uint32_t low = 0, high = samples;
    while (high - low > 1) {
        std::uint32_t middle = (low + high) / 2;
        if (breaks[middle] <= value)
            low = middle;
        else
            high = middle;
    }
    return low;
}

double lengthAt(const Spline1* s, double t) {
    const float* table = s->table.data();
    std::uint32_t S = s->samples;
    const float* params = table + s->paramPos;
    const float* lengths = table + s->lengthPos;
    double first = params[0];
    double last = (s->tableFlags & 1) ? params[1] : params[S];
    if (std::isnan(t) || t <= first) return lengths[0];
    if (t >= last) return (s->tableFlags & 2) ? lengths[1] : lengths[S];
    std::uint32_t i = (s->tableFlags & 1) ? static_cast<std::uint32_t>(std::floor((t - first) * S / (last - first)))
                                          : findInterval(params, S, t);
    if (i >= S) i = S - 1;
    const float* c = table + 4 * i;
    return (c[3] - c[0] * t) / (c[2] * t + c[1]);
}

double parameterAt(const Spline1* s, double length) {
    const float* table = s->table.data();
    std::uint32_t S = s->samples;
    const float* params = table + s->paramPos;
    const float* lengths = table + s->lengthPos;
    double total = (s->tableFlags & 2) ? lengths[1] : lengths[S];
    double first = params[0], last = (s->tableFlags & 1) ? params[1] : params[S];
    if (std::isnan(length) || length <= lengths[0]) return first;
    if (length >= total) return last;
    std::uint32_t i = (s->tableFlags & 2) ? static_cast<std::uint32_t>(std::floor((length - lengths[0]) * S / (total - lengths[0])))
                                          : findInterval(lengths, S, length);
    if (i >= S) i = S - 1;
    const float* c = table + 4 * i;
    return (c[3] - c[1] * length) / (c[2] * length + c[0]);
}

bool ready(Spline1* s) {
    if (!s->defined || s->n < 1) return false;
    return s->tableValid || BuildTable(s);
}

template <class Copy>
int decimate(Spline1* spline, int inCount, int outCount, bool haveBuffers, Copy copy) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (!s->defined || inCount < 1 || outCount < 1 || !haveBuffers) return SPLINE_BAD_ARG;
    for (int i = 0; i < outCount; ++i) {
        int index = 0;
        if (inCount > 1 && outCount > 1) {
            if (s->closure == kClosed) {
                index = static_cast<int>(static_cast<double>(i) * inCount / outCount + 0.5);
            } else {
                double r = static_cast<double>(outCount - 1) / (inCount - 1);
                double x = static_cast<double>(i) / (outCount - 1);
                index = static_cast<int>((r * x + (1 - r) * (3 * x * x - 2 * x * x * x)) * (inCount - 1) + 0.5);
            }
        }
        if (index > inCount - 1) index = inCount - 1;
        copy(s, i, index);
    }
    return SPLINE_OK;
}

void putWord(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void putFloat(unsigned char* p, double v) {
    float f = static_cast<float>(v);
    std::memcpy(p, &f, 4);
}
std::uint32_t getWord(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
double getFloat(const unsigned char* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

constexpr std::uint32_t kPacketHeader = 64;

bool pointsInPacket(const Spline1* s) { return s->n >= 1 && s->defined == 1; }
bool tableInPacket(const Spline1* s) { return s->n >= 1 && s->tableValid == 1; }

}  // namespace

namespace korvia::general::spline {

bool BuildTable(Spline1* s) {
    const std::uint32_t S = s->samples;
    const double R = Range(s);
    try {
        s->table.assign(5 * static_cast<std::size_t>(S) + 3, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    double k = speedCurvatureBound(s);
    double e = std::fmax(s->tolerance / 2, 1e-5);
    double h = (k > 0 && R > 0) ? std::sqrt(24 * e / (R * k)) : R;
    if (h > 1 || h <= 0) h = 1;
    std::vector<double> t(2 * S + 1), len(2 * S + 1);
    t[0] = 0;
    len[0] = 0;
    for (std::uint32_t j = 1; j <= 2 * S; ++j) {
        t[j] = j * R / (2 * S);
        len[j] = len[j - 1] + integrate(s, t[j - 1], t[j], h);
    }
    float* table = s->table.data();
    for (std::uint32_t i = 0; i < S; ++i)
        intervalCoefficients(t[2 * i], len[2 * i], t[2 * i + 1], len[2 * i + 1], t[2 * i + 2], len[2 * i + 2], table + 4 * i);
    s->tableFlags = 1;
    s->paramPos = 4 * S;
    s->lengthPos = 4 * S + 2;
    table[s->paramPos] = 0;
    table[s->paramPos + 1] = static_cast<float>(R);
    for (std::uint32_t i = 0; i <= S; ++i) table[s->lengthPos + i] = static_cast<float>(len[2 * i]);
    s->tableValid = 1;
    s->step = h;
    return true;
}

void EstimateError(Spline1* s) {
    const std::uint32_t S = s->samples;
    const double R = Range(s);
    double total = s->table[s->lengthPos + S];
    double worst = 0, cumulative = 0, previous = 0;
    for (std::uint32_t j = 0; j < 2 * S; ++j) {
        double mid = (j + 0.5) * R / (2 * S);
        double exact = cumulative + integrate(s, previous, mid, s->step);
        cumulative = exact + integrate(s, mid, (j + 1) * R / (2 * S), s->step);
        previous = (j + 1) * R / (2 * S);
        double diff = std::fabs(exact - lengthAt(s, mid));
        if (diff > worst) worst = diff;
    }
    s->error = (total > 0 ? worst / total : 0) + s->tolerance / 2;
}

}  // namespace korvia::general::spline

extern "C" {

int Spline1SetAcc(Spline1* spline, double tolerance, int samples) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (!(tolerance > 0 && tolerance < 1) || samples < 1) return SPLINE_BAD_ARG;
    if (tolerance != s->tolerance || static_cast<std::uint32_t>(samples) != s->samples) {
        s->tolerance = tolerance;
        s->samples = static_cast<std::uint32_t>(samples);
        Invalidate(s);
    }
    return SPLINE_OK;
}

int Spline1GetAcc(Spline1* spline, double* error, int* samples) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (!error || !samples) return SPLINE_BAD_ARG;
    if (!ready(s)) return s->defined && s->n >= 1 ? SPLINE_NO_MEMORY : SPLINE_BAD_ARG;
    if (s->error < 0) EstimateError(s);
    *error = s->error;
    *samples = static_cast<int>(s->samples);
    return SPLINE_OK;
}

int Spline1CalcAcc(Spline1* spline, int rounds, double tolerance, double* error, int* samples) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (!(tolerance > 0 && tolerance < 1) || !error || !samples || !s->defined || s->n < 1) return SPLINE_BAD_ARG;
    Spline1 copy;
    try {
        copy = *s;
    } catch (const std::bad_alloc&) {
        return SPLINE_NO_MEMORY;
    }
    int S = 32;
    for (int round = 0; round <= (rounds > 0 ? rounds : 0); ++round) {
        S *= 2;
        copy.tolerance = tolerance;
        copy.samples = static_cast<std::uint32_t>(S);
        Invalidate(&copy);
        if (!BuildTable(&copy)) return SPLINE_NO_MEMORY;
        EstimateError(&copy);
        if (copy.error <= tolerance) break;
    }
    *error = copy.error;
    *samples = S;
    return SPLINE_OK;
}

int Spline1ArcLen(Spline1* spline, int count, const float* parameters, float* out) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (count < 1 || !out || !ready(s)) return SPLINE_BAD_ARG;
    double R = Range(s);
    for (int i = 0; i < count; ++i) {
        double t = parameters ? parameters[i]
                   : s->closure == kClosed ? i * R / count
                                           : (count == 1 ? 0 : i * R / (count - 1));
        out[i] = static_cast<float>(lengthAt(s, t));
    }
    return SPLINE_OK;
}

int Spline1Index(Spline1* spline, int count, const float* lengths, float* out) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (count < 1 || !out || !ready(s)) return SPLINE_BAD_ARG;
    double total = s->table[s->lengthPos + s->samples];
    for (int i = 0; i < count; ++i) {
        double l = lengths ? lengths[i]
                   : s->closure == kClosed ? i * total / count
                                           : (count == 1 ? 0 : i * total / (count - 1));
        out[i] = static_cast<float>(parameterAt(s, l));
    }
    return SPLINE_OK;
}

int Spline1CDecimate(Spline1* spline, int inCount, const SplineCPoint* in, int outCount, SplineCPoint* out) {
    return decimate(spline, inCount, outCount, in && out, [in, out](const Spline1* s, int i, int from) {
        if (s->dimension < 1 || s->dimension > 3) return;
        out[i].x = in[from].x;
        out[i].y = in[from].y;
        out[i].z = in[from].z;
        out[i].space = in[from].space;
    });
}

int Spline1DDecimate(Spline1* spline, int inCount, const double* in, int outCount, double* out) {
    return decimate(spline, inCount, outCount, in && out, [in, out](const Spline1* s, int i, int from) {
        std::memcpy(out + static_cast<std::size_t>(i) * s->dimension, in + static_cast<std::size_t>(from) * s->dimension,
                    sizeof(double) * s->dimension);
    });
}

SplineLX* SplineCreateLX(void) { return new (std::nothrow) SplineLX{}; }

int SplineDeleteLX(SplineLX* transform) {
    if (!transform) return SPLINE_BAD_ARG;
    delete transform;
    return SPLINE_OK;
}

int SplineEncodeLX(SplineLX* transform, int order, const double* matrix, const double* offset) {
    if (!transform || order < 1 || order > 1024 || !matrix || !offset) return SPLINE_BAD_ARG;
    auto k = static_cast<std::size_t>(order);
    try {
        transform->values.resize(k + k * k);
    } catch (const std::bad_alloc&) {
        transform->order = 0;
        transform->values.clear();
        return SPLINE_NO_MEMORY;
    }
    transform->order = static_cast<std::uint32_t>(order);
    for (std::size_t i = 0; i < k; ++i) transform->values[i] = static_cast<float>(offset[i]);
    for (std::size_t i = 0; i < k * k; ++i) transform->values[k + i] = static_cast<float>(matrix[i]);
    return SPLINE_OK;
}

int SplineDecodeLX(SplineLX* transform, int* order, double* matrix, double* offset) {
    if (!transform || !order) return SPLINE_BAD_ARG;
    std::size_t k = transform->order;
    *order = static_cast<int>(k);
    for (std::size_t i = 0; i < k; ++i)
        if (offset) offset[i] = transform->values[i];
    for (std::size_t i = 0; i < k * k; ++i)
        if (matrix) matrix[i] = transform->values[k + i];
    return SPLINE_OK;
}

int Spline1LinXform(Spline1* spline, SplineLX* transform) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (!s->defined || s->n < 1 || s->dimension < 1 || !transform || transform->order == 0) return SPLINE_BAD_ARG;
    std::size_t d = s->dimension, k = transform->order, q = d < k ? d : k;
    const float* offset = transform->values.data();
    const float* matrix = offset + k;
    for (int p = 0; p < s->n; ++p) {
        float* point = s->points.data() + static_cast<std::size_t>(p) * d;
        double moved[3];
        for (std::size_t j = 0; j < q; ++j) {
            double sum = offset[j];
            for (std::size_t i = 0; i < q; ++i) sum += static_cast<double>(matrix[j * k + i]) * point[i];
            moved[j] = sum;
        }
        for (std::size_t j = 0; j < q; ++j) point[j] = static_cast<float>(moved[j]);
    }
    Invalidate(s);
    return SPLINE_OK;
}

int Spline1PacketSize(Spline1* spline, std::uint32_t* size) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    if (!size) return SPLINE_BAD_ARG;
    std::uint64_t total = kPacketHeader;
    if (pointsInPacket(s)) total += 4ull * s->dimension * static_cast<std::uint64_t>(s->n);
    if (tableInPacket(s)) total += 20ull * s->samples + 12;
    if (total > 0xFFFFFFFFull) return SPLINE_BAD_ARG;
    *size = static_cast<std::uint32_t>(total);
    return SPLINE_OK;
}

int Spline1Pack(Spline1* spline, std::uint32_t bufferSize, void* buffer) {
    std::uint32_t size = 0;
    int status = Spline1PacketSize(spline, &size);
    if (status != SPLINE_OK) return status;
    if (!buffer || bufferSize < size) return SPLINE_BAD_ARG;
    Spline1* s = Live(spline);
    auto* p = static_cast<unsigned char*>(buffer);
    putWord(p + 0, GEN_TAG_SPLINE_PACKET);
    putWord(p + 4, s->defined);
    putWord(p + 8, s->closure);
    putWord(p + 12, s->mode);
    putWord(p + 16, s->degree);
    putWord(p + 20, s->dimension);
    putFloat(p + 24, s->scale);
    putWord(p + 28, static_cast<std::uint32_t>(s->n));
    putWord(p + 32, s->spaceFlag);
    putWord(p + 36, s->space);
    putWord(p + 40, s->tableValid);
    putWord(p + 44, s->samples);
    putWord(p + 48, s->tableFlags);
    putFloat(p + 52, s->tolerance);
    putFloat(p + 56, s->error);
    putFloat(p + 60, s->step);
    std::size_t at = kPacketHeader;
    if (pointsInPacket(s)) {
        std::memcpy(p + at, s->points.data(), 4 * s->points.size());
        at += 4 * s->points.size();
    }
    if (tableInPacket(s)) std::memcpy(p + at, s->table.data(), 4 * s->table.size());
    return SPLINE_OK;
}

int Spline1Unpack(const void* packet, Spline1* spline) {
    Spline1* s = Live(spline);
    if (!s) return SPLINE_BAD_HANDLE;
    auto* p = static_cast<const unsigned char*>(packet);
    if (!p || getWord(p) != GEN_TAG_SPLINE_PACKET) return SPLINE_BAD_ARG;
    Spline1 next = *s;
    next.defined = getWord(p + 4);
    next.closure = getWord(p + 8);
    next.mode = getWord(p + 12);
    next.degree = getWord(p + 16);
    next.dimension = getWord(p + 20);
    next.scale = getFloat(p + 24);
    next.n = static_cast<int>(getWord(p + 28));
    next.spaceFlag = getWord(p + 32);
    next.space = getWord(p + 36);
    next.tableValid = getWord(p + 40);
    next.samples = getWord(p + 44);
    next.tableFlags = getWord(p + 48);
    next.tolerance = getFloat(p + 52);
    next.error = getFloat(p + 56);
    next.step = getFloat(p + 60);
    // Only packets this library writes are taken: a valid definition and the table layout it builds.
    bool definedOk = next.defined == 0 || (next.defined == 1 && ValidDefinition(next.closure, next.mode, next.degree, next.dimension));
    bool tableOk = next.tableValid == 0 || (next.tableValid == 1 && next.defined == 1 && next.tableFlags == 1 &&
                                            next.samples >= 1 && next.samples <= (1u << 24));
    if (!definedOk || !tableOk || next.n < 0 || next.n > (1 << 26)) return SPLINE_BAD_ARG;
    if (next.defined == 0) next.tableValid = 0;
    std::size_t at = kPacketHeader;
    try {
        next.points.clear();
        next.table.clear();
        if (next.n >= 1 && next.defined == 1) {
            next.points.resize(static_cast<std::size_t>(next.n) * next.dimension);
            std::memcpy(next.points.data(), p + at, 4 * next.points.size());
            at += 4 * next.points.size();
            next.pointDimension = static_cast<int>(next.dimension);
        } else {
            next.n = next.defined == 1 ? next.n : 0;
        }
        if (next.n >= 1 && next.tableValid == 1) {
            next.table.resize(5 * static_cast<std::size_t>(next.samples) + 3);
            std::memcpy(next.table.data(), p + at, 4 * next.table.size());
            next.paramPos = 4 * next.samples;
            next.lengthPos = 4 * next.samples + 2;
        } else {
            next.tableValid = 0;
        }
    } catch (const std::bad_alloc&) {
        return SPLINE_NO_MEMORY;
    }
    *s = std::move(next);
    return SPLINE_OK;
}

}  // extern "C"
