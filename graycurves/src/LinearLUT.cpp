#include "korvia/graycurves/FormulaLUTs.h"

#include "StageEval.h"
#include "Trunc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <typeinfo>

using graycurves::TruncToInt;

namespace {

// The parameters of a linear table as plain values, so that a loop over many inputs keeps them
// in registers.
struct Linear {
    double inputScale;
    int inputBias;
    int valueBias;
    double slope;
    double intercept;
    bool window;
    int width;
    int centre;
    int dstMax;

    // Scales of 1 and a whole intercept (the usual rescale and window) keep every step a whole
    // number, which the double arithmetic gives exactly: integer steps, saturated as TruncToInt.
    bool whole;
    int64_t wholeIntercept;

    explicit Linear(const CLinearLUT& t)
        : inputScale(t.GetInputScale()), inputBias(t.GetInputBias()), valueBias(t.GetZAZAVBias()),
          slope(t.GetRescaleSlope()), intercept(t.GetRescaleIntercept()), window(t.CWindowLUT::IsWindowProvided()),
          width(t.CWindowLUT::GetWindowWidth()), centre(t.CWindowLUT::GetWindowCentre()), dstMax(t.GetDstMax()),
          whole(inputScale == 1.0 && slope == 1.0 && std::trunc(intercept) == intercept && std::fabs(intercept) < 1e15),
          wholeIntercept(whole ? static_cast<int64_t>(intercept) : 0) {}

    static int Saturate(int64_t v) {
        return v > std::numeric_limits<int>::max()   ? std::numeric_limits<int>::max()
               : v < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min()
                                                     : static_cast<int>(v);
    }

    // The rescale step: input mapping, then slope and intercept.
    int Rescaled(int x) const {
        if (whole) {
            int v = Saturate(int64_t{x - valueBias} + inputBias);
            return Saturate(int64_t{v} + wholeIntercept);
        }
        int v = TruncToInt((x - valueBias) * inputScale + inputBias);
        return TruncToInt(v * slope + intercept);
    }

    // The window step on a rescaled value.
    int Windowed(int r) const {
        double e = centre - 0.5;
        int g = (width - 1) / 2;
        double value;
        if (r <= e - g)
            value = 0.0;
        else if (r > e + g)
            value = dstMax;
        else  // only reached for widths above 1
            value = ((r - e) / (width - 1) + 0.5) * dstMax;
        return TruncToInt(value + valueBias);
    }

    int Output(int x) const {
        int r = Rescaled(x);
        return window ? Windowed(r) : r + valueBias;
    }

    // Output for every value; whole steps run as integer arithmetic, and outside the window (where
    // r <= centre - 0.5 - g, or r > centre - 0.5 + g, in whole numbers) the ends need no arithmetic.
    void Outputs(int* values, int n) const {
        if (!whole) {
            for (int i = 0; i < n; ++i) values[i] = Output(values[i]);
            return;
        }
        if (!window) {
            for (int i = 0; i < n; ++i) values[i] = Rescaled(values[i]) + valueBias;
            return;
        }
        const int64_t g = (width - 1) / 2;
        const int64_t low = int64_t{centre} - g - 1;
        const int64_t high = int64_t{centre} + g;
        const int lowOut = Windowed(static_cast<int>(std::max<int64_t>(low, std::numeric_limits<int>::min())));
        const int highOut = TruncToInt(static_cast<double>(dstMax) + valueBias);
        for (int i = 0; i < n; ++i) {
            int r = Rescaled(values[i]);
            values[i] = r <= low ? lowOut : r >= high ? highOut : Windowed(r);
        }
    }
};

}  // namespace

int CLookupTable::GetOutput(int x) const {
    return TruncToInt(x * m_inputScale + m_inputBias);
}

CLinearLUT::CLinearLUT(int dstMax, double slope, double intercept)
    : CWindowLUT(0, 0, false), m_slope(slope), m_intercept(intercept), m_dstMax(dstMax) {}

CLinearLUT::CLinearLUT(int width, int centre, int dstMax, double slope, double intercept)
    : CWindowLUT(width, centre, true), m_slope(slope), m_intercept(intercept), m_dstMax(dstMax) {}

int CLinearLUT::GetOutput(int x) const {
    return Linear(*this).Output(x);
}

namespace graycurves {

namespace {

// values[i] = output(values[i]); a run of equal inputs (a window's flat ends) is evaluated once.
template <class Output>
void EvaluateRuns(int* values, int n, const Output& output) {
    if (n <= 0) return;
    int in = values[0];
    int out = output(in);
    values[0] = out;
    for (int i = 1; i < n; ++i) {
        if (values[i] != in) {
            in = values[i];
            out = output(in);
        }
        values[i] = out;
    }
}

}  // namespace

void EvaluateStage(const CLookupTable& stage, int* values, int n) {
    const std::type_info& type = typeid(stage);
    if (type == typeid(CIdentityLUT)) return;
    if (type == typeid(CLinearLUT)) {
        const Linear linear(static_cast<const CLinearLUT&>(stage));
        if (linear.whole) {
            linear.Outputs(values, n);
        } else {
            EvaluateRuns(values, n, [&linear](int x) { return linear.Output(x); });
        }
        return;
    }
    if (type == typeid(CInverseLUT)) {
        const int top = static_cast<const CInverseLUT&>(stage).GetInverseMax() + 2 * stage.GetZAZAVBias();
        for (int i = 0; i < n; ++i) values[i] = top - values[i];
        return;
    }
    EvaluateRuns(values, n, [&stage](int x) { return stage.GetOutput(x); });
}

}  // namespace graycurves
