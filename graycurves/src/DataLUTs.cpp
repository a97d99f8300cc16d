/*
 * Maps pixel values through tables loaded from a text file or filled from header bytes. Each
 * lookup removes the value bias, applies the input mapping, holds the result within the table's
 * ends and adds the bias back to the entry. Header tables need AllocateStorage before SetEntry,
 * and a VOI table needs its entries in place before CalculateScale.
 */
#include "korvia/graycurves/DataLUTs.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Trunc.h"

using graycurves::TruncToInt;

// --- file data -------------------------------------------------------------------------------

CFileDataLUT::CFileDataLUT(int entries, int firstValue, int bitDepth, const std::string& path)
    : CDataLUT(entries, firstValue, bitDepth) {
    std::ifstream in(path);
    if (!in.is_open()) throw "CFileDataLUT: Construction failed to open data file";
    // At least one value, so that every input has a line to read.
    m_values.assign(entries > 0 ? entries : 1, 0);
    std::string line;
    // A file with fewer lines than entries leaves the remaining values 0; surplus lines are not
    // read.
    for (int i = 0; i < entries && std::getline(in, line); ++i) {
        if (line.size() > 255) line.resize(255);
        m_values[i] = std::atoi(line.c_str());
    }
}

int CFileDataLUT::GetOutput(int x) const {
    // The mapped input is itself the line index; the first value is only a lower limit and is not
    // subtracted.
    int v = MapBiased(x);
    int last = static_cast<int>(m_values.size()) - 1;
    int value;
    if (v < m_firstValue || v < 0)  // inputs below line 0 read the first line
        value = m_values[0];
    else if (v <= last)
        value = m_values[v];
    else
        value = m_values[last];
    return value + m_valueBias;
}

// --- header data -----------------------------------------------------------------------------

std::uint8_t* CHeaderLUT::AllocateStorage(int bytes) {
    // Zero-filled, so entries never set read as 0. A later call may move the storage and
    // invalidate the returned pointer.
    m_storage.assign(bytes > 0 ? static_cast<std::size_t>(bytes) : 0, 0);
    m_hasStorage = true;
    return m_storage.data();
}

int CHeaderLUT::GetEntry(int k) const {
    if (k < 0) return 0;
    if (m_bitDepth == 8) {
        return static_cast<std::size_t>(k) < m_storage.size() ? m_storage[k] : 0;
    }
    // Depths other than 8 take two bytes an entry: with 6 bytes, entry 2 is the last and entry 3
    // reads as 0.
    if (static_cast<std::size_t>(k) * 2 + 2 > m_storage.size()) return 0;
    std::uint16_t w;
    std::memcpy(&w, m_storage.data() + static_cast<std::size_t>(k) * 2, 2);
    return w;
}

void CHeaderLUT::SetEntry(int k, int value) {
    if (k < 0) return;
    if (m_bitDepth == 8) {
        if (static_cast<std::size_t>(k) < m_storage.size()) m_storage[k] = static_cast<std::uint8_t>(value);
        return;
    }
    if (static_cast<std::size_t>(k) * 2 + 2 > m_storage.size()) return;
    // Only the low 16 bits are kept, as the low 8 are above, where 300 is stored as 44.
    std::uint16_t w = static_cast<std::uint16_t>(value);
    std::memcpy(m_storage.data() + static_cast<std::size_t>(k) * 2, &w, 2);
}

int CHeaderLUT::SelectEntry(int x) const {
    int v = MapBiased(x);
    if (v <= m_firstValue) return GetEntry(0);
    // Widened so that the sum cannot overflow int. First value -1024 with 4096 entries ends at
    // 3071, and input 0 selects entry 1024.
    long long last = static_cast<long long>(m_firstValue) + m_entries - 1;
    if (v > last) return GetEntry(m_entries - 1);
    return GetEntry(v - m_firstValue);
}

int CHeaderLUT::GetOutput(int x) const {
    if (m_bitDepth < 8 || m_bitDepth > 16) throw "CHeaderLUT::GetOutput: Unexpected bitdepth";
    return SelectEntry(x) + m_valueBias;
}

CHeaderVOILUT::CHeaderVOILUT(int entries, int firstValue, int bitDepth, int headerVOILUTIndex,
                             int srcMax, int dstMax)
    : CHeaderLUT(entries, firstValue, bitDepth, headerVOILUTIndex),
      m_scale(static_cast<double>(dstMax) / srcMax), m_srcMax(srcMax), m_dstMax(dstMax) {}

int CHeaderVOILUT::GetOutput(int x) const {
    if (m_bitDepth < 8 || m_bitDepth > 16) throw "CHeaderVOILUT::GetOutput: Unexpected bitdepth";
    // The bias is added after scaling and so is never scaled itself.
    return TruncToInt(m_scale * SelectEntry(x)) + m_valueBias;
}

void CHeaderVOILUT::CalculateScale() {
    if (m_bitDepth < 8 || m_bitDepth > 16) throw "CHeaderVOILUT::GetOutput: Unexpected bitdepth";
    // When the table's full range equals the source range, as 12 bits and 4095 do, the
    // constructor's dstMax / srcMax stays. Otherwise the largest entry is mapped to dstMax.
    if ((1 << m_bitDepth) - 1 == m_srcMax) return;
    if (!m_hasStorage) return;
    int largest = 0;
    for (int k = 0; k < m_entries; ++k) {
        int e = GetEntry(k);
        if (e > largest) largest = e;
    }
    // An all-zero table divides by 1, not 0.
    m_scale = static_cast<double>(m_dstMax) / (largest > 0 ? largest : 1);
}
