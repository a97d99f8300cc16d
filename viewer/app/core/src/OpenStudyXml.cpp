/*
 * Takes in requests to open studies that arrive as XML and turns them into plain structures, with
 * helpers for search keys, study order and window layout. BuildXmlFromString parses the text and
 * checks it against a schema; ReadOpenStudyInfo then collects the studies and their image sources.
 * LogXml can write a document to a folder named in the registry. Failures are thrown as
 * OpenStudyError, holding a text id for the user and a detail that says where it happened.
 */
#include "korvia/viewer/app/OpenStudyXml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/app/HpProtocolXml.h"

namespace korvia::viewer::app {

StudyOpenLayout ListLayout(bool applyProtocols, int rows, int columns, int imageRows, int imageColumns) {
    // With protocols applied the default layout is returned and the given sizes are ignored.
    // Otherwise negative sizes become 0: rows 2 and columns -1 give 2 and 0.
    if (applyProtocols) return {};
    auto positive = [](int n) { return std::max(n, 0); };
    return {positive(rows), positive(columns), positive(imageRows), positive(imageColumns), 0, 0};
}

// Patient ID and accession number take precedence, and a study UID given along with them is
// dropped. The UID is used only when both are empty; with nothing at all to search for, the result
// is nullopt.
std::optional<StudyKeys> ChooseStudyKeys(const std::string& patientID, const std::string& accessionNumber,
                                         const std::string& studyUID) {
    if (!patientID.empty() || !accessionNumber.empty()) return StudyKeys{patientID, accessionNumber, {}};
    if (!studyUID.empty()) return StudyKeys{{}, {}, studyUID};
    return std::nullopt;
}

// Sorts the newest study first and undated ones last. A date counts if it has eight characters,
// and year-month-day text of that length sorts correctly as a string. Two undated studies, or two
// with equal date and time, both give false, as a sort predicate must.
bool StudyComesFirst(const std::string& dateA, const std::string& timeA, const std::string& dateB,
                     const std::string& timeB) {
    const bool datedA = dateA.size() == 8, datedB = dateB.size() == 8;
    if (datedA != datedB) return datedA;
    if (!datedA) return false;
    if (dateA != dateB) return dateA > dateB;
    return timeA > timeB;
}

namespace {

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Called by libxml2 for each error, with user pointing to the caller's string. Later errors are
// often consequences of the first, so only that one is kept.
void KeepFirstError(void* user, xmlErrorPtr error) {
    auto* reason = static_cast<std::string*>(user);
    if (reason->empty() && error && error->message) *reason = Trimmed(error->message);
}

bool IsHp(const xmlNode* node, const char* localName) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), localName) == 0 &&
           node->ns && node->ns->href && std::strcmp(reinterpret_cast<const char*>(node->ns->href), kHpNamespace) == 0;
}

// Unlike an empty value, a missing attribute gives nullopt, which lets ReadOpenStudyInfo insist on
// a GUID. Attributes with a namespace prefix are not found.
std::optional<std::string> Attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return std::nullopt;
    std::string text = reinterpret_cast<const char*>(value);
    xmlFree(value);
    return text;
}

// Collects direct children only, in document order; nested elements of the same name are left out.
std::vector<xmlNode*> HpChildren(xmlNode* parent, const char* localName) {
    std::vector<xmlNode*> found;
    for (xmlNode* n = parent->children; n; n = n->next)
        if (IsHp(n, localName)) found.push_back(n);
    return found;
}

// If the share folder cannot be determined, the path is empty, and ValidateXml reports that as an
// unreadable schema.
std::string SchemaIn(const char* file) {
    try {
        return (platform::ShareDir() / "XML" / file).string();
    } catch (...) {
        return {};
    }
}

}  // namespace

std::string OpenStudyInfoSchemaPath() { return SchemaIn("HP-AutomationOpenStudyInfo.xsd"); }
std::string ProtocolListSchemaPath() { return SchemaIn("HP-ProtocolList.xsd"); }

XmlDocPtr ParseOutsideXml(const std::string& text, unsigned invalidText, const std::string& context) {
    const std::string head = context + " --> ";
    // No DTD loading, no entity substitution, no network: outside XML cannot reach files or
    // hosts, and a document type declaration is refused outright.
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!parser) throw OpenStudyError{kTextOpenFailed, head + "no XML parser"};
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    XmlDocPtr document(xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr, options),
                       xmlFreeDoc);
    if (!document) {
        // The error belongs to the parser context, so its message is copied into the exception
        // before the context is freed.
        xmlErrorPtr error = xmlCtxtGetLastError(parser.get());
        throw OpenStudyError{invalidText, head + (error && error->message ? Trimmed(error->message) : "not XML")};
    }
    if (document->intSubset || document->extSubset)
        throw OpenStudyError{invalidText, head + "a document type declaration is not accepted"};
    return document;
}

void ValidateXml(const XmlDocPtr& document, const std::string& schemaPath, unsigned invalidText,
                 const std::string& context) {
    const std::string head = context + " --> ";
    // The error handlers set below keep this string's address, so it is declared ahead of the
    // libxml2 objects and destroyed after them.
    std::string reason;
    // The schema is the installation's own file; a schema it cannot read fails every list.
    std::error_code ec;
    // The overload with an error code returns false instead of throwing, so an unreadable path is
    // handled like a missing file.
    const bool present = !schemaPath.empty() && std::filesystem::is_regular_file(schemaPath, ec);
    std::unique_ptr<xmlSchemaParserCtxt, decltype(&xmlSchemaFreeParserCtxt)> schemaReader(
        present ? xmlSchemaNewParserCtxt(schemaPath.c_str()) : nullptr, xmlSchemaFreeParserCtxt);
    if (!schemaReader) throw OpenStudyError{kTextOpenFailed, head + "the schema file cannot be read: " + schemaPath};
    xmlSchemaSetParserStructuredErrors(schemaReader.get(), KeepFirstError, &reason);
    std::unique_ptr<xmlSchema, decltype(&xmlSchemaFree)> schema(xmlSchemaParse(schemaReader.get()), xmlSchemaFree);
    if (!schema)
        throw OpenStudyError{kTextOpenFailed, head + "the schema file cannot be read: " + schemaPath +
                                                  (reason.empty() ? "" : " (" + reason + ")")};
    // Messages left from reading the schema must not be reported as errors of the document.
    reason.clear();
    std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)> validator(xmlSchemaNewValidCtxt(schema.get()),
                                                                                       xmlSchemaFreeValidCtxt);
    if (!validator) throw OpenStudyError{kTextOpenFailed, head + "no schema validator"};
    xmlSchemaSetValidStructuredErrors(validator.get(), KeepFirstError, &reason);
    // Zero alone means valid. Positive results are validation errors and -1 is an internal
    // failure; both are reported with invalidText.
    if (xmlSchemaValidateDoc(validator.get(), document.get()) != 0)
        throw OpenStudyError{invalidText, head + (reason.empty() ? "the document does not follow its schema" : reason)};
}

XmlDocPtr BuildXmlFromString(const std::string& text, const std::string& schemaPath, unsigned invalidText,
                             const std::string& context) {
    // Parsing comes first because validation needs a document tree. If either step throws, the
    // caller gets no document.
    XmlDocPtr document = ParseOutsideXml(text, invalidText, context);
    ValidateXml(document, schemaPath, invalidText, context);
    return document;
}

// Checks the structure itself, as it cannot tell whether the document was validated. Missing
// patient ID, accession number or study UID become empty strings, while a request without studies,
// a study without image sources or a source without a GUID throws. One bad study therefore rejects
// the whole request.
OpenStudyInfo ReadOpenStudyInfo(const XmlDocPtr& document, const std::string& context) {
    const std::string head = context + " --> ";
    if (!document) throw OpenStudyError{kTextOpenFailed, head + "spXMLStudyInfoList == NULL"};
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root) throw OpenStudyError{kTextOpenFailed, head + "spDOMRoot == NULL"};
    OpenStudyInfo info;
    info.patientID = Attribute(root, "PatientID").value_or("");
    const std::vector<xmlNode*> studies = HpChildren(root, "AutomationStudy");
    if (studies.empty()) throw OpenStudyError{kTextOpenFailed, head + "spStudies->length == 0"};
    for (xmlNode* s : studies) {
        AutomationStudy study;
        study.accessionNumber = Attribute(s, "AccessionNumber").value_or("");
        study.studyUID = Attribute(s, "StudyUID").value_or("");
        const std::vector<xmlNode*> sources = HpChildren(s, "AutomationImageSource");
        if (sources.empty()) throw OpenStudyError{kTextOpenFailed, head + "spImageSources->length == 0"};
        for (xmlNode* source : sources) {
            std::optional<std::string> guid = Attribute(source, "GUID");
            if (!guid) throw OpenStudyError{kTextOpenFailed, head + "spAttribute == NULL"};
            study.sources.push_back(*guid);
        }
        info.studies.push_back(std::move(study));
    }
    return info;
}

XmlLogResult LogXml(const XmlDocPtr& document, const std::string& fileName, std::string* folderOut) {
    if (!document) return XmlLogResult::Off;
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    // Logging is off unless the value exists and is not zero, so a missing key or value disables
    // it quietly.
    if (!key || key->GetDword("Hanging Protocol XML Logging").value_or(0) == 0) return XmlLogResult::Off;
    const std::string folder = key->GetString("Log Dir").value_or("");
    // Handed out before the folder is checked, so that a caller told MissingFolder can name it.
    // When the result is Off, folderOut is left alone.
    if (folderOut) *folderOut = folder;
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return XmlLogResult::MissingFolder;
    // The name is the caller's own constant; the folder is the administrator's.
    const std::string file = (std::filesystem::path(folder) / fileName).string();
    // Writes indented UTF-8 and replaces an earlier file of the same name. The call returns the
    // number of bytes written, or -1 on failure.
    if (xmlSaveFormatFileEnc(file.c_str(), document.get(), "UTF-8", 1) < 0)
        throw OpenStudyError{kTextXmlLogFailed, "HPApplicator::LogXML --> the file " + file + " cannot be written"};
    return XmlLogResult::Written;
}

}  // namespace korvia::viewer::app
