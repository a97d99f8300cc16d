/*
 * Turns one curve element, or one VOI LUT item of the image header, into a named lookup table. The
 * main CreateLUT reads the CurveType text and hands over to a helper, which takes its numbers from
 * the curve's CurveParam children, from a data file or from the header. The caller's VOI function,
 * not the curve type, picks the class of a window table. Failures travel in two ways, as a thrown
 * const char* or as a null table, and callers of the main CreateLUT must expect both.
 */
#include "korvia/graycurves/CurveCreator.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "HeaderTables.h"

using namespace graycurves;
using xmlutil::Node;
using xmlutil::NodeList;

namespace {

constexpr DSXTag kModalityLutSequence = DSXMakeTag(0x0028, 0x3000);
constexpr DSXTag kVoiLutSequence = DSXMakeTag(0x0028, 0x3010);
constexpr DSXTag kPresentationLutSequence = DSXMakeTag(0x2050, 0x0010);

// The attribute's text when the header has it.
bool ReadText(DSXHeader* header, unsigned short group, unsigned short element, std::string& text) {
    text.clear();
    return header->GetTagToString(group, element, text) == 0;
}

// An absent and an empty attribute both give false and 0.0, so a caller that needs to tell a real
// 0 from a missing value must test the result.
bool ReadReal(DSXHeader* header, unsigned short group, unsigned short element, double& value) {
    std::string text;
    if (!ReadText(header, group, element, text) || text.empty()) {
        value = 0.0;
        return false;
    }
    // Parsing stops at the first character that is no part of a number, so "400\40" yields 400.
    value = std::strtod(text.c_str(), nullptr);  // the first of several values
    return true;
}

// The thrown texts of one curve type. They are string literals, so the pointer a catcher receives
// stays valid after the stack unwinds.
struct ParamTexts {
    const char* lengthFailed;
    const char* noneFound;
    const char* wrongCount;
    const char* itemMissing;
    const char* itemUnreadable;
};

const ParamTexts kLinearTexts{"CreateLUT: Linear unable to get param list length",
                              "CreateLUT: Linear no curve parameters found",
                              "CreateLUT: Linear insufficient parameters",
                              "CreateLUT: Unexpected error in getting list item",
                              "CreateLUT(): Failure getting parameter"};
const ParamTexts kSigmoidTexts{"CreateLUT: Sigmoid unable to get param list length",
                               "CreateLUT: Sigmoid no curve parameters found",
                               "CreateLUT: Sigmoid incorrect number of  parameters",
                               "CreateLUT: Unexpected failure in getting list item",
                               "CreateLUT: Failure getting parameter"};
const ParamTexts kMisometricTexts{"CreateLUT: Misometric unable to get param list length",
                                  "CreateLUT: Misometric no curve parameters found",
                                  "CreateLUeT: Misometric incorrect number of parameters",
                                  "CreateLUT: Unexpected failure in getting list item",
                                  "CreateLUT: Failure getting parameter"};

// The curve's CurveParam values, at most `limit` of them; the count tells what was found.
std::vector<double> ReadParams(const Node& curve, const ParamTexts& texts, int& count, int limit) {
    // The count can exceed the number of values returned: six parameters with a limit of 4 give
    // count 6 and four values. Callers check the count before they index the values.
    NodeList list = xmlutil::GetNodeList(curve, "CurveParam", texts.noneFound);
    count = xmlutil::GetListLength(list, texts.lengthFailed);
    std::vector<double> values;
    for (int i = 0; i < count && i < limit; ++i) {
        Node item;
        if (!xmlutil::GetListItem(list, i, item, texts.itemMissing)) throw texts.itemMissing;
        std::string text;
        try {
            xmlutil::GetNodeValue(xmlutil::NodeType::Element, item, text);
        } catch (const char*) {
            // Replaces the text thrown by the query with the one belonging to this curve type.
            throw texts.itemUnreadable;
        }
        values.push_back(std::strtod(text.c_str(), nullptr));
    }
    return values;
}

// A window-type table of the chosen VOI function; none for other functions.
std::unique_ptr<CLookupTable> MakeWindowTable(int f, bool windowed, int width, int centre, int d,
                                              double slope, double intercept, double alpha,
                                              double beta, bool alphaGiven, bool betaGiven) {
    // Without a window the shorter constructors are used, and width and centre are ignored. Slope
    // and intercept reach only the linear table, alpha the other two, beta only the asymmetric
    // one; the given flags tell whether the shape values came from the curve or are the defaults
    // passed by the caller.
    switch (f) {
    case 0:
        if (windowed) return std::make_unique<CLinearLUT>(width, centre, d, slope, intercept);
        return std::make_unique<CLinearLUT>(d, slope, intercept);
    case 1:
        if (windowed) return std::make_unique<CSigmoidLUT>(width, centre, d, alpha, alphaGiven);
        return std::make_unique<CSigmoidLUT>(d, alpha, alphaGiven);
    case 2:
        if (windowed)
            return std::make_unique<CAsymmetricLUT>(width, centre, d, alpha, beta, alphaGiven, betaGiven);
        return std::make_unique<CAsymmetricLUT>(d, alpha, beta, alphaGiven, betaGiven);
    default:
        return nullptr;
    }
}

// Parameters in order are slope, intercept, width, centre. Two or three of them give a table
// without a window, four or more a windowed one: 1, -1024, 400, 40 means slope 1, intercept -1024,
// width 400, centre 40.
std::unique_ptr<CLookupTable> CreateLinear(const Node& curve, int f, int d) {
    int count = 0;
    std::vector<double> p = ReadParams(curve, kLinearTexts, count, 4);
    if (count < 2) throw kLinearTexts.wrongCount;
    bool windowed = count >= 4;
    double slope = p[0], intercept = p[1];
    int width = windowed ? static_cast<int>(p[2]) : 0;
    int centre = windowed ? static_cast<int>(p[3]) : 0;
    // Slope and intercept are used only for function 0. For the others the curve still supplies
    // the window, while the shape falls back to alpha 4.0 and beta 0.25, flagged as not given.
    if (f == 0) return MakeWindowTable(0, windowed, width, centre, d, slope, intercept, 4.0, 0.25, false, false);
    return MakeWindowTable(f, windowed, width, centre, d, 1.0, 0.0, 4.0, 0.25, false, false);
}

// Takes alpha alone, or alpha, width and centre; two parameters are rejected because a width
// without a centre is no window. With function 0 the alpha is dropped and a linear table of slope
// 1 and intercept 0 results.
std::unique_ptr<CLookupTable> CreateSigmoid(const Node& curve, int f, int d) {
    int count = 0;
    std::vector<double> p = ReadParams(curve, kSigmoidTexts, count, 3);
    if (count != 1 && count != 3) throw kSigmoidTexts.wrongCount;
    bool windowed = count == 3;
    int width = windowed ? static_cast<int>(p[1]) : 0;
    int centre = windowed ? static_cast<int>(p[2]) : 0;
    return MakeWindowTable(f, windowed, width, centre, d, 1.0, 0.0, p[0], 0.25, true, false);
}

// Takes alpha and beta, optionally followed by width and centre, so the window starts at the third
// value here and at the second in a sigmoid curve. A sigmoid table made from this curve keeps
// alpha and drops beta.
std::unique_ptr<CLookupTable> CreateMisometric(const Node& curve, int f, int d) {
    int count = 0;
    std::vector<double> p = ReadParams(curve, kMisometricTexts, count, 4);
    if (count != 2 && count != 4) throw kMisometricTexts.wrongCount;
    bool windowed = count == 4;
    int width = windowed ? static_cast<int>(p[2]) : 0;
    int centre = windowed ? static_cast<int>(p[3]) : 0;
    return MakeWindowTable(f, windowed, width, centre, d, 1.0, 0.0, p[0], p[1], true, true);
}

// The Datafile element and its three attributes are all required, since each query throws when its
// target is absent. An attribute that is present but not numeric is read as 0 by atoi.
std::unique_ptr<CLookupTable> CreateDataFile(const Node& curve, const std::string& installDir) {
    Node file = xmlutil::GetNode(curve, "Datafile", "CreateLUT: Cannot find Filename");
    std::string name, entries, first, bits;
    xmlutil::GetNodeValue(xmlutil::NodeType::Element, file, name);
    xmlutil::GetAttributeValue(file, "entries", entries);
    xmlutil::GetAttributeValue(file, "firstpixel", first);
    xmlutil::GetAttributeValue(file, "bitdepth", bits);
    // File names may be written with backslashes; "curves\a.txt" under "/opt/k" becomes
    // "/opt/k/curves/a.txt".
    for (char& c : name)
        if (c == '\\') c = '/';
    std::string path = installDir.empty() ? name : installDir + "/" + name;
    return std::make_unique<CFileDataLUT>(std::atoi(entries.c_str()), std::atoi(first.c_str()),
                                          std::atoi(bits.c_str()), path);
}

// Either the SOP class (X-ray angiographic or radiofluoroscopic storage) or the modality code is
// enough. An attribute the header lacks leaves its text empty and so matches nothing.
bool IsAngioOrFluoro(DSXHeader* header) {
    std::string sopClass, modality;
    ReadText(header, 0x0008, 0x0016, sopClass);
    ReadText(header, 0x0008, 0x0060, modality);
    return sopClass == "1.2.840.10008.5.1.4.1.1.12.1" || sopClass == "1.2.840.10008.5.1.4.1.1.12.2" ||
           modality == "XA" || modality == "RF";
}

std::unique_ptr<CLookupTable> CreateModality(DSXHeader* header, int d) {
    bool angio = IsAngioOrFluoro(header);
    double intercept = 0.0, slope = 0.0;
    bool hasIntercept = ReadReal(header, 0x0028, 0x1052, intercept);
    bool hasSlope = ReadReal(header, 0x0028, 0x1053, slope);
    // A rescale counts only when both slope and intercept are present; with just one of them the
    // header's LUT sequence is tried instead. Angiographic and fluoroscopic images stop here with
    // an identity, whatever rescale or LUT sequence they carry.
    if ((hasIntercept && hasSlope) || angio) {
        // A slope of 0 would map every pixel to the intercept, so it is treated as no rescale.
        if (slope == 0.0 || angio) return std::make_unique<CIdentityLUT>();
        return std::make_unique<CLinearLUT>(d, slope, intercept);
    }
    int item = 0;
    LutDescriptor desc;
    try {
        // No modality table, or one whose lookup throws, means identity. Data that is located but
        // cannot be read gives null instead, so the two cases stay distinct for the caller.
        if (LocateLut(header, kModalityLutSequence, 0, item, desc) != Locate::Found)
            return std::make_unique<CIdentityLUT>();
    } catch (const char*) {
        return std::make_unique<CIdentityLUT>();
    }
    auto table = std::make_unique<CHeaderLUT>(desc.entries, desc.firstValue, desc.bitDepth, 0);
    if (!ReadLutData(header, item, *table, false)) return nullptr;
    return table;
}

// The first VOI LUT item wins over any window in the header. Unlike the modality and presentation
// helpers, this one lets a text thrown by LocateLut pass on to the caller.
std::unique_ptr<CLookupTable> CreateVOI(DSXHeader* header, int f, int srcMax, int d) {
    int item = 0;
    LutDescriptor desc;
    if (LocateLut(header, kVoiLutSequence, 0, item, desc) == Locate::Found) {
        auto table = std::make_unique<CHeaderVOILUT>(desc.entries, desc.firstValue, desc.bitDepth, 0,
                                                     srcMax, d);
        if (!ReadLutData(header, item, *table, false)) return nullptr;
        // Must follow ReadLutData, because the scale may be taken from the largest entry stored.
        table->CalculateScale();
        return table;
    }
    double width = 0.0, centre = 0.0;
    bool hasWidth = ReadReal(header, 0x0028, 0x1051, width);
    bool hasCentre = ReadReal(header, 0x0028, 0x1050, centre);
    if (hasWidth && hasCentre) {
        // Fractions are cut off, so a centre of 40.5 becomes 40 and a width of 0.7 becomes 0,
        // which the check below then treats as no window provided.
        int w = static_cast<int>(width), c = static_cast<int>(centre);
        auto table = MakeWindowTable(f, true, w, c, d, 1.0, 0.0, 4.0, 0.25, false, false);
        // The cast relies on MakeWindowTable returning only window tables; the null test covers a
        // VOI function outside 0 to 2.
        if (table && w == 0) static_cast<CWindowLUT*>(table.get())->SetWindowProvided(false);
        return table;
    }
    return MakeWindowTable(f, false, 0, 0, d, 1.0, 0.0, 4.0, 0.25, false, false);
}

// Falls back to identity as the modality stage does when no table is located, and likewise returns
// null when the located data cannot be read.
std::unique_ptr<CLookupTable> CreatePresentation(DSXHeader* header) {
    int item = 0;
    LutDescriptor desc;
    try {
        if (LocateLut(header, kPresentationLutSequence, 0, item, desc) != Locate::Found)
            return std::make_unique<CIdentityLUT>();
    } catch (const char*) {
        return std::make_unique<CIdentityLUT>();
    }
    auto table = std::make_unique<CHeaderLUT>(desc.entries, desc.firstValue, desc.bitDepth, 0);
    if (!ReadLutData(header, item, *table, true)) return nullptr;
    return table;
}

}  // namespace

std::string CCurveCreator::GetCurveName(const Node& curve) {
    std::string name;
    xmlutil::GetAttributeValue(curve, "name", name);
    return name;
}

std::unique_ptr<CLookupTable> CCurveCreator::CreateLUT(const Node& curve, DSXHeader* header,
                                                       int voiFunction, const std::string& installDir,
                                                       int srcMax, int dstMax) {
    Node typeNode = xmlutil::GetNode(curve, "CurveType", "CreateLUT: Cannot find CurveType");
    std::string type;
    xmlutil::GetNodeValue(xmlutil::NodeType::Element, typeNode, type);

    std::unique_ptr<CLookupTable> table;
    // The three header helpers use the header unchecked, so a null one is refused here. Curves of
    // the other types can be built without a header.
    if (type == "DICOMModality" || type == "DICOMVOI" || type == "DICOMPresentation") {
        if (!header) throw "CreateLUT: No referenced DICOM object set";
    }
    if (type == "DICOMModality")
        table = CreateModality(header, dstMax);
    else if (type == "DICOMVOI")
        table = CreateVOI(header, voiFunction, srcMax, dstMax);
    else if (type == "Misometric")
        table = CreateMisometric(curve, voiFunction, dstMax);
    else if (type == "Sigmoid")
        table = CreateSigmoid(curve, voiFunction, dstMax);
    else if (type == "Linear")
        table = CreateLinear(curve, voiFunction, dstMax);
    else if (type == "Identity")
        table = std::make_unique<CIdentityLUT>();
    else if (type == "Data")
        table = CreateDataFile(curve, installDir);
    else if (type == "DICOMPresentation")
        table = CreatePresentation(header);
    // An unknown CurveType, or a window curve with an unsupported VOI function, leaves the table
    // null. A curve without a name attribute throws here, and the finished table is released.
    if (table) table->SetName(GetCurveName(curve));
    return table;
}

// Builds the table for a chosen VOI LUT item without any curve element. Here a missing header, an
// item not found, unreadable data and thrown texts all end as null, so the caller has one failure
// to test.
std::unique_ptr<CHeaderVOILUT> CCurveCreator::CreateLUT(DSXHeader* header, int voiLutIndex, int srcMax,
                                                        int dstMax) {
    if (!header) return nullptr;
    try {
        int item = 0;
        LutDescriptor desc;
        if (LocateLut(header, kVoiLutSequence, voiLutIndex, item, desc) != Locate::Found) return nullptr;
        auto table = std::make_unique<CHeaderVOILUT>(desc.entries, desc.firstValue, desc.bitDepth,
                                                     voiLutIndex, srcMax, dstMax);
        if (!ReadLutData(header, item, *table, false)) return nullptr;
        table->CalculateScale();
        table->SetName("DATA");
        return table;
    } catch (const char*) {
        return nullptr;
    }
}
