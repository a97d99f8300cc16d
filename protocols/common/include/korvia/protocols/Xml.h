// DOM documents on libxml2 as the hanging-protocol components pass them: reference-counted
// objects with their XPath selection namespaces, parsed without external entities, DTD loading or
// network access. Nodes are plain libxml2 pointers owned by their document.
#pragma once

#include <libxml/tree.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvia/protocols/Com.h"

namespace korvia::protocols {

// The interface ids of a document and of a node reference (what MSXML calls IXMLDOMDocument2 and
// IXMLDOMNode); the ids are the project's own.
inline constexpr Guid IID_XmlDocument{0x5B0E6C11, 0x2F4D, 0x4C7A, {0x9E, 0x21, 0x6A, 0x33, 0x0B, 0x7D, 0x41, 0x01}};
inline constexpr Guid IID_XmlNode{0x5B0E6C12, 0x2F4D, 0x4C7A, {0x9E, 0x21, 0x6A, 0x33, 0x0B, 0x7D, 0x41, 0x02}};

class XmlDocument final : public RefCounted<IUnknown> {
public:
    static ComPtr<XmlDocument> Create();
    // A new document parsed from the text; null when it does not parse.
    static ComPtr<XmlDocument> FromText(std::string_view text, std::string* error = nullptr);

    // Replaces the content with the parsed text. False when it does not parse: the document is then
    // empty and ParseError() tells why.
    bool LoadXml(std::string_view text);
    bool Load(const std::filesystem::path& file);
    const std::string& ParseError() const { return parseError_; }

    xmlDocPtr Raw() const { return doc_; }
    xmlNodePtr Root() const { return doc_ ? xmlDocGetRootElement(doc_) : nullptr; }
    // Makes the element (of this document) its root; the old root is freed.
    void SetRoot(xmlNodePtr element);

    // "SelectionNamespaces": "xmlns:hp='urn:…' xmlns:x='…'". Replaces the bindings.
    void SetSelectionNamespaces(std::string_view declarations);
    const std::vector<std::pair<std::string, std::string>>& SelectionNamespaces() const { return namespaces_; }

    // The document as text, without an XML declaration (as MSXML's xml property gives it).
    std::string Xml() const;
    // Saves the text with a declaration; false when the file cannot be written.
    bool Save(const std::filesystem::path& file) const;

    HRESULT QueryInterface(const Guid& iid, void** object) override;

private:
    XmlDocument();
    ~XmlDocument() override;
    void Reset(xmlDocPtr doc);

    xmlDocPtr doc_ = nullptr;
    std::string parseError_;
    std::vector<std::pair<std::string, std::string>> namespaces_;
};

// An element handed across an interface: keeps its document alive.
class XmlNodeRef final : public RefCounted<IUnknown> {
public:
    static ComPtr<XmlNodeRef> Create(ComPtr<XmlDocument> document, xmlNodePtr node);
    xmlNodePtr Node() const { return node_; }
    XmlDocument* Document() const { return document_.Get(); }
    HRESULT QueryInterface(const Guid& iid, void** object) override;

private:
    XmlNodeRef(ComPtr<XmlDocument> document, xmlNodePtr node) : document_(std::move(document)), node_(node) {}
    ComPtr<XmlDocument> document_;
    xmlNodePtr node_;
};

// The document object owning a node (null for a node of a document made elsewhere).
XmlDocument* OwnerOf(xmlNodePtr node);

// A value bound to $name in an XPath expression, so that it is never pasted into the expression.
struct XPathVariable {
    std::string name;
    std::string value;
};

// Nodes (elements or attributes) of an XPath expression evaluated at `context` (a node, or the
// document as (xmlNodePtr)doc), with the owning document's selection namespaces. Throws ComError
// for an expression that does not compile or gives no node set.
std::vector<xmlNodePtr> SelectNodes(xmlNodePtr context, const std::string& path,
                                    const std::vector<XPathVariable>& variables = {});
xmlNodePtr SelectSingleNode(xmlNodePtr context, const std::string& path,
                            const std::vector<XPathVariable>& variables = {});

// Attributes of an element (no namespace).
std::optional<std::string> GetAttribute(xmlNodePtr element, const char* name);
void SetAttribute(xmlNodePtr element, const char* name, std::string_view value);
// On an element that does not carry the attribute yet (one just made): appended without looking
// for it first.
void AddNewAttribute(xmlNodePtr element, const char* name, const std::string& value);
bool RemoveAttribute(xmlNodePtr element, const char* name);

// The text of an element or the value of an attribute node.
std::string NodeText(xmlNodePtr node);
// Replaces an attribute node's value, or an element's content, with the text.
void SetNodeText(xmlNodePtr node, std::string_view text);
bool IsElement(xmlNodePtr node);
bool HasLocalName(xmlNodePtr node, const char* name);
// An element of that namespace and local name.
bool IsElementNamed(xmlNodePtr node, const char* namespaceUri, const char* localName);
// The element after `node` in document order within `root`'s subtree (null past its end): walks
// what a descendant path selects without building the set of every descendant first.
xmlNodePtr NextElementWithin(xmlNodePtr node, xmlNodePtr root);

void RemoveChildren(xmlNodePtr node);
// Unlinks and frees the node.
void RemoveNode(xmlNodePtr node);
// A new element in the namespace of `parent`, appended to it, with the text (escaped) as content.
xmlNodePtr AppendElement(xmlNodePtr parent, const char* localName, std::string_view text = {});
// A deep copy of the node as the root of a new document (namespaces declared on the copy).
ComPtr<XmlDocument> CopyToNewDocument(xmlNodePtr node);
// The node's XML text, with the namespace declarations it needs.
std::string NodeXml(xmlNodePtr node);

}  // namespace korvia::protocols
