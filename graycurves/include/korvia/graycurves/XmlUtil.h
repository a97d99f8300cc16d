// Small helpers through which the curve manager queries the curve definitions document. Each
// throws the error text it is given (a const char*) when the query fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace xmlutil {

enum class NodeType { Element, Text, Attribute, Document, Other };

// One element (or the document) of a parsed curve document, as the queries below see it: plain
// data, read by any thread, never changed after the parse.
struct Element {
    NodeType type = NodeType::Element;
    std::string name;
    bool inNamespace = false;  // a path step by name never matches it
    std::vector<const Element*> children;  // the child elements, in order
    // The first child of any kind, for GetNodeValue.
    bool hasFirstChild = false;
    NodeType firstChildType = NodeType::Other;
    bool firstChildHasText = false;
    std::string firstChildText;
    // Attributes by name, the first of a name only; a DTD default carries no value.
    struct Attribute {
        std::string name;
        bool hasValue = false;
        std::string value;
    };
    std::vector<Attribute> attributes;
};

// A parsed document: its elements, owned here.
class Document;

// The document of that text, parsed once and shared by every caller with the same text. Throws
// "Unable to load XML document into the parser" when it does not parse.
std::shared_ptr<const Document> ParseDocument(const std::u16string& text);
// The document node; valid while the document lives.
const Element* DocumentNode(const Document& document);

// A node of a parsed document; does not own it (the document owns its nodes).
class Node {
public:
    Node() = default;
    explicit Node(const Element* node) : m_node(node) {}
    const Element* get() const { return m_node; }
    explicit operator bool() const { return m_node != nullptr; }

private:
    const Element* m_node = nullptr;
};

using NodeList = std::vector<Node>;

// The first child element of that name (an XPath step).
Node GetNode(const Node& parent, const char* childName, const char* errorText);
// All nodes matching the path relative to the parent: a child name, or ".//" and a name for the
// descendants of that name in document order.
NodeList GetNodeList(const Node& parent, const char* path, const char* errorText);
int GetListLength(const NodeList& list, const char* errorText);
// false when the index is past the end; otherwise stores the node.
bool GetListItem(const NodeList& list, int index, Node& node, const char* errorText);
// The text of the node's first child; the node must be of the expected type.
void GetNodeValue(NodeType expectedType, const Node& node, std::string& value);
// The named attribute's text; throws when it is absent, otherwise true.
bool GetAttributeValue(const Node& node, const char* name, std::string& value);
// Selects the node's Filter children; whether there is at least one.
bool IsFilteredNode(const Node& node, int& count, NodeList& filters);

// The document's text is wide (UTF-16); the rest of the manager works in UTF-8.
std::u16string StringToWstring(const std::string& text);
std::string WstringToString(const std::u16string& text);

}  // namespace xmlutil
