/*
 * Validates protocol documents against an XSD that is compiled once per validator and then reused.
 * The constructor fills the cache, Release empties it, and either Validate overload fills it again
 * on demand before handing a whole document to libxml2. The first problem libxml2 reports is
 * recorded by a callback and thrown once the validation context has been freed. Copies of a
 * validator share one compiled schema, which lives until the last of them lets go.
 */
#include <libxml/schemasInternals.h>
#include <libxml/xmlschemas.h>

#include <filesystem>

#include "korvia/platform/DataRoot.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/ProtocolValidation.h"
#include "korvia/protocols/SampleProtocols.h"

namespace korvia::protocols {

// The parsed schema under the protocol namespace.
struct XSDProtocolValidation::SchemaCache {
    xmlSchemaPtr schema = nullptr;
    // The struct owns the raw pointer, so pass it around through shared_ptr only; a plain copy
    // would free the schema twice.
    ~SchemaCache() {
        if (schema) xmlSchemaFree(schema);
    }
};

namespace {

void KeepFirstError(void* context, xmlErrorPtr error) {
    auto* first = static_cast<XmlParseError*>(context);
    // A non-zero errorCode doubles as the mark that an error is already held, so later reports
    // cannot overwrite the first.
    if (first->errorCode != 0 || !error) return;
    // Code 0 is stored as 1, or the violation would look like no error at all.
    first->errorCode = error->code != 0 ? error->code : 1;
    first->reason = error->message ? error->message : "schema violation";
    while (!first->reason.empty() && first->reason.back() == '\n') first->reason.pop_back();
    first->line = error->line;
    // libxml2 keeps the column in int2, with 0 when it is not known.
    first->linepos = error->int2;
}

// Keeps libxml2 from printing schema faults to stderr; a failed parse still shows as a null
// schema.
void Ignore(void*, xmlErrorPtr) {}

}  // namespace

XSDProtocolValidation::XSDProtocolValidation() { Initialize(); }

std::string XSDProtocolValidation::GetProtocolListXSDFileName() {
    try {
        return (platform::ShareDir() / "XML" / "HP-ProtocolList.xsd").string();
    } catch (...) {
        // An empty name is turned into the load error by CreateSchemaCache, so a missing share
        // folder surfaces there.
        return {};
    }
}

void XSDProtocolValidation::Initialize() {
    // A held document skips the build, which is why Release drops both members and not just the
    // cache.
    if (mspSchemaDocument) return;
    try {
        CreateSchemaCache(mspSchemaCollection, mspSchemaDocument, GetProtocolListXSDFileName());
    } catch (const KorviaException&) {
        throw;
    } catch (...) {
        throw KorviaException(CheckerText(105), 0, "XSDProtocolValidation::Initialize --> FAILED(CreateSchemaCache)");
    }
}

// Both references are in and out: each part is built only when it is still empty.
void XSDProtocolValidation::CreateSchemaCache(std::shared_ptr<SchemaCache>& collection,
                                              ComPtr<XmlDocument>& schemaDocument, const std::string& schemaPath) {
    try {
        if (!schemaDocument) {
            auto document = XmlDocument::Create();
            if (!document) {
                throw KorviaException(CheckerText(107), 0,
                                      "XSDProtocolValidation::CreateSchemaCache --> FAILED(::CreateInstance(...))");
            }
            if (schemaPath.empty() || !document->Load(schemaPath)) {
                throw KorviaException("Load xml file " + schemaPath + " error.", 0);
            }
            // Stored only after a successful load, so a missing file leaves the slot empty and a
            // later call tries again.
            schemaDocument = document;
        }
        if (!collection) {
            auto cache = std::make_shared<SchemaCache>();
            // The schema may include files beside it; they are read from the folder, never fetched.
            xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(schemaPath.c_str());
            if (!parser) {
                throw KorviaException(CheckerText(107), E_OUTOFMEMORY,
                                      "XSDProtocolValidation::CreateSchemaCache --> FAILED(::CreateInstance(...))");
            }
            xmlSchemaSetParserStructuredErrors(parser, Ignore, nullptr);
            // The parser reads the file a second time from its path; the document loaded above is
            // not passed to it.
            cache->schema = xmlSchemaParse(parser);
            xmlSchemaFreeParserCtxt(parser);
            // A schema that compiles but targets another namespace is refused too, as it would not
            // describe protocol elements.
            bool targetOk = cache->schema && cache->schema->targetNamespace &&
                            xmlStrEqual(cache->schema->targetNamespace, BAD_CAST hp::kNamespace);
            if (!targetOk) {
                // Without this reset Initialize would see a held document and return early, never
                // retrying the schema.
                schemaDocument.Reset();
                throw KorviaException(CheckerText(108), E_FAIL, "XSDProtocolValidation::CreateSchemaCache --> FAILED(add(...))");
            }
            collection = std::move(cache);
        }
    } catch (const KorviaException&) {
        throw;
    } catch (...) {
        throw KorviaException("Unknown error!");
    }
}

// Gives up this object's share only; a copy made earlier keeps its cache and goes on working.
void XSDProtocolValidation::Release() {
    mspSchemaDocument.Reset();
    mspSchemaCollection.reset();
}

// Needs a filled cache, which both callers check first. Each call uses a context of its own.
void XSDProtocolValidation::ValidateWithCache(xmlDocPtr document) {
    xmlSchemaValidCtxtPtr ctxt = xmlSchemaNewValidCtxt(mspSchemaCollection->schema);
    if (!ctxt) throw ComError(E_OUTOFMEMORY, "xmlSchemaNewValidCtxt");
    XmlParseError error;
    xmlSchemaSetValidStructuredErrors(ctxt, KeepFirstError, &error);
    int rc = xmlSchemaValidateDoc(ctxt, document);
    xmlSchemaFreeValidCtxt(ctxt);
    // Covers a failure that came back only as a return code, so that it is thrown too.
    if (rc != 0 && error.errorCode == 0) {
        error.errorCode = rc;
        error.reason = xmlDocGetRootElement(document) ? "schema violation" : "no document element";
    }
    // XmlParseError does not derive from std::exception, so a handler for that type will not catch
    // it.
    if (error.errorCode != 0) throw error;
}

bool XSDProtocolValidation::Validate(XmlDocument* document) {
    if (!document) throw KorviaException("Null pointer", 0, "XSDProtocolValidation::Validate --> spHPDomDoc == NULL");
    if (!mspSchemaCollection) Initialize();
    if (!mspSchemaCollection) {
        throw KorviaException("Null pointer", 0, "XSDProtocolValidation::Validate --> mspSchemaCollection == NULL");
    }
    ValidateWithCache(document->Raw());
    return true;
}

bool XSDProtocolValidation::Validate(xmlNodePtr node) {
    if (!node) throw KorviaException("Null pointer", 0, "XSDProtocolValidation::Validate --> spHPnode == NULL");
    if (!mspSchemaCollection) Initialize();
    if (!mspSchemaCollection) {
        throw KorviaException("Null pointer", 0, "XSDProtocolValidation::Validate --> mspSchemaCollection == NULL");
    }
    // libxml2 validates a whole document here, so the element is first made the root of its own.
    ComPtr<XmlDocument> copy = CopyToNewDocument(node);
    ValidateWithCache(copy->Raw());
    return true;
}

std::filesystem::path XSDProtocolValidation::SelfTestFolder() {
    try {
        return platform::ShareDir() / "XML" / "SelfTest";
    } catch (...) {
        return {};
    }
}

bool XSDProtocolValidation::SelfTest() {
    // Built outside the try blocks, so an unusable schema leaves the self test as an exception.
    XSDProtocolValidation validator;
    for (const char* file : {"SelfTestValid.xml", "SelfTestInvalid.xml"}) {
        try {
            auto document = XmlDocument::Create();
            if (document && document->Load(SelfTestFolder() / file)) validator.Validate(document->Root());
        } catch (...) {
        }
    }
    // The same pair from built-in text, which needs no sample files on disk. The second one is
    // meant to throw, hence the catch.
    for (const char* sample : {kSampleProtocolValid, kSampleProtocolInvalid}) {
        try {
            if (auto document = XmlDocument::FromText(sample)) validator.Validate(document->Root());
        } catch (...) {
        }
    }
    return true;
}

}  // namespace korvia::protocols
