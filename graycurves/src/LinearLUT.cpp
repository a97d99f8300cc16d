#include "korvia/graycurves/FormulaLUTs.h"

#include "Trunc.h"

using graycurves::TruncToInt;

int CLookupTable::GetOutput(int x) const {
    return TruncToInt(x * m_inputScale + m_inputBias);
}

CLinearLUT::CLinearLUT(int dstMax, double slope, double intercept)
    : CWindowLUT(0, 0, false), m_slope(slope), m_intercept(intercept), m_dstMax(dstMax) {}

CLinearLUT::CLinearLUT(int width, int centre, int dstMax, double slope, double intercept)
    : CWindowLUT(width, centre, true), m_slope(slope), m_intercept(intercept), m_dstMax(dstMax) {}

int CLinearLUT::GetOutput(int x) const {
    int v = MapBiased(x);
    int r = TruncToInt(v * m_slope + m_intercept);
    if (!m_windowProvided) return r + m_valueBias;
    double e = m_windowCentre - 0.5;
    int g = (m_windowWidth - 1) / 2;
    double value;
    if (r <= e - g)
        value = 0.0;
    else if (r > e + g)
        value = m_dstMax;
    else  // only reached for widths above 1
        value = ((r - e) / (m_windowWidth - 1) + 0.5) * m_dstMax;
    return TruncToInt(value + m_valueBias);
}
