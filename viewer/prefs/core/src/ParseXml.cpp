/*
 * Turns text into an XML document, reports why that failed, and copies or compares whole
 * documents. ParseText fills a ParseError that ParserMessage turns into a readable message.
 * ReplaceContent and SameContent both go through the top-level nodes and leave DTD nodes of the
 * source out, so they agree on what counts as content.
 */
#include "ParseXml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>

namespace korvia::viewer::prefs {

ui::XmlDocument ParseText(std::string_view text, ParseError* error) {
    // Without the reset, a text that gives no root element could report an error left by an
    // earlier parse.
    xmlResetLastError();
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (!doc || !xmlDocGetRootElement(doc)) {
        if (error) {
            const xmlError* e = xmlGetLastError();
            error->code = e ? e->code : 1;
            error->line = e ? e->line : 0;
            error->column = e ? e->int2 : 0;
            error->reason = e && e->message ? e->message : "the document has no root element";
            while (!error->reason.empty() && error->reason.back() == '\n') error->reason.pop_back();
        }
        if (doc) xmlFreeDoc(doc);
        return {};
    }
    return ui::XmlDocument(doc, xmlFreeDoc);
}

std::string ParserMessage(const std::string& head, const ParseError& error) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "Code = 0x%x\nSource = Line: %ld; Char: %ld\n", static_cast<unsigned>(error.code),
                  error.line, error.column);
    return head + ":\nError:\n" + numbers + "Error Description = " + error.reason + "\n";
}

void ReplaceContent(const ui::XmlDocument& into, const ui::XmlDocument& from) {
    xmlDocPtr target = into.get();
    // Unlinking moves target->children on to the next node, so the loop ends when none is left.
    // Node pointers held from the old content are dangling afterwards; the document pointer itself
    // stays valid.
    while (xmlNodePtr child = target->children) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    for (xmlNodePtr child = from->children; child; child = child->next) {
        if (child->type == XML_DTD_NODE) continue;
        // The deep copy belongs to the target, so `from` keeps its own nodes and can be freed
        // separately.
        xmlNodePtr copy = xmlDocCopyNode(child, target, 1);
        if (copy) xmlAddChild(reinterpret_cast<xmlNodePtr>(target), copy);
    }
}

namespace {

xmlNodePtr SkipDtd(xmlNodePtr node) {
    while (node && node->type == XML_DTD_NODE) node = node->next;
    return node;
}

bool SameNs(const xmlNs* a, const xmlNs* b) {
    if (!a || !b) return a == b;
    return xmlStrEqual(a->href, b->href) && xmlStrEqual(a->prefix, b->prefix);
}

bool SameNodes(xmlNodePtr a, xmlNodePtr b);

// Attributes and namespace declarations are compared pairwise in list order, so a=1 b=2 differs
// from b=2 a=1. An attribute's value is held in child nodes, hence the SameNodes call on them.
bool SameNode(xmlNodePtr a, xmlNodePtr b) {
    if (a->type != b->type || !xmlStrEqual(a->name, b->name) || !SameNs(a->ns, b->ns)) return false;
    switch (a->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return xmlStrEqual(a->content, b->content) != 0;
    case XML_ENTITY_REF_NODE: return true;  // the name says which
    case XML_ELEMENT_NODE: {
        const xmlNs *na = a->nsDef, *nb = b->nsDef;
        for (; na && nb; na = na->next, nb = nb->next)
            if (!SameNs(na, nb)) return false;
        if (na || nb) return false;
        xmlAttrPtr pa = a->properties, pb = b->properties;
        for (; pa && pb; pa = pa->next, pb = pb->next)
            if (!xmlStrEqual(pa->name, pb->name) || !SameNs(pa->ns, pb->ns) || !SameNodes(pa->children, pb->children))
                return false;
        if (pa || pb) return false;
        return SameNodes(a->children, b->children);
    }
    default: return SameNodes(a->children, b->children);
    }
}

bool SameNodes(xmlNodePtr a, xmlNodePtr b) {
    for (; a && b; a = a->next, b = b->next)
        if (!SameNode(a, b)) return false;
    // One list running out first means a node too many on the other side.
    return !a && !b;
}

}  // namespace

bool SameContent(const ui::XmlDocument& a, const ui::XmlDocument& b) {
    if (!a || !b) return false;
    xmlNodePtr x = SkipDtd(a->children), y = SkipDtd(b->children);
    for (; x && y; x = SkipDtd(x->next), y = SkipDtd(y->next))
        if (!SameNode(x, y)) return false;
    return !x && !y;
}

}  // namespace korvia::viewer::prefs
