// Reading the LUT tables an image header carries (modality, VOI and presentation sequences).
#pragma once

#include "korvia/dsx/DSXHeader.h"
#include "korvia/graycurves/DataLUTs.h"

namespace graycurves {

struct LutDescriptor {
    int entries = 0;
    int firstValue = 0;
    int bitDepth = 0;
};

enum class Locate { Found, NoSequence, NoItem, NoDescriptor };

// Finds item `index` of the sequence and reads its LUT Descriptor. Throws only
// "CreateLUT: Could not parse LUT descriptor" for a descriptor it cannot use.
Locate LocateLut(DSXHeader* header, DSXTag sequenceTag, int index, int& item, LutDescriptor& d);

LutDescriptor ParseDescriptor(const std::string& text);

// Reads the item's LUT Data into the table's storage, whether the header delivers 16-bit
// words or a decimal text, and masks every entry to the bit depth. false when the header
// refuses the data. emptyFails: an empty LUT Data gives false.
bool ReadLutData(DSXHeader* header, int item, CHeaderLUT& table, bool emptyFails);

}  // namespace graycurves
