/*
 * Evaluates the curved display tables, sigmoid, asymmetric and gamma, one input at a time from
 * their formulas. The two windowed shapes map the input with MapBiased and fall back to a step at
 * the centre while they have no positive width. The asymmetric table also keeps a derived power
 * and threshold, which its setters must refresh before GetOutput reads them.
 */
#include "korvia/graycurves/FormulaLUTs.h"

#include <cmath>

#include "Trunc.h"

using graycurves::TruncToInt;

// --- sigmoid ---------------------------------------------------------------------------------

CSigmoidLUT::CSigmoidLUT(int dstMax, double alpha, bool alphaProvided)
    : CWindowLUT(0, 0, false), m_alpha(alpha), m_dstMax(dstMax), m_alphaProvided(alphaProvided) {
    if (dstMax < 255) throw "CSigmoidLUT construction error: dst_max cannot be less than 255";
    if (alpha < 0) throw "CSigmoidLUT construction error: alpha value cannot be less than 0";
}

CSigmoidLUT::CSigmoidLUT(int width, int centre, int dstMax, double alpha, bool alphaProvided)
    : CWindowLUT(width, centre, true), m_alpha(alpha), m_dstMax(dstMax),
      m_alphaProvided(alphaProvided) {
    if (width <= 0) throw "CSigmoidLUT construction error: width value less than or equal to 0";
    if (dstMax < 255) throw "CSigmoidLUT construction error: dst_max cannot be less than 255";
    if (alpha < 0) throw "CSigmoidLUT construction error: alpha value cannot be less than 0";
}

// The centre lands on half of m_dstMax, and alpha sets the steepness relative to the width. With
// m_dstMax 255, alpha 4, width 100, centre 50 and no value bias, v = 50 gives 127.5, cut to 127,
// and v = 100 gives 255 / (1 + exp(-2)), cut to 224.
int CSigmoidLUT::GetOutput(int x) const {
    int v = MapBiased(x);
    if (m_windowWidth <= 0)  // no window yet: a step at the centre keeps evaluation defined
        return (v < m_windowCentre ? 0 : m_dstMax) + m_valueBias;
    double s = m_dstMax / (1.0 + std::exp(-m_alpha * (v - m_windowCentre) / m_windowWidth));
    return TruncToInt(s + m_valueBias);
}

// --- misometric ------------------------------------------------------------------------------

CAsymmetricLUT::CAsymmetricLUT(int dstMax, double alpha, double beta, bool alphaProvided,
                               bool betaProvided)
    : CWindowLUT(0, 0, false), m_alpha(alpha), m_beta(beta), m_alphaProvided(alphaProvided),
      m_betaProvided(betaProvided), m_dstMax(dstMax) {
    if (dstMax < 255) throw "CAsymmetricLUT construction error: nDstMax cannot be less than 255";
    if (alpha < 0) throw "CAsymmetricLUT construction error: dAlpha value cannot be less than 0";
    if (beta < -1.0 || beta > 1.0)
        throw "CAsymmetricLUT construction error: dBeta value out of range [-1,1]";
    // Only the power is set here; GetOutput does not read the threshold until there is a positive
    // width, and SetWindowWidth computes it then.
    CalculatePower();
}

CAsymmetricLUT::CAsymmetricLUT(int width, int centre, int dstMax, double alpha, double beta,
                               bool alphaProvided, bool betaProvided)
    : CWindowLUT(width, centre, true), m_alpha(alpha), m_beta(beta),
      m_alphaProvided(alphaProvided), m_betaProvided(betaProvided), m_dstMax(dstMax) {
    if (width <= 0) throw "CAsymmetricLUT construction error: width value less than or equal to 0";
    if (dstMax < 255) throw "CAsymmetricLUT construction error: dst_max cannot be less than 255";
    if (alpha < 0) throw "CAsymmetricLUT construction error: alpha value cannot be less than 0";
    if (beta < -1.0 || beta > 1.0)
        throw "CAsymmetricLUT construction error: beta value out of range [-1,1]";
    CalculatePower();
    CalculateConstants();
}

// Keeps the power at 0.01 or more, since GetOutput uses 1 / m_p as an exponent. The sign of beta
// is dropped here and picks the branch elsewhere.
void CAsymmetricLUT::CalculatePower() {
    m_p = std::fabs(m_beta);
    if (m_p <= 0.01) m_p = 0.01;
}

// Finds where the curve meets its limit: m_dstMax above the centre for positive beta, 0 below it
// otherwise. With m_dstMax 255, alpha 1, beta 1, width 100 and centre 50, span is 100 * (1 -
// 1/255) = 99.6 and m_x0 is 149.6; there the formula gives 256 / (1/255 + 1) = 255, so the curve
// joins its flat end without a jump.
void CAsymmetricLUT::CalculateConstants() {
    if (m_alpha * m_p == 0.0) {  // a flat curve: the threshold lies at infinity
        m_x0 = m_beta > 0 ? HUGE_VAL : -HUGE_VAL;
        return;
    }
    double k = m_windowWidth / (m_alpha * m_p);
    double span = k * (1.0 - std::pow(static_cast<double>(m_dstMax), -m_p));
    m_x0 = m_beta > 0 ? m_windowCentre + span : m_windowCentre - span;
}

void CAsymmetricLUT::SetWindowWidth(int width) {
    m_windowWidth = width;
    CalculateConstants();
}

void CAsymmetricLUT::SetWindowCentre(int centre) {
    m_windowCentre = centre;
    CalculateConstants();
}

void CAsymmetricLUT::SetAlpha(double alpha) {
    m_alpha = alpha;
    CalculateConstants();
}

void CAsymmetricLUT::SetBeta(double beta) {
    m_beta = beta;
    // The power comes first because the threshold is computed from it.
    CalculatePower();
    CalculateConstants();
}

// For alpha above 0 both branches climb with v; the sign of beta only decides which end is cut off
// at m_x0. The base is held at 0 or above because pow of a negative base with a fractional
// exponent is not a number.
int CAsymmetricLUT::GetOutput(int x) const {
    int v = MapBiased(x);
    bool rising = m_beta > 0;
    if (m_windowWidth <= 0)  // no window yet: a step at the centre keeps evaluation defined
        return (v < m_windowCentre ? 0 : m_dstMax) + m_valueBias;
    double a = m_alpha * m_p / m_windowWidth;
    if (rising) {
        if (v > m_x0) return m_dstMax;
        double base = a * (m_windowCentre - v) + 1.0;
        double d = std::pow(base > 0.0 ? base : 0.0, 1.0 / m_p);
        return TruncToInt((m_dstMax + 1.0) / (d + 1.0) + m_valueBias);
    }
    if (v < m_x0) return 0;
    double base = a * (v - m_windowCentre) + 1.0;
    double e = std::pow(base > 0.0 ? base : 0.0, 1.0 / m_p);
    return TruncToInt(m_dstMax - (m_dstMax + 1.0) / (e + 1.0) + m_valueBias);
}

// --- gamma -----------------------------------------------------------------------------------

CGammaLUT::CGammaLUT(int gammaMax, int dstMax, double gamma)
    : m_gammaMax(gammaMax), m_dstMax(dstMax), m_gamma(gamma),
      m_inverseGamma(gamma == 0.0 ? 1.0 : 1.0 / gamma),
      m_inverseGammaMax(gammaMax == 0 ? 1.0 : 1.0 / gammaMax) {}

// Input is held to 0..m_gammaMax, then scaled to 0..1 and raised to 1 / gamma. With both maxima
// 255 and gamma 2, x = 64 gives 255 * sqrt(64 / 255) = 127.7, cut to 127.
int CGammaLUT::GetOutput(int x) const {
    if (x < 0) return 0;
    int input = x > m_gammaMax ? m_gammaMax : x;
    return TruncToInt(m_dstMax * std::pow(input * m_inverseGammaMax, m_inverseGamma));
}
