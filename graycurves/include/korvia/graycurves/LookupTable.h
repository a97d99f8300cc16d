// Lookup tables: each maps one integer input value to one integer output value. The curve
// manager throws a plain text (const char*) on failure.
#pragma once

#include <string>

// Root of the family: input mapping, the rendering-kit value bias and a name.
class CLookupTable {
public:
    CLookupTable() = default;
    virtual ~CLookupTable() = default;
    CLookupTable(const CLookupTable&) = default;
    CLookupTable& operator=(const CLookupTable&) = default;

    // The base mapping: trunc(x * input scale + input bias). Never allocates.
    virtual int GetOutput(int x) const;
    virtual void Revert() {}
    virtual std::string GetType() const { return "LUT"; }

    double GetInputScale() const { return m_inputScale; }
    void SetInputScale(double scale) { m_inputScale = scale; }
    int GetInputBias() const { return m_inputBias; }
    void SetInputBias(int bias) { m_inputBias = bias; }
    int GetZAZAVBias() const { return m_valueBias; }
    void SetZAZAVBias(int bias) { m_valueBias = bias; }
    std::string GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }

protected:
    // The input mapping applied to x minus the value bias, as biased tables use it.
    int MapBiased(int x) const { return CLookupTable::GetOutput(x - m_valueBias); }

    double m_inputScale = 1.0;
    int m_inputBias = 0;
    int m_valueBias = 0;
    std::string m_name;
};

class CFormulaLUT : public CLookupTable {
public:
    CFormulaLUT() = default;
    int GetOutput(int) const override { return 0; }
    std::string GetType() const override { return "Form"; }
};

class CWindowLUT : public CFormulaLUT {
public:
    explicit CWindowLUT(int width = 0, int centre = 0, bool provided = false)
        : m_windowWidth(width), m_windowCentre(centre), m_windowProvided(provided) {}
    int GetOutput(int) const override { return 0; }
    std::string GetType() const override { return "Win"; }

    virtual void SetWindowWidth(int width) { m_windowWidth = width; }
    virtual void SetWindowCentre(int centre) { m_windowCentre = centre; }
    virtual int GetWindowWidth() const { return m_windowWidth; }
    virtual int GetWindowCentre() const { return m_windowCentre; }
    virtual bool IsWindowProvided() const { return m_windowProvided; }
    virtual void SetWindowProvided(bool provided) { m_windowProvided = provided; }

protected:
    int m_windowWidth;
    int m_windowCentre;
    bool m_windowProvided;
};
