/*
 * Turns UTF-16 XML text into a tree of plain elements and answers simple lookups on it.
 * ParseDocument converts the text to UTF-8, lets libxml2 parse it, copies the result into a
 * Document and shares that through a small process-wide cache. Callers start at DocumentNode, step
 * down with GetNode or GetNodeList and read text and attributes from the nodes they find. Those
 * nodes refer to elements inside the Document, so its shared pointer must be held as long as they
 * are used. Failures are thrown as C strings, often the errorText the caller passed in.
 */
#include "korvia/graycurves/XmlUtil.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

namespace xmlutil {

// The libxml2 tree, copied into plain elements: what the path steps, values and attributes below
// read of it, so that one parse serves every pipeline on every thread.
class Document {
public:
    // A deque, because appending to it leaves existing elements where they are. Copy keeps
    // pointers to elements while it adds more, and the children lists hold such pointers; a vector
    // would move them as it grows.
    std::deque<Element> elements;  // [0] is the document node
};

namespace {

// CDATA counts as text, so a value wrapped in a CDATA section can be read by GetNodeValue like a
// plain one.
NodeType TypeOf(const xmlNode* node) {
    switch (node->type) {
    case XML_ELEMENT_NODE: return NodeType::Element;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE: return NodeType::Text;
    case XML_ATTRIBUTE_NODE: return NodeType::Attribute;
    case XML_DOCUMENT_NODE: return NodeType::Document;
    default: return NodeType::Other;
    }
}

// The attribute as xmlHasProp finds it (its own first, else a DTD default) and its text.
void AddAttribute(xmlNode* node, const xmlChar* name, Element& element) {
    const char* text = reinterpret_cast<const char*>(name);
    // A name already copied is skipped. The element's own attributes are added before the declared
    // ones, so a DTD default cannot add a second entry.
    for (const Element::Attribute& a : element.attributes)
        if (a.name == text) return;
    xmlAttr* attr = xmlHasProp(node, name);
    if (!attr) return;
    Element::Attribute a;
    a.name = text;
    // The content is allocated by libxml2 and has to be released with xmlFree after it is copied.
    // If none is returned, hasValue keeps its initial state and GetAttributeValue decides by it.
    if (xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr))) {
        a.hasValue = true;
        a.value = reinterpret_cast<const char*>(value);
        xmlFree(value);
    }
    element.attributes.push_back(std::move(a));
}

void AddDeclaredAttributes(xmlNode* node, xmlDtd* dtd, Element& element) {
    if (!dtd) return;
    // Declarations of all elements are tried here; xmlHasProp then returns null for those that do
    // not apply to this node.
    for (xmlNode* d = dtd->children; d; d = d->next)
        if (d->type == XML_ATTRIBUTE_DECL) AddAttribute(node, reinterpret_cast<xmlAttribute*>(d)->name, element);
}

// Copies a node and, by recursion, the elements below it. The first child is passed separately
// because the document is an xmlDoc viewed as an xmlNode: the two share their leading fields,
// while names, namespaces and attributes are read after the type check alone.
Element* Copy(xmlNode* node, xmlNode* firstChild, Document& document) {
    document.elements.emplace_back();
    Element* element = &document.elements.back();
    element->type = TypeOf(node);
    if (node->type == XML_ELEMENT_NODE) {
        element->name = reinterpret_cast<const char*>(node->name);
        element->inNamespace = node->ns != nullptr;
        for (xmlAttr* a = node->properties; a; a = a->next) AddAttribute(node, a->name, *element);
        AddDeclaredAttributes(node, node->doc->intSubset, *element);
        AddDeclaredAttributes(node, node->doc->extSubset, *element);
    }
    if (firstChild) {
        element->hasFirstChild = true;
        element->firstChildType = TypeOf(firstChild);
        if (firstChild->content) {
            element->firstChildHasText = true;
            element->firstChildText = reinterpret_cast<const char*>(firstChild->content);
        }
    }
    // Only elements become children, in document order; comments and text between them are not
    // linked.
    for (xmlNode* child = firstChild; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) element->children.push_back(Copy(child, child->children, document));
    return element;
}

std::shared_ptr<const Document> Parse(const std::u16string& text) {
    std::string utf8 = WstringToString(text);
    if (utf8.empty()) throw "Unable to load XML document into the parser";
    // External entities and DTDs stay unloaded and nothing is fetched from the network.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // The deleter frees the libxml2 tree on every way out, exceptions included. Nothing in the
    // copy points into it.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", options), xmlFreeDoc);
    if (!doc) throw "Unable to load XML document into the parser";
    auto document = std::make_shared<Document>();
    Copy(reinterpret_cast<xmlNode*>(doc.get()), doc->children, *document);
    return document;
}

// A path step by name: an element of that name outside any namespace.
bool Named(const Element* e, const std::string& name) { return !e->inNamespace && e->name == name; }

// Depth first, so matches come in document order. The starting element is not tested itself, and
// the search goes on below a match.
void Descendants(const Element* e, const std::string& name, NodeList& out) {
    for (const Element* child : e->children) {
        if (Named(child, name)) out.emplace_back(child);
        Descendants(child, name, out);
    }
}

// Understands two forms of path: .//Name for elements at any depth and Name for direct children.
// Finding nothing still returns true with an empty list; false means the parent is null.
bool Select(const Node& parent, const char* path, NodeList& out) {
    const Element* node = parent.get();
    if (!node) return false;
    out.clear();
    if (std::strncmp(path, ".//", 3) == 0) {
        Descendants(node, path + 3, out);
        return true;
    }
    const std::string name = path;
    for (const Element* child : node->children)
        if (Named(child, name)) out.emplace_back(child);
    return true;
}

}  // namespace

// The lock is not held during parsing, so a long parse does not block threads whose text is
// already stored. Two threads may then parse the same text at once, hence the second lookup, after
// which both share one Document. A text that fails to parse throws before anything is stored.
std::shared_ptr<const Document> ParseDocument(const std::u16string& text) {
    // The few documents of the process (the configured one, the built-in one), by their text.
    static std::mutex lock;
    static std::deque<std::pair<std::u16string, std::shared_ptr<const Document>>> parsed;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& [t, d] : parsed)
            if (t == text) return d;
    }
    std::shared_ptr<const Document> document = Parse(text);
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& [t, d] : parsed)
        if (t == text) return d;  // parsed by another thread meanwhile
    // Holds at most four documents and drops the one stored first. Callers that still hold its
    // shared pointer keep it alive.
    if (parsed.size() >= 4) parsed.pop_front();
    parsed.emplace_back(text, document);
    return document;
}

// Copy appends the document node before anything else, so the front element exists in each parsed
// document.
const Element* DocumentNode(const Document& document) { return &document.elements.front(); }

// Returns the first match; a null parent and a missing child throw the same text.
Node GetNode(const Node& parent, const char* childName, const char* errorText) {
    NodeList list;
    if (!Select(parent, childName, list) || list.empty()) throw errorText;
    return list.front();
}

// An empty list is a normal result here, unlike in GetNode.
NodeList GetNodeList(const Node& parent, const char* path, const char* errorText) {
    NodeList list;
    if (!Select(parent, path, list)) throw errorText;
    return list;
}

int GetListLength(const NodeList& list, const char*) {
    return static_cast<int>(list.size());
}

bool GetListItem(const NodeList& list, int index, Node& node, const char* errorText) {
    int length = GetListLength(list, errorText);
    // Past the end the node is left untouched and false is returned, which lets a caller loop
    // until the first false.
    if (index < 0 || index >= length) return false;
    node = list[index];
    if (!node) throw errorText;
    return true;
}

// Reads the first child alone, so a comment in front of the text makes it throw. The value is
// assigned after the last check and stays as it was on failure.
void GetNodeValue(NodeType expectedType, const Node& node, std::string& value) {
    if (!node) throw "GetNodeValue(): Unable to get node type";
    const Element* e = node.get();
    if (e->type != expectedType) throw "GetModalityLUT(): Unexpected node type";
    if (!e->hasFirstChild) throw "GetNodeValue(): Unable to get node text";
    if (e->firstChildType != NodeType::Text) throw "GetNodeValue(): Unexpected variant type";
    if (!e->firstChildHasText) throw "GetNodeValue(): Unable to get node text value";
    value = e->firstChildText;
}

// Returns true or throws; a missing attribute is an error, not false.
bool GetAttributeValue(const Node& node, const char* name, std::string& value) {
    if (!node || node.get()->type != NodeType::Element)
        throw "GetAttributeValue(): Could not get node's attributes list";
    for (const Element::Attribute& a : node.get()->attributes) {
        if (a.name != name) continue;
        if (!a.hasValue) throw "GetAttributeValue(): Unexpected variant type";
        value = a.value;
        return true;
    }
    throw "GetAttributeValue(): Could not get named attribute";
}

bool IsFilteredNode(const Node& node, int& count, NodeList& filters) {
    filters = GetNodeList(node, "Filter", "GetModalityLUT(): Failure in searching for Filter tags");
    count = GetListLength(filters, "GetModalityLUT(): Failure in getting length of Filter list");
    return count > 0;
}

// Decodes UTF-8, putting U+FFFD in place of malformed bytes. The bytes F0 9F 98 80 give U+1F600,
// which is stored as the pair D83D DE00.
std::u16string StringToWstring(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else { out.push_back(u'\uFFFD'); ++i; continue; }
        // The sequence would run past the end, so whatever is left becomes one replacement
        // character.
        if (i + extra >= text.size()) {  // cut short
            out.push_back(u'\uFFFD');
            break;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Skips the lead byte alone and resumes at the next one: C3 41 gives U+FFFD and then A.
        if (!ok) { out.push_back(u'\uFFFD'); ++i; continue; }
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string WstringToString(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one forms one character: D83D DE00 gives 10000 + F400
        // + 200 = 1F600 in hex. The extra step of i passes over the low half.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            // A surrogate without its partner has no valid UTF-8 form and is written as U+FFFD.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace xmlutil
