/*
 * Cuts one named protocol out of a protocol list and returns it as XML text of its own. The
 * element is copied into a new document, marked if its UID has been accepted, and written to a
 * string. Text that does not parse, a missing list and an unknown name all give nullopt.
 */
#include "korvia/viewer/app/HpProtocolXml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

namespace korvia::viewer::app {

namespace {

bool IsHp(const xmlNode* node, const char* localName) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), localName) == 0 &&
           node->ns && node->ns->href && std::strcmp(reinterpret_cast<const char*>(node->ns->href), kHpNamespace) == 0;
}

// A missing attribute and an empty one both come back as an empty string. xmlGetProp hands over a
// copy, which has to be freed here.
std::string Attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Searches depth first, looking inside a node before moving to its next sibling, so the list may
// sit at any level. A null start, as with an element without children, simply finds nothing.
xmlNode* FindList(xmlNode* node) {
    for (; node; node = node->next) {
        if (IsHp(node, "ProtocolList")) return node;
        if (xmlNode* inner = FindList(node->children)) return inner;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> CopyProtocolForBuilder(const std::string& protocolListXml, const std::string& name,
                                                  const CAcceptedProtocols& accepted) {
    // No DTD loading, no entity substitution, no network: outside XML cannot reach files.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(protocolListXml.data(), static_cast<int>(protocolListXml.size()), nullptr, nullptr, options),
        xmlFreeDoc);
    if (!doc) return std::nullopt;
    xmlNode* list = FindList(xmlDocGetRootElement(doc.get()));
    if (!list) return std::nullopt;
    for (xmlNode* p = list->children; p; p = p->next) {
        if (!IsHp(p, "Protocol") || Attribute(p, "Name") != name) continue;
        std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> out(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")),
                                                           xmlFreeDoc);
        xmlNode* copy = xmlDocCopyNode(p, out.get(), 1);
        if (!copy) return std::nullopt;
        xmlDocSetRootElement(out.get(), copy);
        // The namespace may be declared on an ancestor that stays behind in the list; the copy
        // needs its own declaration for the text to stand alone.
        xmlReconciliateNs(out.get(), copy);
        const std::string uid = Attribute(copy, "UID");
        if (!uid.empty() && accepted.IsProtocolAccepted(uid))
            xmlSetProp(copy, reinterpret_cast<const xmlChar*>("CreatedNewContinued"), reinterpret_cast<const xmlChar*>("1"));
        xmlBuffer* buffer = xmlBufferCreate();
        // Dumps the element alone, so the text carries no XML declaration, and adds no
        // indentation.
        xmlNodeDump(buffer, out.get(), copy, 0, 0);
        std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
        xmlBufferFree(buffer);
        return text;
    }
    return std::nullopt;
}

}  // namespace korvia::viewer::app
