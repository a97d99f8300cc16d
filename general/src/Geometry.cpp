// Double-precision 3-D vectors, rotations and scaled rigid transforms.
#include "korvia/general/Geometry.h"

#include <cmath>
#include <cstring>

namespace {

// Works on plain double arrays: vectors of 3, rotations of 9 and transforms of 16, with matrices
// stored row by row and applied to column vectors. A transform holds scale times rotation in its
// upper left block and the translation at indexes 3, 7 and 11. Angles are in degrees at the
// interface and radians inside. Comparisons share one absolute tolerance. Products and inverses
// write their output while still reading input, so out must not overlap the operands there.
constexpr double kTolerance = 1e-5;
constexpr double kToRadians = 0.017453292519943295;
constexpr double kToDegrees = 57.29577951308232;

bool near(double a, double b) { return std::fabs(a - b) < kTolerance; }

bool allNear(const double* a, const double* b, int n) {
    for (int i = 0; i < n; ++i)
        if (!near(a[i], b[i])) return false;
    return true;
}

// Recovers a signed angle in radians: acos gives 0 to pi and the sign of the sine picks the half.
// Cosine 0 with sine -1 gives -pi/2. The clamp matters because rounding can push a cosine just
// past 1, where acos returns NaN.
double angleOf(double cosine, double sine) {
    double c = cosine < -1 ? -1 : cosine > 1 ? 1 : cosine;
    double a = std::acos(c);
    return sine < 0 ? -a : a;
}

const double kIdentity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const double kIdentity4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

extern "C" {

int V3_equal_zero(const double* v) { return std::fabs(v[0]) < kTolerance && std::fabs(v[1]) < kTolerance && std::fabs(v[2]) < kTolerance; }
double V3_len(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
double* V3_set_zero(double* v) {
    v[0] = v[1] = v[2] = 0;
    return v;
}
double* V3_scale(double* v, double factor) {
    for (int i = 0; i < 3; ++i) v[i] *= factor;
    return v;
}
// Needs a non-zero vector; for zero length each component becomes 0/0, which is NaN.
double* V3_normalize(double* v) {
    double length = V3_len(v);
    for (int i = 0; i < 3; ++i) v[i] /= length;
    return v;
}
int V3_equal_V3(const double* a, const double* b) { return allNear(a, b, 3); }
double* V3_copy_V3(const double* source, double* destination) {
    std::memmove(destination, source, 3 * sizeof(double));
    return destination;
}
// Returns the first operand, not out, so nested calls do not chain on the sum.
const double* V3_add_V3(const double* a, const double* b, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] + b[i];
    return a;
}
const double* V3_subtract_V3(const double* a, const double* b, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
    return a;
}
double V3_dot_V3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
const double* V3_cross_V3(const double* a, const double* b, double* out) {
    // The temporaries let out be the same array as a or b.
    double x = a[1] * b[2] - a[2] * b[1];
    double y = a[2] * b[0] - a[0] * b[2];
    double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
    return a;
}

int R3_equal_identity(const double* m) { return allNear(m, kIdentity3, 9); }
double* R3_set_identity(double* m) {
    std::memcpy(m, kIdentity3, sizeof kIdentity3);
    return m;
}
int R3_equal_R3(const double* a, const double* b) { return allNear(a, b, 9); }

// n is the expected squared length of the rows and columns: 1 for a plain rotation, 4 for one
// scaled by 2. Different rows, and different columns, must also be perpendicular. One pass over i
// handles both by swapping the index roles.
int R3_is_valid_rotation(const double* m, double n) {
    for (int i = 0; i < 3; ++i) {
        double row = 0, column = 0;
        for (int k = 0; k < 3; ++k) {
            row += m[3 * i + k] * m[3 * i + k];
            column += m[3 * k + i] * m[3 * k + i];
        }
        if (!near(row, n) || !near(column, n)) return 0;
        for (int j = i + 1; j < 3; ++j) {
            double rows = 0, columns = 0;
            for (int k = 0; k < 3; ++k) {
                rows += m[3 * i + k] * m[3 * j + k];
                columns += m[3 * k + i] * m[3 * k + j];
            }
            if (!near(rows, 0) || !near(columns, 0)) return 0;
        }
    }
    return 1;
}

// Builds the rotation about an axis through the origin, which must have unit length for the result
// to be a rotation. Axis (0,0,1) with 90 degrees gives rows (0,-1,0), (1,0,0), (0,0,1), turning x
// into y.
double* R3_compose_axis(const double* axis, double angle, double* out) {
    double a = angle * kToRadians, c = std::cos(a), s = std::sin(a), k = 1 - c;
    double x = axis[0], y = axis[1], z = axis[2];
    double m[9] = {x * x * k + c,     x * y * k - z * s, x * z * k + y * s, x * y * k + z * s, y * y * k + c,
                   y * z * k - x * s, x * z * k - y * s, y * z * k + x * s, z * z * k + c};
    std::memcpy(out, m, sizeof m);
    return out;
}

// Equals Z times Y times X, so a vector is turned about X first, then Y, then Z. R3_decompose
// relies on this order.
double* R3_compose(double angleX, double angleY, double angleZ, double* out) {
    double ca = std::cos(angleX * kToRadians), sa = std::sin(angleX * kToRadians);
    double cb = std::cos(angleY * kToRadians), sb = std::sin(angleY * kToRadians);
    double cg = std::cos(angleZ * kToRadians), sg = std::sin(angleZ * kToRadians);
    double m[9] = {cg * cb, cg * sb * sa - sg * ca, cg * sb * ca + sg * sa, sg * cb, sg * sb * sa + cg * ca,
                   sg * sb * ca - cg * sa, -sb, cb * sa, cb * ca};
    std::memcpy(out, m, sizeof m);
    return out;
}

void R3_decompose(const double* m, double* angleX, double* angleY, double* angleZ) {
    // In the composed matrix m[6] is minus the sine of the Y angle. Taking the cosine as the
    // positive root limits Y to -90..90 degrees; fmax keeps rounding from producing the root of a
    // negative number.
    double sb = -m[6];
    double cb = std::sqrt(std::fmax(0.0, 1 - sb * sb));
    double a, b, g;
    if (std::fabs(cb) >= kTolerance) {
        a = angleOf(m[8] / cb, m[7] / cb);
        b = angleOf(cb, sb);
        g = angleOf(m[0] / cb, m[3] / cb);
    } else {
        // At Y = ±90 the X and Z turns share an axis, so only their difference (at +90) or sum (at
        // -90) can be recovered. Z is set to 0 and X carries it all: composing 30, 90, 10
        // decomposes to 20, 90, 0.
        b = sb >= 0 ? M_PI / 2 : -M_PI / 2;
        g = 0;
        a = sb >= 0 ? angleOf(m[4], m[1]) : angleOf(-m[2], -m[5]);
    }
    if (angleX) *angleX = a * kToDegrees;
    if (angleY) *angleY = b * kToDegrees;
    if (angleZ) *angleZ = g * kToDegrees;
}

double* R3_mult_R3(const double* a, const double* b, double* out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
    return out;
}

// For a rotation the inverse is the transpose, so no general solving is needed. The divisor is the
// length of the first column, which is 1 for a rotation apart from rounding.
double* R3_invert(const double* m, double* out) {
    double length = std::sqrt(m[0] * m[0] + m[3] * m[3] + m[6] * m[6]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[3 * r + c] = m[3 * c + r] / length;
    return out;
}

double* R3_mult_V3(const double* m, const double* v, double* out) {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
    return out;
}

double* R3_copy_R3(const double* source, double* destination) {
    std::memmove(destination, source, 9 * sizeof(double));
    return destination;
}
const double* R3_add_R3(const double* a, const double* b, double* out) {
    for (int i = 0; i < 9; ++i) out[i] = a[i] + b[i];
    return a;
}
const double* R3_subtract_R3(const double* a, const double* b, double* out) {
    for (int i = 0; i < 9; ++i) out[i] = a[i] - b[i];
    return a;
}

int T4_equal_identity(const double* t) { return allNear(t, kIdentity4, 16); }
double* T4_set_identity(double* t) {
    std::memcpy(t, kIdentity4, sizeof kIdentity4);
    return t;
}
int T4_equal_T4(const double* a, const double* b) { return allNear(a, b, 16); }

// Requires the last row 0 0 0 1, then takes the squared scale from the first column and demands it
// of every row and column. A uniform scale therefore passes, while different scales per axis fail.
int T4_is_valid_transformation(const double* t) {
    const double lastRow[4] = {0, 0, 0, 1};
    if (!allNear(t + 12, lastRow, 4)) return 0;
    double block[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) block[3 * r + c] = t[4 * r + c];
    return R3_is_valid_rotation(block, block[0] * block[0] + block[3] * block[3] + block[6] * block[6]);
}

// Only the rotation block is scaled; the translation is stored as given, so it acts after scaling
// and turning.
double* T4_compose(const double* rotation, double scale, const double* translation, double* out) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out[4 * r + c] = scale * rotation[3 * r + c];
        out[4 * r + 3] = translation[r];
    }
    out[12] = out[13] = out[14] = 0;
    out[15] = 1;
    return out;
}

void T4_decompose(const double* t, double* rotation, double* scale, double* translation) {
    // The scale is the length of the first column, so it is never negative. It must not be 0 when
    // the rotation is requested, as each entry is divided by it.
    double s = std::sqrt(t[0] * t[0] + t[4] * t[4] + t[8] * t[8]);
    if (scale) *scale = s;
    for (int r = 0; r < 3; ++r) {
        if (rotation)
            for (int c = 0; c < 3; ++c) rotation[3 * r + c] = t[4 * r + c] / s;
        if (translation) translation[r] = t[4 * r + 3];
    }
}

double* T4_invert(const double* t, double* out) {
    // The block is scale times rotation, so its transpose divided by the squared scale is the
    // inverse. With scale 2 and no rotation, an entry 2 becomes 2/4 = 0.5.
    double squared = t[0] * t[0] + t[4] * t[4] + t[8] * t[8];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[4 * r + c] = t[4 * c + r] / squared;
    // Uses the inverted block just written, so it has to follow that loop. With scale 2 and x
    // translation 6, the new translation is -(0.5 * 6) = -3.
    for (int r = 0; r < 3; ++r)
        out[4 * r + 3] = -(out[4 * r] * t[3] + out[4 * r + 1] * t[7] + out[4 * r + 2] * t[11]);
    out[12] = out[13] = out[14] = 0;
    out[15] = 1;
    return out;
}

// Treats the point as having a fourth coordinate of 1, so the translation applies. Returns t,
// whereas R3_mult_V3 returns out.
const double* T4_mult_V3(const double* t, const double* point, double* out) {
    for (int r = 0; r < 3; ++r) out[r] = t[4 * r] * point[0] + t[4 * r + 1] * point[1] + t[4 * r + 2] * point[2] + t[4 * r + 3];
    return t;
}

// The product applies b first and a second when used on a point.
double* T4_mult_T4(const double* a, const double* b, double* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[4 * r + k] * b[4 * k + c];
            out[4 * r + c] = sum;
        }
    return out;
}

double* T4_copy_T4(const double* source, double* destination) {
    std::memmove(destination, source, 16 * sizeof(double));
    return destination;
}
// Adds all sixteen entries, so two transforms give a last row of 0 0 0 2 and the sum is not itself
// a transform.
const double* T4_add_T4(const double* a, const double* b, double* out) {
    for (int i = 0; i < 16; ++i) out[i] = a[i] + b[i];
    return a;
}
const double* T4_subtract_T4(const double* a, const double* b, double* out) {
    for (int i = 0; i < 16; ++i) out[i] = a[i] - b[i];
    return a;
}

}  // extern "C"
