// ProtocolChecker: the schema check of hanging-protocol documents (XSDProtocolValidation) and the
// rules the schema cannot express, with the normalisation of filter and selector values
// (ProtocolValidation). Both throw on the first violation; neither returns false.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "korvia/protocols/KorviaException.h"
#include "korvia/protocols/Xml.h"

namespace korvia::protocols {

// A schema violation, as the parser reports it.
struct XmlParseError {
    long errorCode = 0;
    std::string reason;
    int line = 0;
    int linepos = 0;
};

class ProtocolValidation {
public:
    // Checks the document whose element is one Protocol, then normalises it. A null document throws
    // ComError(E_POINTER); rule failures throw KorviaException 101 to 104 (E_INVALIDARG); a missing
    // or non-numeric count throws ComError.
    void Validate(XmlDocument* document);
    // Checks one Protocol element through a private copy, then normalises the element itself (its
    // document must bind the prefix hp).
    void Validate(xmlNodePtr protocol);
    static bool SelfTest() { return true; }

    // The three text operations (blank is U+0020 only).
    static void TrimLeftString(std::string& text);
    static void TrimRightString(std::string& text);
    static void CollapseString(std::string& text);

private:
    std::uint16_t GetNumericAttrValue(xmlNodePtr node, const char* name);
    std::vector<xmlNodePtr> GetPresentationGroups(xmlNodePtr protocol);
    std::vector<xmlNodePtr> GetScreens(xmlNodePtr group);
    std::vector<xmlNodePtr> GetImageSets(xmlNodePtr protocol);
    void ValidateScreensNumber(xmlNodePtr group, unsigned expected);
    void ValidateRowsColumns(xmlNodePtr screen);
    void ValidateImageSetsDuplicates(xmlNodePtr imageSet);
    void NormalizeDisplaySetFilters(xmlNodePtr protocol);
    void NormalizeImgSetSelectors(xmlNodePtr protocol);
    void NormalizeAttribute(xmlNodePtr attribute, bool trimLeft, bool trimRight, bool collapse);
};

class XSDProtocolValidation {
public:
    // Builds the schema cache; a failure (schema file missing: "Load xml file <path> error.")
    // propagates as KorviaException.
    XSDProtocolValidation();
    XSDProtocolValidation(const XSDProtocolValidation&) = default;
    XSDProtocolValidation& operator=(const XSDProtocolValidation&) = default;
    ~XSDProtocolValidation() = default;

    // True, or throws XmlParseError for a violation and KorviaException for a null argument.
    bool Validate(XmlDocument* document);
    bool Validate(xmlNodePtr node);
    // Drops the cache; the next check builds it again from the file.
    void Release();
    static bool SelfTest();
    // Where the self test's two sample files lie: <share>/XML/SelfTest.
    static std::filesystem::path SelfTestFolder();

    struct SchemaCache;

protected:
    void Initialize();
    void CreateSchemaCache(std::shared_ptr<SchemaCache>& collection, ComPtr<XmlDocument>& schemaDocument,
                           const std::string& schemaPath);
    static std::string GetProtocolListXSDFileName();

private:
    void ValidateWithCache(xmlDocPtr document);

    std::shared_ptr<SchemaCache> mspSchemaCollection;
    ComPtr<XmlDocument> mspSchemaDocument;
};

// The library's texts (ids 101 to 108), from the satellite chosen at load.
std::string CheckerText(unsigned id);

}  // namespace korvia::protocols
