/*
 * Checks a hanging-protocol document against counting and uniqueness rules, then rewrites some
 * attribute values in place. The document overload does the work: it registers the namespace
 * prefixes the XPath queries depend on, runs the rules, and only afterwards trims and collapses
 * blanks. The element overload sends a copy down that same path and repeats the rewriting on the
 * caller's tree. The class has no fields, so the steps share nothing but the nodes they are
 * handed.
 */
#include "korvia/protocols/ProtocolValidation.h"

#include <charconv>
#include <set>

#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/LocaleKit.h"

namespace korvia::protocols {

namespace {

// The base build's texts are Chinese; a satellite replaces them.
constexpr unsigned kOwnLanguage = 2052;

// The language is chosen once, when the first text is asked for, and holds for the rest of the
// process.
const ResourceModule& Resources() {
    static const ResourceModule module = ResourceModule::Choose("ProtocolChecker", kOwnLanguage);
    return module;
}

[[noreturn]] void Fail(unsigned id) { throw KorviaException(CheckerText(id), E_INVALIDARG); }

// A text to an unsigned 16-bit number as the variant conversion does: blanks around the number
// are allowed; no number is a type mismatch, a negative or too large one an overflow.
std::uint16_t ToUInt16(const std::string& text) {
    size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
    if (b == std::string::npos) throw ComError(DISP_E_TYPEMISMATCH, "not a number: '" + text + "'");
    std::string_view v(text.data() + b, e - b + 1);
    bool negative = !v.empty() && v.front() == '-';
    // The sign is taken off by hand because from_chars accepts no plus, and no minus for an
    // unsigned type. A second sign, as in "+-5", therefore fails as not a number.
    if (negative || (!v.empty() && v.front() == '+')) v.remove_prefix(1);
    unsigned long long n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Anything left after the digits, as in "12a" or "1 2", is refused here instead of being cut
    // off.
    if (v.empty() || end != v.data() + v.size()) {
        if (ec == std::errc::result_out_of_range) throw ComError(DISP_E_OVERFLOW, "out of range: '" + text + "'");
        throw ComError(DISP_E_TYPEMISMATCH, "not a number: '" + text + "'");
    }
    // "70000" and "-5" end here as overflow, while "-0" passes as 0.
    if (ec == std::errc::result_out_of_range || n > 65535 || (negative && n != 0)) {
        throw ComError(DISP_E_OVERFLOW, "out of range: '" + text + "'");
    }
    return static_cast<std::uint16_t>(n);
}

}  // namespace

std::string CheckerText(unsigned id) { return Resources().Text(id); }

void ProtocolValidation::Validate(XmlDocument* document) {
    if (!document) throw ComError(E_POINTER, "ProtocolValidation::Validate --> document == NULL");
    xmlNodePtr protocol = document->Root();
    if (!protocol) Fail(101);
    document->SetSelectionNamespaces(hp::kSelectionNamespaces);

    for (xmlNodePtr imageSet : GetImageSets(protocol)) ValidateImageSetsDuplicates(imageSet);
    // Added as unsigned, so two counts of 65535 give 131070 and do not wrap at 16 bits.
    unsigned screens = unsigned{GetNumericAttrValue(protocol, "NumberOfColourScreens")} +
                       GetNumericAttrValue(protocol, "NumberOfGrayscaleScreens");
    for (xmlNodePtr group : GetPresentationGroups(protocol)) {
        ValidateScreensNumber(group, screens);
        for (xmlNodePtr screen : GetScreens(group)) ValidateRowsColumns(screen);
    }
    // Only a protocol that passed every rule is changed.
    NormalizeDisplaySetFilters(protocol);
    NormalizeImgSetSelectors(protocol);
}

void ProtocolValidation::Validate(xmlNodePtr protocol) {
    if (!protocol) throw ComError(E_POINTER, "ProtocolValidation::Validate --> node == NULL");
    ComPtr<XmlDocument> copy = CopyToNewDocument(protocol);
    Validate(copy.Get());
    // The copy's new values are not carried back, so the element is rewritten here. A broken rule
    // has already thrown by now and left the element as it was.
    NormalizeDisplaySetFilters(protocol);
    NormalizeImgSetSelectors(protocol);
}

std::uint16_t ProtocolValidation::GetNumericAttrValue(xmlNodePtr node, const char* name) {
    xmlNodePtr attribute = SelectSingleNode(node, std::string("@") + name);
    if (!attribute) throw ComError(E_POINTER, std::string("missing attribute ") + name);
    return ToUInt16(NodeText(attribute));
}

std::vector<xmlNodePtr> ProtocolValidation::GetPresentationGroups(xmlNodePtr protocol) {
    return SelectNodes(protocol, hp::kPresentationGroups);
}

std::vector<xmlNodePtr> ProtocolValidation::GetScreens(xmlNodePtr group) { return SelectNodes(group, hp::kScreens); }

std::vector<xmlNodePtr> ProtocolValidation::GetImageSets(xmlNodePtr protocol) {
    return SelectNodes(protocol, hp::kPriorImageSets);
}

// Each group must supply the full number by itself: with 2 colour and 1 grayscale screen, every
// group needs 3 screens.
void ProtocolValidation::ValidateScreensNumber(xmlNodePtr group, unsigned expected) {
    if (GetScreens(group).size() != expected) Fail(104);
}

void ProtocolValidation::ValidateRowsColumns(xmlNodePtr screen) {
    unsigned rows = GetNumericAttrValue(screen, "Rows");
    unsigned columns = GetNumericAttrValue(screen, "Columns");
    // The largest product, 65535 * 65535 = 4294836225, still fits a 32-bit unsigned. A grid with 0
    // rows demands no display sets.
    if (SelectNodes(screen, hp::kDisplaySetEntries).size() != rows * columns) Fail(103);
}

void ProtocolValidation::ValidateImageSetsDuplicates(xmlNodePtr imageSet) {
    // The set lives for one call, so a value may come back under another image set. The query
    // selects attributes, so elements without one add nothing.
    std::set<std::string> seen;
    for (xmlNodePtr value :
         SelectNodes(imageSet, "hp:TimeBasedImageSetsSequence/hp:TimeBasedImageSet/@AbstractPriorValue")) {
        if (!seen.insert(NodeText(value)).second) Fail(102);
    }
}

void ProtocolValidation::NormalizeDisplaySetFilters(xmlNodePtr protocol) {
    // Inner blanks count in an exact comparison and are kept: " T1  AX " becomes "T1  AX" here,
    // but "T1 AX" for the operators below.
    for (xmlNodePtr op : SelectNodes(protocol, ".//hp:FilterOperation[@Operator='EQUALS']/@Value")) {
        NormalizeAttribute(op, true, true, false);
    }
    for (xmlNodePtr op :
         SelectNodes(protocol, ".//hp:FilterOperation[@Operator='KEYWORDS' or @Operator='EXPRESSION']/@Value")) {
        NormalizeAttribute(op, true, true, true);
    }
}

void ProtocolValidation::NormalizeImgSetSelectors(xmlNodePtr protocol) {
    for (xmlNodePtr value : SelectNodes(
             protocol, "hp:ImageSetsSequence/hp:ImageSet/hp:ImageSetSelectorSequence/hp:ImageSetSelector/@Value")) {
        NormalizeAttribute(value, true, true, false);
    }
}

void ProtocolValidation::NormalizeAttribute(xmlNodePtr attribute, bool trimLeft, bool trimRight, bool collapse) {
    if (!attribute) return;
    std::string text = NodeText(attribute);
    std::string before = text;
    if (trimLeft) TrimLeftString(text);
    if (trimRight) TrimRightString(text);
    if (collapse) CollapseString(text);
    // Writes only on a real change, so a value already in normal form leaves the tree untouched.
    if (text != before) SetNodeText(attribute, text);
}

void ProtocolValidation::TrimLeftString(std::string& text) {
    // A text of nothing but blanks has no such position and is emptied.
    size_t n = text.find_first_not_of(' ');
    text.erase(0, n == std::string::npos ? text.size() : n);
}

void ProtocolValidation::TrimRightString(std::string& text) {
    size_t n = text.find_last_not_of(' ');
    text.erase(n == std::string::npos ? 0 : n + 1);
}

// Keeps the first blank of each run, also at the ends: "  a   b" becomes " a b", so removing outer
// blanks is left to the trims. Working byte by byte is sound for UTF-8, where 0x20 never occurs
// inside a longer character.
void ProtocolValidation::CollapseString(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    text = std::move(out);
}

}  // namespace korvia::protocols
