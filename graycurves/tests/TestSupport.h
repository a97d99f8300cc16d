// Curve documents and headers built in code for the curve manager's tests.
#pragma once

#include "korvia/dsx/FakeDSXHeader.h"
#include "korvia/graycurves/XmlUtil.h"

#include <string>

namespace curvetest {

// The pieces go in as raw XML without escaping, so callers can pass any markup, and a literal & or
// < must already be escaped. An empty piece leaves its stage element empty.
inline std::u16string Document(const std::string& modality, const std::string& voi,
                               const std::string& presentation) {
    std::string text = "<?xml version=\"1.0\"?>\n<GreyscalePipeline><Modality>" + modality +
                       "</Modality><VOI>" + voi + "</VOI><Presentation>" + presentation +
                       "</Presentation></GreyscalePipeline>";
    return xmlutil::StringToWstring(text);
}

inline std::string Curve(const std::string& name, const std::string& type, const std::string& inner = "") {
    return "<Curve name=\"" + name + "\"><CurveType>" + type + "</CurveType>" + inner + "</Curve>";
}

// Keeps the order of the values; {"1", "2"} gives two CurveParam elements and an empty list gives
// an empty string. The result is meant for Curve's `inner`.
inline std::string Params(std::initializer_list<const char*> values) {
    std::string s;
    for (const char* v : values) s += std::string("<CurveParam>") + v + "</CurveParam>";
    return s;
}

inline std::string Filter(const char* group, const char* element, const char* match, const char* value,
                          const char* logic = nullptr) {
    std::string s = std::string("<Filter group=\"") + group + "\" element=\"" + element +
                    "\" matchtype=\"" + match + "\" value=\"" + value + "\"";
    // A null `logic` leaves the attribute out altogether, while an empty string would still write
    // it with an empty value.
    if (logic) s += std::string(" logic=\"") + logic + "\"";
    return s + "/>";
}

constexpr DSXTag Tag(unsigned short g, unsigned short e) { return DSXMakeTag(g, e); }

inline const std::u16string& StandardDocument() {
    // Built once, even when several threads make the first call together, so the returned
    // reference can be shared between them.
    static const std::u16string doc = Document(
        "<LUT>" + Curve("Modality", "DICOMModality") + "</LUT>",
        "<LUT>" + Curve("Header", "DICOMVOI") + "</LUT>",
        "<LUT>" + Curve("Identity", "Identity") + "</LUT>");
    return doc;
}

// A CT header: HU stored + 1024, a soft-tissue window.
inline void MakeCt(korvia::dsx::FakeDSXHeader& h) {
    // With slope 1 and intercept -1024, stored 1064 is 40 HU, the window centre; the width of 400
    // spans about -160 to 240 HU, or stored 864 to 1264.
    h.SetText(Tag(0x0008, 0x0060), "CT");
    h.SetText(Tag(0x0028, 0x1053), "1");
    h.SetText(Tag(0x0028, 0x1052), "-1024");
    h.SetText(Tag(0x0028, 0x1051), "400");
    h.SetText(Tag(0x0028, 0x1050), "40");
}

}  // namespace curvetest
