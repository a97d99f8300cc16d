#include "korvia/graycurves/XmlUtil.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>

namespace xmlutil {
namespace {

struct XPathContextDeleter {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectDeleter {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};

// Evaluates a relative path from the node; null when the expression cannot be evaluated.
bool Select(const Node& parent, const char* path, NodeList& out) {
    xmlNode* node = parent.get();
    if (!node || !node->doc) return false;
    std::unique_ptr<xmlXPathContext, XPathContextDeleter> ctx(xmlXPathNewContext(node->doc));
    if (!ctx) return false;
    std::unique_ptr<xmlXPathObject, XPathObjectDeleter> result(
        xmlXPathNodeEval(node, reinterpret_cast<const xmlChar*>(path), ctx.get()));
    if (!result || result->type != XPATH_NODESET) return false;
    out.clear();
    if (xmlNodeSet* set = result->nodesetval) {
        for (int i = 0; i < set->nodeNr; ++i) out.emplace_back(set->nodeTab[i]);
    }
    return true;
}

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

}  // namespace

Node GetNode(const Node& parent, const char* childName, const char* errorText) {
    NodeList list;
    if (!Select(parent, childName, list) || list.empty()) throw errorText;
    return list.front();
}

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
    if (index < 0 || index >= length) return false;
    node = list[index];
    if (!node) throw errorText;
    return true;
}

void GetNodeValue(NodeType expectedType, const Node& node, std::string& value) {
    if (!node) throw "GetNodeValue(): Unable to get node type";
    if (TypeOf(node.get()) != expectedType) throw "GetModalityLUT(): Unexpected node type";
    xmlNode* child = node.get()->children;
    if (!child) throw "GetNodeValue(): Unable to get node text";
    if (TypeOf(child) != NodeType::Text) throw "GetNodeValue(): Unexpected variant type";
    if (!child->content) throw "GetNodeValue(): Unable to get node text value";
    value = reinterpret_cast<const char*>(child->content);
}

bool GetAttributeValue(const Node& node, const char* name, std::string& value) {
    if (!node || node.get()->type != XML_ELEMENT_NODE)
        throw "GetAttributeValue(): Could not get node's attributes list";
    xmlAttr* attr = xmlHasProp(node.get(), reinterpret_cast<const xmlChar*>(name));
    if (!attr) throw "GetAttributeValue(): Could not get named attribute";
    xmlChar* text = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr));
    if (!text) throw "GetAttributeValue(): Unexpected variant type";
    value = reinterpret_cast<const char*>(text);
    xmlFree(text);
    return true;
}

bool IsFilteredNode(const Node& node, int& count, NodeList& filters) {
    filters = GetNodeList(node, "Filter", "GetModalityLUT(): Failure in searching for Filter tags");
    count = GetListLength(filters, "GetModalityLUT(): Failure in getting length of Filter list");
    return count > 0;
}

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
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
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
