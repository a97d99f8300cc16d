// Small helpers through which the curve manager queries the curve definitions document. Each
// throws the error text it is given (a const char*) when the query fails.
#pragma once

#include <string>
#include <vector>

struct _xmlNode;

namespace xmlutil {

enum class NodeType { Element, Text, Attribute, Document, Other };

// A node of a parsed document; does not own it (the document owns its nodes).
class Node {
public:
    Node() = default;
    explicit Node(_xmlNode* node) : m_node(node) {}
    _xmlNode* get() const { return m_node; }
    explicit operator bool() const { return m_node != nullptr; }

private:
    _xmlNode* m_node = nullptr;
};

using NodeList = std::vector<Node>;

// The first child element of that name (an XPath step).
Node GetNode(const Node& parent, const char* childName, const char* errorText);
// All nodes matching the path relative to the parent (a child name, or ".//Curve").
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
