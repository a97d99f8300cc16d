// Builds lookup tables from one Curve element of the curve definitions document, or from a VOI
// LUT item of the image header.
#pragma once

#include "korvia/dsx/DSXHeader.h"
#include "korvia/graycurves/DataLUTs.h"
#include "korvia/graycurves/FormulaLUTs.h"
#include "korvia/graycurves/XmlUtil.h"

#include <memory>
#include <string>

class CCurveCreator {
public:
    CCurveCreator() = default;
    virtual ~CCurveCreator() = default;

    // voiFunction: 0 linear, 1 sigmoid, 2 misometric window. The table is named after the curve;
    // none for an unknown curve type or VOI function. Throws the failure text.
    static std::unique_ptr<CLookupTable> CreateLUT(const xmlutil::Node& curve, DSXHeader* header,
                                                   int voiFunction, const std::string& installDir,
                                                   int srcMax, int dstMax);
    // The header's VOI LUT item at that index (0 = first), named "DATA"; none on any failure.
    static std::unique_ptr<CHeaderVOILUT> CreateLUT(DSXHeader* header, int voiLutIndex, int srcMax,
                                                    int dstMax);
    static std::string GetCurveName(const xmlutil::Node& curve);
};
