// The formula tables: linear window and rescale, identity, inverse, sigmoid, misometric, gamma.
#pragma once

#include "korvia/graycurves/LookupTable.h"

// Also the base of the identity and inverse tables, which replace GetOutput and so ignore the
// slope and intercept kept here.
class CLinearLUT : public CWindowLUT {
public:
    explicit CLinearLUT(int dstMax = 255, double slope = 1.0, double intercept = 0.0);
    CLinearLUT(int width, int centre, int dstMax, double slope, double intercept);
    int GetOutput(int x) const override;
    std::string GetType() const override { return "Lin"; }

    double GetRescaleSlope() const { return m_slope; }
    void SetRescaleSlope(double slope) { m_slope = slope; }
    double GetRescaleIntercept() const { return m_intercept; }
    void SetRescaleIntercept(double intercept) { m_intercept = intercept; }
    int GetDstMax() const { return m_dstMax; }

protected:
    double m_slope;
    double m_intercept;
    int m_dstMax;
};

// Passes the input through with no window, rescale or clamp; the 255 given to the base does not
// limit the output.
class CIdentityLUT : public CLinearLUT {
public:
    CIdentityLUT() : CLinearLUT(255, 1.0, 0.0) {}
    int GetOutput(int x) const override { return x; }
    std::string GetType() const override { return "Id"; }
};

class CInverseLUT : public CLinearLUT {
public:
    explicit CInverseLUT(int inverseMax) : CLinearLUT(255, 1.0, 0.0), m_inverseMax(inverseMax) {}
    // Reverses the range from bias to inverseMax + bias onto itself. The bias counts twice because
    // x already contains it and the result must contain it too: with inverseMax 100 and bias 10,
    // 10 gives 110 and 110 gives 10. Nothing is clamped, so 111 gives 9.
    int GetOutput(int x) const override { return m_inverseMax + 2 * m_valueBias - x; }
    std::string GetType() const override { return "Inv"; }
    // Differs from GetDstMax(), which stays at 255 for this type whatever maximum was given.
    int GetInverseMax() const { return m_inverseMax; }

private:
    int m_inverseMax;
};

class CSigmoidLUT : public CWindowLUT {
public:
    explicit CSigmoidLUT(int dstMax = 255, double alpha = 4.0, bool alphaProvided = false);
    CSigmoidLUT(int width, int centre, int dstMax, double alpha, bool alphaProvided);
    int GetOutput(int x) const override;
    std::string GetType() const override { return "Sig"; }

    double GetAlpha() const { return m_alpha; }
    // Leaves the provided flag as it was; a caller for whom alpha now counts as given must also
    // call SetAlphaProvided.
    void SetAlpha(double alpha) { m_alpha = alpha; }
    bool IsAlphaProvided() const { return m_alphaProvided; }
    void SetAlphaProvided(bool provided) { m_alphaProvided = provided; }
    int GetDstMax() const { return m_dstMax; }

private:
    // Members are initialised in this order, not in the order of the constructor's parameters, so
    // alpha's initialiser must not read m_dstMax.
    double m_alpha;
    int m_dstMax;
    bool m_alphaProvided;
};

// The misometric window: one side of a power curve, beta choosing side and steepness.
class CAsymmetricLUT : public CWindowLUT {
public:
    explicit CAsymmetricLUT(int dstMax = 255, double alpha = 4.0, double beta = 0.25,
                            bool alphaProvided = false, bool betaProvided = false);
    CAsymmetricLUT(int width, int centre, int dstMax, double alpha, double beta,
                   bool alphaProvided, bool betaProvided);
    int GetOutput(int x) const override;
    std::string GetType() const override { return "Miso"; }
    void SetWindowWidth(int width) override;
    // Width and centre are overridden here, which the sigmoid table does not do, so changes made
    // through a CWindowLUT pointer reach this class as well.
    void SetWindowCentre(int centre) override;

    double GetAlpha() const { return m_alpha; }
    void SetAlpha(double alpha);
    double GetBeta() const { return m_beta; }
    void SetBeta(double beta);
    bool IsAlphaProvided() const { return m_alphaProvided; }
    void SetAlphaProvided(bool provided) { m_alphaProvided = provided; }
    bool IsBetaProvided() const { return m_betaProvided; }
    void SetBetaProvided(bool provided) { m_betaProvided = provided; }
    int GetDstMax() const { return m_dstMax; }
    // Returns the stored value without working it out again.
    double GetThreshold() const { return m_x0; }

private:
    void CalculatePower();
    void CalculateConstants();

    // No constructor or setter takes m_p or m_x0 from the caller; they hold these starting values
    // until the class assigns others.
    double m_p = 0.25;
    double m_x0 = 0.0;
    double m_alpha;
    double m_beta;
    bool m_alphaProvided;
    bool m_betaProvided;
    int m_dstMax;
};

// Derives from CLookupTable directly, so it has no window width or centre and cannot be used where
// a CWindowLUT is expected. There are no setters either: a different gamma or range needs a new
// table.
class CGammaLUT : public CLookupTable {
public:
    explicit CGammaLUT(int gammaMax = 65535, int dstMax = 255, double gamma = 1.0);
    int GetOutput(int x) const override;
    std::string GetType() const override { return "Gam"; }

    int GetGammaMax() const { return m_gammaMax; }
    int GetDstMax() const { return m_dstMax; }
    double GetGamma() const { return m_gamma; }

private:
    int m_gammaMax;
    int m_dstMax;
    double m_gamma;
    // Both inverses are declared after m_gammaMax and m_gamma, so their initialisers can read
    // those two; moving them up would make such a read see unset values.
    double m_inverseGamma;
    double m_inverseGammaMax;
};
