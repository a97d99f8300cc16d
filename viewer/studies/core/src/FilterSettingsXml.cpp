/*
 * Filter options and two viewer settings move here between the profile's in-memory XML tree and
 * plain records. The filter half is strict: writer and reader go through the same section and
 * child lookups, which throw when an element is missing, so the profile must already hold the
 * whole structure. The later half is lenient: it keeps values as attributes of one element under
 * the root, creates that element on writing and falls back to defaults on reading. Loading and
 * saving the document itself is left to the caller.
 */
#include "korvia/viewer/studies/FilterSettingsXml.h"

#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <cstdio>
#include <string>

#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::studies {

namespace {

// One index picks the section here, the options record and the tab, so changing this order would
// give one source's filter to another.
constexpr const char* kSections[kStoredFilterOptions] = {"LOCALEXAMS", "REMOTEEXAMS", "PIXWAY"};
constexpr const char* kWriter = "CStudyManagerDlg::WriteFilterSettingsToXML";
constexpr const char* kReader = "CStudyManagerDlg::ReadFilterSettingsFromXML";

// Marked noreturn because Child ends in this call without returning a node.
[[noreturn]] void Fail(const char* where) { throw KorviaException("", 0, where); }

// Looks at direct element children only and takes the first match; the comparison is
// case-sensitive.
xmlNode* Child(xmlNode* parent, const char* name, const char* where) {
    if (parent)
        for (xmlNode* n = parent->children; n; n = n->next)
            if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) return n;
    Fail(where);
}

xmlNode* Section(_xmlDoc* profile, int i, const char* where) {
    xmlNode* root = profile ? xmlDocGetRootElement(profile) : nullptr;
    if (!root) Fail(where);
    return Child(Child(root, "OPTIONSFILTERSETTINGS", where), kSections[i], where);
}

// libxml2 reads this content as markup, so a raw ampersand would need escaping; the digits and
// commas written here do not.
void SetText(xmlNode* node, const std::string& text) { xmlNodeSetContent(node, BAD_CAST text.c_str()); }

// The content is an allocated copy that must be freed here. Trimming matters to Integer, since
// from_chars does not skip leading white space.
std::string Text(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A value that does not convert is a damaged profile: reported like a missing element, so the
// caller shows it and carries on with what was read.
int Integer(xmlNode* node, const char* where) {
    std::string text = Text(node);
    int value = 0;
    // The whole text must be one number: "12" passes, while "12x" stops before the x and throws,
    // as does a value too large for int.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw KorviaException("", 0, std::string(where) + " --> " + reinterpret_cast<const char*>(node->name));
    return value;
}

// Takes the lowercase words as well as numbers; the writer stores 1 or 0. Any other word, "True"
// included, reaches Integer and throws.
bool Boolean(xmlNode* node, const char* where) {
    std::string text = Text(node);
    if (text == "true") return true;
    if (text == "false") return false;
    return Integer(node, where) != 0;
}

// Month comes first: 7 March 2024 becomes "03,07,2024". An invalid date becomes empty text, which
// ParseDate does not accept as a date.
std::string DateText(const CivilDate& d) {
    if (!d.valid) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%02d,%02d,%04d", d.month % 100, d.day % 100, d.year % 10000);
    return text;
}

CivilDate ParseDate(const std::string& text) {
    CivilDate d;
    char tail = 0;
    // The extra %c catches trailing text: "03,07,2024" converts three fields, "03,07,2024x" four,
    // and is refused.
    if (std::sscanf(text.c_str(), "%d,%d,%d%c", &d.month, &d.day, &d.year, &tail) != 3) return {};
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.year < 1601 || d.year > 9999) return {};
    d.valid = true;
    return d;
}

}  // namespace

// Values go in one by one, so when an element is missing the ones written before the throw stay
// changed.
void WriteFilterSettingsToXML(_xmlDoc* profile, const std::array<FilterOptionRecord, kStoredFilterOptions>& options) {
    for (int i = 0; i < kStoredFilterOptions; ++i) {
        xmlNode* section = Section(profile, i, kWriter);
        const FilterOptionRecord& r = options[static_cast<std::size_t>(i)];
        for (int box = 0; box < kModalityBoxes; ++box)
            SetText(Child(section, ModalityBoxName(box), kWriter), r.modalities[static_cast<std::size_t>(box)] ? "1" : "0");
        SetText(Child(section, "ISDATEENABLED", kWriter), r.dateEnabled ? "1" : "0");
        SetText(Child(section, "DATEINDEX", kWriter), std::to_string(r.dateIndex));
        SetText(Child(section, "FROMDATE", kWriter), DateText(r.fromDate));
        SetText(Child(section, "TODATE", kWriter), DateText(r.toDate));
    }
}

// Fills the caller's records in place, so whatever was read before a throw is kept. With fewer
// tabs than sections, the remaining sections still reach the options.
void ReadFilterSettingsFromXML(_xmlDoc* profile, std::array<FilterOptionRecord, kStoredFilterOptions>& options,
                               std::span<TabFilterRecord> tabs) {
    for (int i = 0; i < kStoredFilterOptions; ++i) {
        xmlNode* section = Section(profile, i, kReader);
        FilterOptionRecord& r = options[static_cast<std::size_t>(i)];
        TabFilterRecord* tab = static_cast<std::size_t>(i) < tabs.size() ? &tabs[static_cast<std::size_t>(i)] : nullptr;
        for (int box = 0; box < kModalityBoxes; ++box) {
            bool on = Boolean(Child(section, ModalityBoxName(box), kReader), kReader);
            r.modalities[static_cast<std::size_t>(box)] = on;
            if (tab) tab->modalities[static_cast<std::size_t>(box)] = on;
        }
        r.dateEnabled = Boolean(Child(section, "ISDATEENABLED", kReader), kReader);
        if (tab) tab->useFromDate = tab->useToDate = r.dateEnabled;
        r.dateIndex = Integer(Child(section, "DATEINDEX", kReader), kReader);
        // With index 0 the date elements are not even looked up, and record and tab keep the dates
        // they had. Otherwise an unreadable date gives an invalid one instead of throwing, unlike
        // a bad number.
        if (r.dateIndex != 0) {
            r.fromDate = ParseDate(Text(Child(section, "FROMDATE", kReader)));
            r.toDate = ParseDate(Text(Child(section, "TODATE", kReader)));
            if (tab) {
                tab->fromDate = r.fromDate;
                tab->toDate = r.toDate;
            }
        }
    }
}

}  // namespace korvia::viewer::studies

namespace korvia::viewer::studies {

namespace {

// Unlike Child, answers null for a missing element; even with create set, a document without a
// root gives null.
xmlNode* TopChild(_xmlDoc* profile, const char* name, bool create) {
    xmlNode* root = profile ? xmlDocGetRootElement(profile) : nullptr;
    if (!root) return nullptr;
    for (xmlNode* n = root->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) return n;
    return create ? xmlNewChild(root, nullptr, BAD_CAST name, nullptr) : nullptr;
}

// A missing attribute and one that is not a whole number look the same to the caller, who supplies
// the default. Nothing is trimmed, so " 3" does not count.
std::optional<int> IntAttribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, BAD_CAST name);
    if (!value) return std::nullopt;
    std::string text = reinterpret_cast<const char*>(value);
    xmlFree(value);
    int n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

}  // namespace

// On false both outputs are untouched. Once the element exists they are always set: "-2" priors
// becomes 0, and an unreadable Enabled means off.
bool ReadHangingProtocolSetting(_xmlDoc* profile, int& numberOfPriors, bool& enabled) {
    xmlNode* node = TopChild(profile, "HangingProtocolSetting", false);
    if (!node) return false;
    numberOfPriors = std::max(0, IntAttribute(node, "NumberPriors").value_or(0));
    enabled = IntAttribute(node, "Enabled").value_or(0) > 0;
    return true;
}

void WriteHangingProtocolSetting(_xmlDoc* profile, int numberOfPriors, bool enabled) {
    xmlNode* node = TopChild(profile, "HangingProtocolSetting", true);
    if (!node) return;
    xmlSetProp(node, BAD_CAST "NumberPriors", BAD_CAST std::to_string(numberOfPriors).c_str());
    xmlSetProp(node, BAD_CAST "Enabled", BAD_CAST(enabled ? "1" : "0"));
}

bool ReadAutoPopupThumbnail(_xmlDoc* profile) {
    xmlNode* node = TopChild(profile, "AutomaticallyPopupThumbnail", false);
    // Without a profile the answer is true, with a profile lacking the element false; an element
    // whose Enabled is missing or unreadable counts as on.
    if (!profile || !node) return profile ? false : true;
    return IntAttribute(node, "Enabled").value_or(1) > 0;
}

void WriteAutoPopupThumbnail(_xmlDoc* profile, bool enabled) {
    xmlNode* node = TopChild(profile, "AutomaticallyPopupThumbnail", true);
    if (node) xmlSetProp(node, BAD_CAST "Enabled", BAD_CAST(enabled ? "1" : "0"));
}

}  // namespace korvia::viewer::studies
