// The table-driven lookup tables: a text file of values, and the tables an image header carries.
#pragma once

#include "korvia/graycurves/LookupTable.h"

#include <cstdint>
#include <vector>

class CDataLUT : public CLookupTable {
public:
    CDataLUT(int entries, int firstValue, int bitDepth)
        : m_entries(entries), m_firstValue(firstValue), m_bitDepth(bitDepth) {}
    int GetOutput(int) const override { return 0; }
    std::string GetType() const override { return "Data"; }
    int GetEntries() const { return m_entries; }
    int GetFirstValue() const { return m_firstValue; }
    int GetBitDepth() const { return m_bitDepth; }

protected:
    int m_entries;
    int m_firstValue;
    int m_bitDepth;
};

// One line per input value from 0; each line's leading decimal integer.
class CFileDataLUT : public CDataLUT {
public:
    CFileDataLUT(int entries, int firstValue, int bitDepth, const std::string& path);
    int GetOutput(int x) const override;
    const std::vector<int>& GetValues() const { return m_values; }

private:
    std::vector<int> m_values;
};

// Entries as bytes (bit depth 8) or unsigned 16-bit words (9 to 16), entry k at byte or word k.
class CHeaderLUT : public CDataLUT {
public:
    CHeaderLUT(int entries, int firstValue, int bitDepth, int headerVOILUTIndex)
        : CDataLUT(entries, firstValue, bitDepth), m_headerVOILUTIndex(headerVOILUTIndex) {}
    int GetOutput(int x) const override;

    // Frees any storage held and returns a zeroed block of the given size for filling.
    std::uint8_t* AllocateStorage(int bytes);
    int GetStorageSize() const { return static_cast<int>(m_storage.size()); }
    const std::uint8_t* GetStorage() const { return m_storage.empty() ? nullptr : m_storage.data(); }
    int GetHeaderVOILUTIndex() const { return m_headerVOILUTIndex; }
    // Entry k as stored (bytes or words by bit depth); 0 beyond the storage.
    int GetEntry(int k) const;
    void SetEntry(int k, int value);

protected:
    // The entry an input selects: entry 0 at or below the first value, the last above the range.
    int SelectEntry(int x) const;

    std::vector<std::uint8_t> m_storage;
    bool m_hasStorage = false;
    int m_headerVOILUTIndex;
};

// A header VOI LUT whose entries are scaled onto the destination range.
class CHeaderVOILUT : public CHeaderLUT {
public:
    CHeaderVOILUT(int entries, int firstValue, int bitDepth, int headerVOILUTIndex, int srcMax,
                  int dstMax);
    int GetOutput(int x) const override;
    void CalculateScale();
    double GetScale() const { return m_scale; }
    int GetSrcMax() const { return m_srcMax; }
    int GetDstMax() const { return m_dstMax; }

private:
    double m_scale;
    int m_srcMax;
    int m_dstMax;
};
