/*
 * Serves editable copies of XML templates from the share directory and turns search criteria into
 * the query document sent to the server. Each template is parsed once into a function-local static
 * and copied for callers. The packager starts from the complete query template and works by
 * subtraction: a criterion with a value is written into its element together with an operator, and
 * an element without a value is removed. An expected element that the template lacks ends in a
 * KorviaException naming its path.
 */
#include <cstdio>

#include "korvia/platform/DataRoot.h"
#include "korvia/protocols/HPServerBridge.h"
#include "korvia/protocols/HpDocument.h"

namespace korvia::protocols {

namespace {

// A copy of the named file of the XML folder, parsed the first time it is asked for.
void Load(ComPtr<XmlDocument>& cached, const char* file, const char* operation) {
    // The cache is filled only after a successful load, so a missing or malformed file throws now
    // and is tried again on the next call.
    if (!cached) {
        auto loaded = XmlDocument::Create();
        if (!loaded)
            throw KorviaException("Unable to create XML document.", 0,
                                  "HPXMLManager::LoadTemplate --> rspDoc.CreateInstance(__uuidof(MSXML2::DOMDocument60)) failed");
        if (!loaded->Load(platform::ShareDir() / "XML" / file))
            throw KorviaException("Unable to load XML document.", 0,
                                  std::string("HPXMLManager::") + operation + " --> rspDoc->load(varXMLfile) failed");
        cached = loaded;
    }
}

void TemplateCopy(ComPtr<XmlDocument>& cached, const char* file, const char* operation, ComPtr<XmlDocument>& document) {
    Load(cached, file, operation);
    // Callers edit what they receive, so they get a new document built from the cached root;
    // handing out the cached pointer would carry one caller's edits into the next copy.
    document = CopyToNewDocument(cached->Root());
}

// Shared by the two image info getters so that both work from one parsed document; it is returned
// by reference because Load has to fill it.
ComPtr<XmlDocument>& ImageInfoTemplate() {
    static ComPtr<XmlDocument> cached;
    return cached;
}

}  // namespace

void HPXMLManager::GetCMoveTemplateCopy(ComPtr<XmlDocument>& document) {
    static ComPtr<XmlDocument> cached;
    TemplateCopy(cached, "HP-CMOVE.xml", "GetCMoveTemplateCopy", document);
}

void HPXMLManager::GetHangingProtocolTemplateCopy(ComPtr<XmlDocument>& document) {
    static ComPtr<XmlDocument> cached;
    TemplateCopy(cached, "HP-Protocol.xml", "GetHangingProtocolTemplateCopy", document);
}

void HPXMLManager::GetImageInfoXMLTemplateCopy(ComPtr<XmlDocument>& document) {
    // Unlike the other getters here, this one refuses a pointer that already holds a document
    // instead of replacing it.
    if (document)
        throw KorviaException("XML Document is already initialized.", 0, "HPXMLManager::GetImageInfoXMLTemplateCopy");
    TemplateCopy(ImageInfoTemplate(), "HP-ImageInfo.xml", "GetImageInfoXMLTemplateCopy", document);
}

// Gives the root of the cached template itself, not a copy: the static document owns the node, and
// a change made through it would show up in every later copy.
xmlNodePtr HPXMLManager::GetImageInfoXMLTemplate() {
    Load(ImageInfoTemplate(), "HP-ImageInfo.xml", "GetImageInfoXMLTemplateCopy");
    return ImageInfoTemplate()->Root();
}

void HPXMLManager::GetImageSetXMLTemplateCopy(ComPtr<XmlDocument>& document) {
    static ComPtr<XmlDocument> cached;
    TemplateCopy(cached, "HP-ImageSet.xml", "GetImageSetXMLTemplateCopy", document);
}

void HPXMLManager::GetStudyInfoListTemplateCopy(ComPtr<XmlDocument>& document) {
    static ComPtr<XmlDocument> cached;
    TemplateCopy(cached, "HP-StudyInfoList.xml", "GetStudyInfoListTemplateCopy", document);
}

namespace {

constexpr const char* kFilter = "hp:ProtocolFilter";
constexpr const char* kDefinition = "hp:ProtocolFilter/hp:DefinitionSequence/hp:Definition";

// The Z suffix is appended without any conversion, so the fields have to be UTC already. For
// example 2024, 3, 7, 9, 5, 0 becomes 2024-03-07T09:05:00Z.
std::string FormatTime(const CalendarTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

xmlNodePtr Find(xmlNodePtr root, const std::string& path) {
    xmlNodePtr element = SelectSingleNode(root, path);
    if (!element) throw KorviaException("Failed to set hanging protocol CMOVE element.", 0, "HPCMOVEPackager::Package --> " + path);
    return element;
}

// Writes the value with its operator, or removes the element when there is no value.
void Put(xmlNodePtr root, const std::string& path, const std::string& value, const char* op) {
    // The lookup comes before the test for an empty value, so a template without this element
    // throws even when the criterion is unused.
    xmlNodePtr element = Find(root, path);
    if (value.empty()) {
        RemoveNode(element);
        return;
    }
    // CONTAINS is expressed by wildcards around the text, so CHEST is sent as %CHEST%; with the
    // other operators the value goes out as it is.
    bool contains = std::string(op) == "CONTAINS";
    SetNodeText(element, contains ? "%" + value + "%" : value);
    SetAttribute(element, "Operator", op);
}

void Remove(xmlNodePtr root, const std::string& path) {
    xmlNodePtr element = SelectSingleNode(root, path);
    if (!element) throw KorviaException("Failed to remove CMOVE element.", 0, "HPCMOVEPackager::Package --> " + path);
    RemoveNode(element);
}

}  // namespace

void HPCMOVEPackager::Package(const ProtocolSearchCriteria& c, ComPtr<XmlDocument>& query, bool priorsAtMost,
                              bool createdByExact, bool descriptionExact) {
    HPXMLManager::GetCMoveTemplateCopy(query);
    // The paths below use the hp: prefix, which has to be bound to its namespace before the
    // lookups can match.
    query->SetSelectionNamespaces(hp::kSelectionNamespaces);
    xmlNodePtr root = query->Root();
    const std::string f = std::string(kFilter) + "/hp:";
    const std::string d = std::string(kDefinition) + "/hp:";

    // The definition elements lie inside the protocol filter, so one definition criterion is
    // enough to keep both levels. With only Modality set to CT, definition and filter are both
    // true: UID, Name and the other direct elements are removed one by one, and the definition
    // keeps Modality alone.
    bool definition = !c.Modality.empty() || !c.Laterality.empty() || !c.StudyDescription.empty() || !c.AnatomicRegion.empty();
    bool filter = definition || !c.UID.empty() || !c.Name.empty() || !c.CreatedBy.empty() || c.CreationFrom ||
                  c.CreationTo || !c.NumberOfColourScreens.empty() || !c.NumberOfGrayscaleScreens.empty() ||
                  !c.NumberOfPriors.empty();
    if (filter) {
        Put(root, f + "UID", c.UID, "EQUAL");
        Put(root, f + "Name", c.Name, "CONTAINS");
        Put(root, f + "CreatedBy", c.CreatedBy, createdByExact ? "EQUAL" : "CONTAINS");
        Put(root, f + "CreationDateAndTimeFrom", c.CreationFrom ? FormatTime(*c.CreationFrom) : "", "GREATER_OR_EQUAL");
        Put(root, f + "CreationDateAndTimeTo", c.CreationTo ? FormatTime(*c.CreationTo) : "", "LESS_OR_EQUAL");
        Put(root, f + "NumberOfColourScreens", c.NumberOfColourScreens, "EQUAL");
        Put(root, f + "NumberOfGrayscaleScreens", c.NumberOfGrayscaleScreens, "EQUAL");
        Put(root, f + "NumberOfPriors", c.NumberOfPriors, priorsAtMost ? "LESS_OR_EQUAL" : "EQUAL");
        if (definition) {
            Put(root, d + "Modality", c.Modality, "EQUAL");
            Put(root, d + "Laterality", c.Laterality, "EQUAL");
            Put(root, d + "StudyDescription", c.StudyDescription, descriptionExact ? "EQUAL" : "CONTAINS");
            // The value sits in a CodeMeaning child. Calling Put with an empty region would remove
            // only that child and leave an empty AnatomicRegion in the query, so the parent is
            // removed instead.
            if (c.AnatomicRegion.empty()) {
                Remove(root, d + "AnatomicRegion");
            } else {
                Put(root, d + "AnatomicRegion/hp:CodeMeaning", c.AnatomicRegion, "CONTAINS");
            }
        } else {
            Remove(root, std::string(kFilter) + "/hp:DefinitionSequence");
        }
    } else {
        // Without a single criterion the whole filter goes, and only the ApplicationFilter
        // settings below are still written.
        Remove(root, kFilter);
    }
    xmlNodePtr associated = Find(root, "hp:ApplicationFilter/hp:AssociatedProtocolsOnly");
    SetNodeText(associated, c.AssociatedProtocolsOnly ? "true" : "false");
    SetAttribute(associated, "Operator", "EQUAL");
    xmlNodePtr user = Find(root, "hp:ApplicationFilter/hp:CurrentUser");
    // Written even when empty, unlike the criteria above: the element and its operator stay in the
    // query.
    SetNodeText(user, c.CurrentUser);
    SetAttribute(user, "Operator", "EQUAL");
}

}  // namespace korvia::protocols
