/*
 * Turns a greyscale pipeline document and an image header into lookup tables for the modality, VOI
 * and presentation stages. The constructor parses the document and keeps its root; each stage
 * getter then builds its table on request through SelectStage, which tests node filters against
 * header attributes and leaves the building to CCurveCreator. The creator owns the tables and
 * hands out raw pointers, so a pointer lasts only until its table is replaced or the creator is
 * assigned to or destroyed.
 */
#include "korvia/graycurves/LUTCreator.h"

#include "korvia/graycurves/CurveCreator.h"

#include <cstdlib>

using xmlutil::Node;
using xmlutil::NodeList;

namespace graycurves {
// One stage's element name and the messages SelectStage throws for it. The constants below fill it
// by position, so a moved field must move in all three. Messages are thrown as bare pointers and
// have to be string literals, which outlive the unwinding.
struct StageTexts {
    const char* stage;
    const char* noStage;
    const char* noLutList;
    const char* lutCount;
    const char* lutItem;
    const char* noCurveList;
    const char* curveCount;
    const char* curveItem;
};
}  // namespace graycurves

using graycurves::StageTexts;

CLUTCreator::CLUTCreator(const std::u16string& document, const std::string& installDir,
                         DSXHeader* header)
    : m_header(header), m_installDir(installDir) {
    // Parsed once for every pipeline of the same document.
    m_document = xmlutil::ParseDocument(document);
    m_documentNode = Node(xmlutil::DocumentNode(*m_document));
    if (!m_documentNode) throw "Unable to query for XML node interface";
    m_root = xmlutil::GetNode(m_documentNode, "GreyscalePipeline", "Unable to find GreyscalePipeline node");
}

CLUTCreator::~CLUTCreator() = default;

// The built tables are left out: the copy starts with none and builds its own when asked.
CLUTCreator::CLUTCreator(const CLUTCreator& other)
    : m_header(other.m_header), m_root(other.m_root),
      m_document(other.m_document), m_documentNode(other.m_documentNode),
      m_installDir(other.m_installDir) {}

CLUTCreator& CLUTCreator::operator=(const CLUTCreator& other) {
    // Without this check, self-assignment would throw away tables that still fit; for any other
    // source they belong to the former header and document and must go.
    if (this == &other) return *this;
    m_modality.reset();
    m_voi.reset();
    m_postVoiWindow.reset();
    m_presentation.reset();
    m_output.reset();
    m_header = other.m_header;
    m_root = other.m_root;
    m_document = other.m_document;
    m_documentNode = other.m_documentNode;
    m_installDir = other.m_installDir;
    return *this;
}

// Appends to names without clearing it and returns how many were added; a type outside the three
// stages gives 0. Filters are not consulted, so curves that do not apply to the current image are
// listed too.
int CLUTCreator::GetLUTNames(LUT_TYPE type, std::vector<std::string>& names) {
    const char* stage;
    const char* missing;
    switch (type) {
    case LUT_MODALITY: stage = "Modality"; missing = "GetLUTNames: Unable to find Modality node"; break;
    case LUT_VOI: stage = "VOI"; missing = "GetLUTNames: Unable to find VOI node"; break;
    case LUT_PRESENTATION:
        stage = "Presentation";
        missing = "GetLUTNames: Unable to find Presentation node";
        break;
    default: return 0;
    }
    Node stageNode = xmlutil::GetNode(m_root, stage, missing);
    NodeList curves = xmlutil::GetNodeList(stageNode, ".//Curve", "GetLUTNames: No Curve nodes found");
    int count = xmlutil::GetListLength(curves, "GetModalityLUT: Unable to get length of LUT list");
    for (int i = 0; i < count; ++i) {
        Node curve;
        if (!xmlutil::GetListItem(curves, i, curve, "GetLUTNames: Unable to get curve from list"))
            throw "GetLUTNames: Unexpected failure in getting list item";
        names.push_back(CCurveCreator::GetCurveName(curve));
    }
    return count;
}

// Filters are judged in order under one running mode: all-of at first, any-of from the first
// filter with logic "or" to the end of the list. All-of fails at the first mismatch, any-of
// succeeds at the first match. With "or" on the first of three filters and results no, no, yes,
// the third returns true; without it the first already returns false. An empty list counts as a
// match.
bool CLUTCreator::IsImageMatch(int count, const NodeList& filters) {
    if (!m_header) throw "IsImageMatch(): No referenced DICOM object set";
    bool anyOf = false;
    for (int i = 0; i < count && i < static_cast<int>(filters.size()); ++i) {
        const Node& filter = filters[i];
        std::string group, element, matchType, value, logic;
        xmlutil::GetAttributeValue(filter, "group", group);
        xmlutil::GetAttributeValue(filter, "element", element);
        xmlutil::GetAttributeValue(filter, "matchtype", matchType);
        xmlutil::GetAttributeValue(filter, "value", value);
        try {
            xmlutil::GetAttributeValue(filter, "logic", logic);
            if (logic == "or") anyOf = true;
        } catch (const char*) {
            // no logic attribute: the mode stays as it is
        }
        // Tag numbers are read as hexadecimal: "0028" becomes 0x28, which is 40.
        auto g = static_cast<unsigned short>(std::strtoul(group.c_str(), nullptr, 16));
        auto e = static_cast<unsigned short>(std::strtoul(element.c_str(), nullptr, 16));
        std::string text;  // an attribute absent from the header compares as empty text
        m_header->GetTagToString(g, e, text);
        bool match;
        if (matchType == "contains")
            match = text.find(value) != std::string::npos;
        else if (matchType == "exact")
            match = text == value;
        else
            throw "IsImageMatch(): Unsupported match type";
        if (!anyOf && !match) return false;
        if (anyOf && match) return true;
    }
    return !anyOf;
}

// Takes the first matching curve of the first matching LUT that has one; a matching LUT without
// such a curve only moves the search on. With no match the stage becomes an identity table, so
// null comes back only without a root or when the chosen curve builds no table.
std::unique_ptr<CLookupTable> CLUTCreator::SelectStage(const StageTexts& t, int voiFunction,
                                                       int srcMax, int dstMax) {
    if (!m_root) return nullptr;
    Node stage = xmlutil::GetNode(m_root, t.stage, t.noStage);
    NodeList luts = xmlutil::GetNodeList(stage, "LUT", t.noLutList);
    int lutCount = xmlutil::GetListLength(luts, t.lutCount);
    for (int i = 0; i < lutCount; ++i) {
        Node lut;
        if (!xmlutil::GetListItem(luts, i, lut, t.lutItem)) throw t.lutItem;
        int filterCount = 0;
        NodeList filters;
        if (xmlutil::IsFilteredNode(lut, filterCount, filters) && !IsImageMatch(filterCount, filters))
            continue;
        NodeList curves = xmlutil::GetNodeList(lut, "Curve", t.noCurveList);
        int curveCount = xmlutil::GetListLength(curves, t.curveCount);
        for (int k = 0; k < curveCount; ++k) {
            Node curve;
            if (!xmlutil::GetListItem(curves, k, curve, t.curveItem)) throw t.curveItem;
            int curveFilters = 0;
            NodeList cf;
            if (xmlutil::IsFilteredNode(curve, curveFilters, cf) && !IsImageMatch(curveFilters, cf))
                continue;
            // The first matching curve ends the search, even when it builds no table.
            return CCurveCreator::CreateLUT(curve, m_header, voiFunction, m_installDir, srcMax, dstMax);
        }
    }
    return std::make_unique<CIdentityLUT>();
}

namespace {

const StageTexts kModality{
    "Modality",
    "GetModalityLUT(): Unable to find Modality node",
    "GetModalityLUT(): Unable to find layout node",
    "GetModalityLUT(): Unable to get length of LUT list",
    "GetModality(): Problem getting individual LUTs",
    "GetModalityLUT(): Unable to find any modality LUT curves",
    "GetModalityLUT(): Unable to get length of Curve list",
    "GetModalityLUT(): Unable to find a modality LUT curve"};
const StageTexts kVoi{
    "VOI",
    "GetVOILUT(): Unable to find VOI node",
    "GetVOILUT(): Unable to find layout node",
    "GetVOILUT(): Unable to get length of LUT list",
    "GetVOILUT: Problem getting individual LUTs",
    "GetVOILUT(): Unable to find any modality LUT curves",
    "GetVOILUT(): Unable to get length of Curve list",
    "GetVOILUT: Unable to find a modality LUT curve"};
const StageTexts kPresentation{
    "Presentation",
    "GetPresentationLUT: Unable to find Presentation node",
    "GetPresentationLUT: Unable to find layout node",
    "GetPresentationLUT: Unable to get length of LUT list",
    "GetPresentationLUT: Problem getting individual LUTs",
    "GetPresentationLUT: Unable to find any modality LUT curves",
    "GetPresentationLUT: Unable to get length of Curve list",
    "GetPresentationLUT: Unable to find a modality LUT curve"};

}  // namespace

// Built once and kept: later calls return the same table whatever voiFunction, srcMax and dstMax
// they pass. A null result is not remembered, so the next call searches again.
CLookupTable* CLUTCreator::GetModalityLUT(int voiFunction, int srcMax, int dstMax, const char*) {
    if (!m_header) throw "GetModalityLUT(): No referenced DICOM object set";
    if (m_modality) return m_modality.get();
    m_modality = SelectStage(kModality, voiFunction, srcMax, dstMax);
    return m_modality.get();
}

CLookupTable* CLUTCreator::GetPresentationLUT(int voiFunction, int srcMax, int dstMax, const char*) {
    // The kept table is looked for before the header, so it is still returned when m_header is
    // null.
    if (m_presentation) return m_presentation.get();
    if (!m_header) throw "GetPresentationLUT: No referenced DICOM object set";
    m_presentation = SelectStage(kPresentation, voiFunction, srcMax, dstMax);
    return m_presentation.get();
}

// Without a name, the kept table is returned or built from the filters. With a name, the table is
// built anew on each call, filters are passed over, and the result replaces the kept table, so
// later unnamed calls return it too. An unknown name gives null and leaves the kept table in
// place.
CLookupTable* CLUTCreator::GetVOILUT(int voiFunction, int srcMax, int dstMax, const char* curveName) {
    bool byName = curveName && *curveName;
    if (!byName && m_voi) return m_voi.get();
    if (!m_header) throw "GetVOILUT(): No referenced DICOM object set";
    if (!byName) {
        m_voi = SelectStage(kVoi, voiFunction, srcMax, dstMax);
        return m_voi.get();
    }
    if (!m_root) return nullptr;
    Node stage = xmlutil::GetNode(m_root, "VOI", "GetVOILUT(): Unable to find VOI node");
    NodeList curves = xmlutil::GetNodeList(stage, ".//Curve", "GetVOILUT: Unable to get curve list");
    int count = xmlutil::GetListLength(curves, "GetVOILUT: Unable to get length of curve list");
    for (int i = 0; i < count; ++i) {
        Node curve;
        if (!xmlutil::GetListItem(curves, i, curve, "GetVOILUT: Unable to get curve from list"))
            throw "GetVOILUT: Unexpected failure in getting list item";
        if (CCurveCreator::GetCurveName(curve) != curveName) continue;
        // Named curves may read any attribute, so the header answers from the full data set
        // while the table is built, and goes back to its former source afterwards.
        int kind = 0;
        m_header->GetSourceKind(&kind);
        m_header->Load(1, nullptr, nullptr, nullptr);
        std::unique_ptr<CLookupTable> table;
        // A throwing build must also put the header's source back, or later reads would go on
        // using the changed one. m_voi is assigned only after that, so a failure leaves the
        // earlier table in place.
        try {
            table = CCurveCreator::CreateLUT(curve, m_header, voiFunction, m_installDir, srcMax, dstMax);
        } catch (...) {
            m_header->Load(kind, nullptr, nullptr, nullptr);
            throw;
        }
        m_header->Load(kind, nullptr, nullptr, nullptr);
        m_voi = std::move(table);
        return m_voi.get();
    }
    return nullptr;
}

// Builds from the header by LUT index instead of from the document, ignoring any kept table. The
// result takes the m_voi slot, so unnamed GetVOILUT calls return it until it is replaced.
CLookupTable* CLUTCreator::CreateVOILUT(int voiLutIndex, int srcMax, int dstMax) {
    m_voi = CCurveCreator::CreateLUT(m_header, voiLutIndex, srcMax, dstMax);
    return m_voi.get();
}
