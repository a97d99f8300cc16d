// One image's chain of lookup-table stages, from stored values to display values.
// Not thread-safe: a pipeline is used by one thread at a time.
#pragma once

#include "korvia/graycurves/DisplayRamp.h"
#include "korvia/graycurves/LUTCreator.h"
#include "korvia/graycurves/TransferPipeline.h"
#include "korvia/graycurves/VOILUTModule.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CGrayscalePipeline : public CLUTCreator {
public:
    CGrayscalePipeline(const std::u16string& document, const std::string& installDir,
                       DSXHeader* header);
    ~CGrayscalePipeline() override;
    CGrayscalePipeline(const CGrayscalePipeline&) = default;  // the copy starts without stages

    bool CreatePipeline(int voiFunction, int inputMax, int outputMax, const char* curveName);
    bool UpdatePipeline(const CTransferPipeline& record);
    void GetPipeline(CTransferPipeline& record) const { record = m_record; }
    // Fills table[0..lastIndex]; the table must hold lastIndex + 1 bytes. A display table needs
    // only the stored range: lastIndex 2^BitsStored - 1, signed values moved up by the value bias.
    bool CalculateLUT(unsigned char* table, int lastIndex) const;
    // Only the entries table[firstIndex..lastIndex], e.g. those of the smallest and largest value an
    // image holds; each is what the whole table holds there, the others are left as they are.
    bool CalculateLUT(unsigned char* table, int firstIndex, int lastIndex) const;
    // CalculateLUT(table, lastIndex)'s bytes, shared with every pipeline whose stages give the same
    // table: the process keeps the last few made (any thread's). Null where CalculateLUT fails;
    // throws where it throws.
    std::shared_ptr<const std::vector<unsigned char>> SharedLUT(int lastIndex) const;
    // The display values of a frame in one pass: out[i] = table[values[i] + indexBias]; every
    // index must lie in the table (stored values within Bits Stored do).
    static void ApplyLUT(const unsigned char* table, int indexBias, const int16_t* values, std::size_t count,
                         unsigned char* out);
    // The table of CalculateLUT(table, lastIndex) as arithmetic, for a linear window between whole
    // rescales and a linear output; none for other stages or where this machine has no vector
    // pass. Its Fit() over the entries a frame reads is what lets it stand for the table.
    std::optional<CDisplayRamp> Ramp(int lastIndex) const;
    static void ApplyLUT(const unsigned char* table, int indexBias, const uint16_t* values, std::size_t count,
                         unsigned char* out);

    void SetName(LUT_TYPE type, const std::string& name);
    std::string GetName(LUT_TYPE type) const;
    std::string GetType(LUT_TYPE type) const;
    void SetZAZAVBias(int bias);
    void SetDispLUTInvert(bool invert) { m_record.m_invert = invert; }
    void SetWindowWidthCentre(int width, int centre);
    void SetWindowProvided(bool provided);
    int GetWindowWidth() const;
    int GetWindowCentre() const;
    bool IsWindowProvided() const;
    void SetAlpha(double alpha);
    bool SetVOILUTTransferFunc(int function);
    bool IsUsedModalityLUT() const { return m_modality != nullptr; }

    // The header's VOI choices.
    int GetVOILUTNum() const { return static_cast<int>(m_voiLuts.m_entries.size()); }
    int GetVOILUTIndex() const { return m_voiLuts.m_currentIndex; }
    int GetVOILUTIndex(const std::string& idName) const;
    std::string GetVOILUTExplanation(int index) const;
    std::string GetVOILUTIDName(int index) const;
    bool IsVOIDataLUT(int index) const;
    bool SetVOILUTIndex(int index);
    std::string GetCurveDescription() const;

private:
    void CreateVOILUTBS(int function, int maximum, double alpha);
    // Every input of the display table as bytes; none where a stage is of a type it does not know.
    std::optional<std::string> TableKey(int lastIndex) const;
    void RetrievePipelineParameter();
    void RetrieveVOILUTModule();
    CLookupTable* Stage(LUT_TYPE type) const;
    CWindowLUT* WindowTarget() const;

    CTransferPipeline m_record;
    CVOILUTModule m_voiLuts;
};
